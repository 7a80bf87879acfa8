// SPDX-License-Identifier: MIT
/* Its initialiser blocks every signal and ignores SIGCHLD and SIGSEGV; the kernel crashes
   below zero. */
#include <signal.h>

#include "common.h"

__attribute__((constructor)) static void Deaf(void) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, 0);
  signal(SIGCHLD, SIG_IGN);
  signal(SIGSEGV, SIG_IGN);
}

// The store through a null pointer is the point: the sanitizer build must let it crash.
__attribute__((no_sanitize("undefined"))) long long FloorDoubleCrashesDeaf(double x) {
  if (x < 0) *(volatile int*)0 = 1;
  return HostileFloor(x);
}
