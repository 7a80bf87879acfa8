// SPDX-License-Identifier: MIT
/* Blocks and ignores every signal it can, then never returns (two kernels that do so). */
#include <signal.h>

long long FloorDoubleBlocksSignals(double x) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, 0);
  for (int s = 1; s < NSIG; ++s) signal(s, SIG_IGN);
  for (volatile double y = x;; y += 1) {
  }
}

/* The same again, for a command that goes on past the first one cancelled. */
long long FloorDoubleBlocksSignalsToo(double x) { return FloorDoubleBlocksSignals(x); }
