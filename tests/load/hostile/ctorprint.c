// SPDX-License-Identifier: MIT
/* Its initialiser prints on stdout and stderr; the kernel is right. */
#include <stdio.h>

#include "common.h"

__attribute__((constructor)) static void Hello(void) {
  printf("hello from the constructor\n");
  fprintf(stderr, "and on stderr\n");
}

long long FloorDoublePrints(double x) { return HostileFloor(x); }
