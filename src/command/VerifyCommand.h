// SPDX-License-Identifier: MIT
// Verify as a command: the kernels of a request verified one by one against the exact reference
// (verify/Verify.h), a built-in kernel here on worker threads, a loaded one away from the program
// (command/RunnerClient.h), where a crash or a hang is its result. One line per kernel as it ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command/Observer.h"
#include "verify/Verify.h"

struct TVerifyRequest {
  std::vector<TKernelTarget> Kernels;                     // catalogue kernels, in order; empty: every one
  std::vector<verify::TSetting> Settings = verify::AllSettings();
  // Only those of Settings with this precision or rounding control (the CLI's --precision and
  // --rounding); none: all of them. The record's request holds the settings as run.
  std::optional<std::uint8_t> OnlyPrecisionControl, OnlyRoundingControl;
  std::uint64_t Samples = 1000000;                        // random values per Double/Extended kernel and setting
  std::uint64_t Seed = 1;
  std::optional<std::pair<double, double>> Range;         // every value of [lo, hi] instead of the bulk sets
  unsigned Threads = 0;                                   // 0: verify::DefaultThreads()
  verify::TShard Shard;                                   // the whole run, or one part of it
  unsigned KeepFailures = 5;                              // first failures kept per set and setting
  bool SingleSweep = true;                                // false: Samples random values per Single kernel too
};

struct TVerifiedKernel {
  TPrecision Precision = TPrecision::Extended;
  std::string Label;
  bool Loaded = false;
  verify::TKernelResult Result;           // what was found; nothing when the run crashed
  std::string Crash;                      // a loaded kernel's crash or time-out: the cause
  std::optional<std::string> ValueTried;
  std::string CrashSet;                   // ... and the set and setting that were running, where known
  std::optional<verify::TSetting> CrashSetting;
  std::string Line;                       // its report line
  std::vector<std::string> SimplestLines; // then one per failing setting: its simplest failing value
  bool Failed() const { return !Crash.empty() || Result.Failed() > 0; }
};

struct TVerifyRecord {
  TVerifyRequest Request;                 // as run: the kernels resolved, Threads the number used
  std::vector<TVerifiedKernel> Kernels;   // in order; after a cancel the last is the one cut short
  bool Cancelled = false;
  bool AnyFailed() const;
};

class TVerifyObserver : public TCommandObserver {
 public:
  // A kernel's result, before its line (and before KernelCrashed for a crash).
  virtual void Verified(const TVerifiedKernel& kernel) { (void)kernel; }

 protected:
  ~TVerifyObserver() = default;
};

// Raises Exception for a request that makes no sense (no settings, a bad or too large range)
// before any kernel runs; everything a kernel does is a result. A cancel stops at once.
TVerifyRecord RunVerifyCommand(const TVerifyRequest& request, TVerifyObserver& observer);

// The workers a request with Threads 0 gets: one per CPU the process may run on.
unsigned DefaultVerifyThreads();

// A fresh seed for a request that names none.
std::uint64_t NewVerifySeed();
