// SPDX-License-Identifier: MIT
/* Shared by the hostile fixtures: a kernel that is right for every value it is given (a C
   floor by truncation and correction, exact for the sweeps' values), so only what the fixture
   does on purpose makes it fail. */
#pragma once

static long long HostileFloor(double x) {
  long long i = (long long)x;
  return (double)i > x ? i - 1 : i;
}
