// SPDX-License-Identifier: MIT
/* The public kernel header compiles as C: an author's C test harness includes it. */
#include "floorbench/Kernel.h"

int64_t CallThroughCHeader(TFloorDoubleFunction kernel, double x) { return kernel(x); }
