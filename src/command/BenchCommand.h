// Bench as a command: per-call throughput and latency of kernels (timing/BenchRun.h) on one
// pinned CPU, the loaded kernels each timed away from the program, and the warnings the run
// gets: which ones is decided here, so that every front end shows the same.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/Observer.h"
#include "timing/BenchRun.h"

struct TBenchRequest {
  std::vector<TBenchKernel> Kernels;  // SelectBenchKernels
  TBenchSettings Settings;            // its Progress is the command's
  std::optional<int> Cpu;             // default: the CPU the command starts on
  bool Warnings = true;               // false: no warning about the machine or the figures
};

struct TBenchRecord {
  TBenchReport Report;
  int Cpu = -1;                       // the CPU the run was pinned to
  std::vector<std::string> Warnings;  // each also told to the observer, in this order
  bool Cancelled = false;             // stopped between repetitions: no figures
  bool AnyFailed() const;             // a loaded kernel crashed or timed out (its Failure)
};

// The catalogue's kernels by label, the reference labels and loaded kernels included; none or
// just "all": every one. Raises EArgumentError for an unknown label or "all" among labels.
std::vector<TBenchKernel> SelectBenchKernels(const std::vector<std::string>& labels);

// A list of values (command/ValueText.h), each checked at the width of every kernel timed: its
// floor must be a signed 64-bit integer there (outside, every kernel faults). Raises
// EArgumentError naming the option.
std::vector<long double> ParseBenchValues(std::string_view option, const std::string& text,
                                          const std::vector<TBenchKernel>& kernels);

// Pins the calling thread to the request's CPU (raises EArgumentError if it cannot), times, and
// tells the observer each repetition as a step ("repetition 2/10") and each warning. A kernel's
// fault (EInvalidOp) propagates.
TBenchRecord RunBenchCommand(const TBenchRequest& request, TCommandObserver& observer);
