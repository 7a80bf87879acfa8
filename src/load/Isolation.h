// Runs a piece of work in a forked child with a time limit, so that a kernel which crashes or
// hangs becomes a result instead of ending the program.
//
// The work runs in a copy of the process made just before it runs (the files loaded, the
// settings and slots as they are); it returns its results as bytes, which come back over a pipe.
// While it runs, every kernel call through a recorded slot (RecordTrials) writes its argument
// into a page shared with the parent, so a crash or a time-out can name the value being tried.
//
// The child never returns into the caller: it ends with _exit, so no atexit handler, static
// destructor or stdio buffer of the parent runs twice, and it must not touch the window (Qt).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "kernels/Kernels.h"

enum class TIsolatedEnd {
  Finished,  // the work returned; Payload holds what it returned
  Raised,    // the work raised an Exception; RaiseAgain throws it in the caller
  Crashed,   // the child died: a signal, or an exit without an answer
  TimedOut,  // the time limit passed; the child was killed
};

struct TIsolatedOutcome {
  TIsolatedEnd End = TIsolatedEnd::Finished;
  std::string Payload;  // Finished: the work's bytes; Raised: the exception's message
  std::string Cause;    // Crashed: "crashed: Segmentation fault"; TimedOut: "timed out after 120 s"
  std::string RaisedClass;  // Raised: the exception class ("EInvalidOp", ...)
  std::optional<std::string> ValueTried;  // the last argument a recorded slot passed, as text
  int Signal = 0;                          // Crashed by a signal: its number
};

// The default time limit for one isolated run: far beyond what a correct kernel needs for a
// whole validation (about a minute here) or benchmark.
inline constexpr double DefaultIsolationTimeout = 600.0;  // seconds

// Forks, runs work() in the child and waits for it at most timeoutSeconds (> 0). Flushes every
// stdio stream first. An Exception from the work comes back as Raised, with its class.
TIsolatedOutcome RunIsolated(const std::function<std::string()>& work, double timeoutSeconds);

// Throws the exception a Raised outcome carries, as the same class with the same message.
[[noreturn]] void RaiseAgain(const TIsolatedOutcome& outcome);

// In the child: puts a recorder in front of the kernel now in the precision's slot, so every
// call through the slot first writes its argument to the shared page (a tail jump: the kernel
// sees the same registers and stack). Undone by the child's end.
void RecordTrials(TPrecision precision);

// "crashed: Segmentation fault" etc. with " while trying X = -1e-64" when the value is known.
std::string DescribeFailure(const TIsolatedOutcome& outcome);
