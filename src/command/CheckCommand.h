// SPDX-License-Identifier: MIT
// Check as a command: what a kernel's author wants after an edit, in about a second. Each kernel
// verified on its boundary tables and a hundred thousand seeded random values under all twelve
// settings (verify's engine), then timed by bench with few repetitions; one row per kernel.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "command/Observer.h"
#include "command/VerifyCommand.h"
#include "timing/BenchRun.h"

// The time limit of a loaded kernel's run in a check, unless the user gives one: a correct
// kernel's check takes about a second, and a hang should not hold its author for ten minutes.
inline constexpr double CheckTimeoutSeconds = 30;

struct TCheckRequest {
  std::vector<TKernelTarget> Kernels;  // catalogue kernels, in order (not empty)
  std::uint64_t Samples = 100000;      // random values per kernel and setting
  std::uint64_t Seed = 1;              // the same values every run, so two edits compare
  int Repetitions = 3;                 // of the timing
  std::optional<int> Cpu;              // default: the CPU the command starts on
  unsigned Threads = 0;                // 0: verify::DefaultThreads()
};

// Latency and throughput of a kernel in core cycles per call: bench's medians.
struct TCheckTiming {
  double LatencyCycles = 0, ThroughputCycles = 0;
  double NetLatencyCycles = 0, NetThroughputCycles = 0;  // less an empty call
  bool Slow = false;  // every repetition taken in a slow state: the figures read high
};

struct TCheckedKernel {
  TVerifiedKernel Verified;            // its label, precision, result or crash
  std::optional<TCheckTiming> Timing;  // none when it failed verification or its timing failed
  std::string TimingFailure;           // why it was not timed, when it was meant to be
  std::string Line;                    // its report line: "label<TAB>Passed", or Failed and the first failing value
  bool Failed() const { return Verified.Failed(); }
};

struct TCheckRecord {
  TCheckRequest Request;  // as run (Threads the number used)
  std::vector<TCheckedKernel> Kernels;
  int Cpu = -1;                       // the timing's
  std::vector<std::string> Warnings;  // the timing's, as bench gives them
  bool AnyFailed() const;
};

// Raises Exception for an empty request; everything a kernel does is its row. Only the kernels
// that passed are timed: a wrong kernel's speed means nothing, and one that faults ends a timing.
// The observer hears each kernel and step as it starts, and each row's line.
TCheckRecord RunCheckCommand(const TCheckRequest& request, TCommandObserver& observer);

// The short table: "kernel  verdict  latency  throughput", cycles per call, and under a failed
// kernel its first failing value (or the crash).
std::vector<std::string> CheckTable(const TCheckRecord& record);
