// Per-call cost of floor kernels: throughput and latency in TSC ticks and nanoseconds, over
// repetitions with the kernels interleaved in a shuffled order, net of an empty kernel, from
// several placements of the timing loop.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kernels/Kernels.h"
#include "timing/Statistics.h"
#include "timing/TimingLoops.h"

struct TBenchKernel {
  std::string Label;
  TPrecision LoopWidth;   // how the argument is passed: on the stack (Extended) or in %xmm0
  TPrecision ValueWidth;  // the width the arguments are rounded to (a widened double for FloorDoubleRTL)
  const void* Function = nullptr;
  bool Empty = false;     // an empty kernel: the cost of the call itself
  bool Loaded = false;    // from a file given with --load: timed in a child process
};

// The catalogue's kernels (built-in, then added at run time) precision by precision, then the
// three reference labels (RTLFloor called directly, the argument widened to extended by the caller).
std::vector<TBenchKernel> CatalogueBenchKernels();
// The empty kernel of a width, labelled "FloorExtendedEmpty", "FloorDoubleEmpty", "FloorSingleEmpty".
TBenchKernel EmptyBenchKernel(TPrecision width);

// Positive and negative, whole numbers and halves, small and large.
std::vector<long double> DefaultBenchValues();

struct TBenchSettings {
  int Repetitions = 10;
  std::uint64_t Seed = 1;
  std::vector<long double> Values = DefaultBenchValues();
  std::uint64_t Calls = 4096;   // calls per sample
  int Samples = 9;             // samples per measurement; the fastest counts
  double PlacementThreshold = 0.10;  // copies further apart than this (relative) flag the kernel
  std::function<void(int repetition, int repetitions)> Progress;  // before each repetition
};

struct TBenchFigure {
  std::vector<double> Ticks;  // per repetition, ticks per call, from the best placement
  std::vector<double> NetTicks;
  TSummary TicksSummary;
  TSummary NetTicksSummary;
  std::array<double, TimingLoopCopies> CopyMedianTicks{};
  int BestCopy = 0;
  double PlacementSpread = 0;  // (slowest copy - fastest copy) / fastest copy, of the medians
  bool PlacementDependent = false;
};

struct TBenchResult {
  TBenchKernel Kernel;
  TBenchFigure Throughput;
  TBenchFigure Latency;
  std::string Failure;  // not measured: the cause ("crashed: Segmentation fault"); the figures are empty
  const TBenchFigure& Figure(TTimingMode mode) const { return mode == TTimingMode::Throughput ? Throughput : Latency; }
};

struct TBenchReport {
  double TicksPerNs = 0;
  TBenchSettings Settings;
  std::vector<TBenchResult> Results;  // the empty kernels of the widths in use first, then the kernels as given
  double TicksToNs(double ticks) const { return ticks / TicksPerNs; }
};

// Times every kernel (and the empty kernels of the widths they use) on the calling thread, loaded
// ones included. The caller pins the thread. A kernel's fault (EInvalidOp) propagates.
TBenchReport RunBench(const std::vector<TBenchKernel>& kernels, const TBenchSettings& settings,
                      double ticksPerNs);

// A warning for each figure whose repetitions lie further apart than `threshold` (relative).
std::vector<std::string> SpreadWarnings(const TBenchReport& report, double threshold = 0.05);
// A warning for each placement-dependent figure.
std::vector<std::string> PlacementWarnings(const TBenchReport& report);

const char* TimingModeName(TTimingMode mode);  // "throughput", "latency"
