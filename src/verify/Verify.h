// SPDX-License-Identifier: MIT
// Deep validation of floor kernels: every kernel under each chosen precision x rounding setting,
// on the boundary table of its format, the out-of-domain values (each must raise the
// invalid-operation fault), and either every binary32 value in the domain (Single), seeded random
// values (Double, Extended) or every value of an interval. Results are compared with the exact
// integer reference; around every table call and a sample of the rest the engine also checks
// that the x87 stack is empty, the control word and MXCSR are as on entry and no flag beyond
// inexact and denormal operand is raised.
//
// Work is split over threads; each worker loads the setting's control word itself, and a fault
// in a worker becomes an exception on that worker, recorded as a result.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernels/Kernels.h"
#include "verify/Reference.h"
#include "verify/VerifyResults.h"

namespace verify {

// A kernel to verify: built-in or loaded, with the label it reports under.
struct TVerifyKernel {
  std::string Label;
  TPrecision Precision;
  union {
    TFloorExtendedFunction Extended;
    TFloorDoubleFunction Double;
    TFloorSingleFunction Single;
  } Function;

  TVerifyKernel(std::string label, TFloorExtendedFunction f);
  TVerifyKernel(std::string label, TFloorDoubleFunction f);
  TVerifyKernel(std::string label, TFloorSingleFunction f);
};

// The nine built-in kernels, in report order.
std::vector<TVerifyKernel> BuiltInKernels();
// Every kernel of the catalogue, loaded ones included, in report order.
std::vector<TVerifyKernel> CatalogueKernels();

// The most values a range may hold (2^40, hours on a many-core machine).
inline constexpr std::uint64_t MaxRangeValues = std::uint64_t{1} << 40;

// The K-th (Index, from 1) of Count disjoint parts of a run, to spread it over machines: each
// bulk set is cut into Count consecutive parts of its indices, and the tables run in shard 1.
struct TShard {
  unsigned Index = 1;
  unsigned Count = 1;
  friend bool operator==(const TShard&, const TShard&) = default;
};

// The indices [first, last) of a set of `count` values that a shard checks.
std::pair<std::uint64_t, std::uint64_t> ShardOf(TShard shard, std::uint64_t count);

struct TVerifyOptions {
  std::vector<TSetting> Settings = AllSettings();
  std::uint64_t Samples = 1000000;  // random values per Double/Extended kernel and setting
  std::uint64_t Seed = 1;
  std::optional<std::pair<double, double>> Range;  // replaces the all-binary32 and random sets
  bool SingleSweep = true;                          // Single without a range: every binary32 value; else
                                                    // Samples random values, as for the others
  unsigned Threads = 0;                             // 0: DefaultThreads()
  unsigned KeepFailures = 5;                        // first failing values kept per set and setting
  unsigned SampleShift = 12;                        // side effects checked on every 2^n-th bulk call
  TShard Shard;                                     // the whole run, or one part of it
  // Called from the calling thread about ten times a second and at the end: values done, total.
  std::function<void(std::uint64_t, std::uint64_t)> Progress;
  // Called from the calling thread as each kernel begins under each setting.
  std::function<void(const TVerifyKernel&, TSetting)> Begin;
  // Called on each worker thread as it starts on a set, before its first call: its number (from
  // 0, distinct among the set's workers) and the set's name.
  std::function<void(unsigned worker, const char* set)> WorkerStart;
  // Called on each worker thread when it has no more of the set to do, after its last call: a
  // kernel that hangs is then the one worker still at work.
  std::function<void(unsigned worker)> WorkerEnd;
  // Polled by every worker between chunks; when set, all stop and the results say so.
  const std::atomic<bool>* Cancel = nullptr;
};

// Verifies each kernel in turn. Throws Exception for options that make no sense (no settings,
// a bad or too large range); everything a kernel does is a result.
std::vector<TKernelResult> Verify(const std::vector<TVerifyKernel>& kernels, const TVerifyOptions& options);

// The sets Verify checks for a kernel of this precision under each setting, in order, each with
// the values it takes in this run (its shard's part; the tables in the first shard only).
struct TPlannedSet {
  std::string Name;
  std::uint64_t Count = 0;
};
std::vector<TPlannedSet> PlannedSets(TPrecision precision, const TVerifyOptions& options);

// How many values Verify will run for these kernels (the progress total).
std::uint64_t PlannedValues(const std::vector<TVerifyKernel>& kernels, const TVerifyOptions& options);

// The workers a run takes by default: one per CPU this process may run on (its affinity, as
// taskset or a container's CPU set leave it), not one per CPU present.
unsigned DefaultThreads();

// Runs body(worker) on `threads` threads, each marked as a kernel thread, and waits for them.
// An exception escaping a body is rethrown here after all have ended.
void RunOnWorkers(unsigned threads, const std::function<void(unsigned)>& body);

}  // namespace verify
