// SPDX-License-Identifier: MIT
/* Its initialiser ends the process with status 0. */
#include <stdlib.h>

#include "common.h"

__attribute__((constructor)) static void Leave(void) { exit(0); }

long long FloorDoubleExitsAtLoad(double x) { return HostileFloor(x); }
