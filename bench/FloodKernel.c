/* SPDX-License-Identifier: MIT */
/* A loaded kernel that answers without end on the runner's answer pipe: what a flood costs the
   program that reads it. */
#include <string.h>
#include <unistd.h>

long long FloorDoubleFlood(double x) {
  static char block[1 << 16];
  memset(block, '[', sizeof block);
  for (;;)
    if (write(3, block, sizeof block) < 0) _exit(0);
  return (long long)x;
}
