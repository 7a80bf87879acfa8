// SPDX-License-Identifier: MIT
/* Its initialiser forks; the copy goes on as if it were the process. The kernel is right. */
#include <unistd.h>

#include "common.h"

__attribute__((constructor)) static void Split(void) { (void)fork(); }

long long FloorDoubleForksAtLoad(double x) { return HostileFloor(x); }
