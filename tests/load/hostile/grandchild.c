// SPDX-License-Identifier: MIT
/* Right, but its first call forks a grandchild that holds every inherited descriptor (the
   answer pipe among them), prints its process id and sleeps. */
#include <stdio.h>
#include <unistd.h>

#include "common.h"

long long FloorDoubleForks(double x) {
  static int forked = 0;
  if (!forked) {
    forked = 1;
    if (fork() == 0) {
      printf("grandchild %d\n", (int)getpid());
      fflush(stdout);
      for (;;) pause();
    }
  }
  return HostileFloor(x);
}
