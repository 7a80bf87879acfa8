// SPDX-License-Identifier: MIT
/* Forks a grandchild that sleeps, then never returns itself: what is left when the program
   that started the runner is killed. */
#include <unistd.h>

long long FloorDoubleForksAndHangs(double x) {
  if (fork() == 0)
    for (;;) pause();
  for (volatile double y = x;; y += 1) {
  }
}
