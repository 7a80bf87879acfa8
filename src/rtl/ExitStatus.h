// SPDX-License-Identifier: MIT
// The exit statuses of both programs, documented once (README, "Exit status").
#pragma once

enum TExitStatus : int {
  ExitPassed = 0,        // done; every verdict Passed
  ExitFailed = 1,        // done; some verdict Failed (a loaded kernel's crash included)
  ExitError = 2,         // an error: a bad option, label or file, a fault, a file not written
  ExitInterrupted = 130, // Ctrl-C (128 + SIGINT)
  ExitTerminated = 143,  // SIGTERM (128 + SIGTERM)
};
