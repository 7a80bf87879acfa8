// SPDX-License-Identifier: MIT
// Per-call cost of floor kernels: throughput and latency in core cycles, TSC ticks and
// nanoseconds, over repetitions with the kernels interleaved in a shuffled order, net of an
// empty kernel, from several placements of the timing loop. Around every repetition the core
// clock is measured against the TSC and an x87 probe tells whether the machine was in a slow
// state; repetitions taken in one are kept but left out of the summaries.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kernels/Kernels.h"
#include "timing/CpuSurvey.h"
#include "timing/SlowState.h"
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


struct TBenchReport;

// Repetitions until decided: every figure's 95 % interval (of its median, and of its paired
// difference to the baseline) within this many cycles either side.
inline constexpr double DecidedCycles = 0.25;
inline constexpr double DefaultMaxSeconds = 20;

struct TBenchSettings {
  int Repetitions = 10;  // with AutoRepetitions: the fewest
  bool AutoRepetitions = false;  // more repetitions until decided (DecidedCycles) or MaxSeconds ends
  double MaxSeconds = DefaultMaxSeconds;
  // Where the thread runs: survey the CPUs and move off a slow one. Empty: where the caller pinned it.
  std::optional<TCpuPlacement> Placement;
  std::uint64_t Seed = 1;
  std::vector<long double> Values = DefaultBenchValues();
  std::uint64_t Calls = 4096;   // calls per sample
  int Samples = 9;             // samples per measurement; the fastest counts
  double PlacementThreshold = 0.10;  // copies further apart than this (relative) flag the kernel
  double SlowRatio = SlowStateRatio;  // a repetition whose probe ran above this times the fastest is slow
  std::string Baseline;  // when one of the kernels has this label, the others are compared with it
  std::function<void(int repetition, int repetitions)> Progress;  // before each repetition
  // After each repetition but the last: the report's figures over the repetitions so far (a
  // window's chart fills in as they come).
  std::function<void(const TBenchReport& soFar)> Repetition;
};

enum class TDifferenceVerdict { Faster, Slower, NoDifference };

// A kernel against the baseline in one mode, paired by repetition: the median of the per-
// repetition differences of cycles per call (kernel - baseline, as called) and its 95 %
// confidence interval from order statistics, distribution-free; per cent of the baseline's median.
struct TPairedDifference {
  std::string Baseline;
  int Pairs = 0;              // repetitions where neither was taken in a slow state
  double Cycles = 0, LowCycles = 0, HighCycles = 0;
  double Percent = 0, LowPercent = 0, HighPercent = 0;
  bool HasInterval = false;   // fewer than 6 pairs give no 95 % interval
  TDifferenceVerdict Verdict = TDifferenceVerdict::NoDifference;
};

struct TBenchFigure {
  std::vector<double> Ticks;  // per repetition, ticks per call, from the best placement
  // Per repetition, less the empty kernel of the same width timed from the same loop copy; never
  // below zero. What a call costs more than an empty call: out of order, the call's own work
  // overlaps the kernel's, so this is not the kernel's own cost.
  std::vector<double> NetTicks;
  std::vector<double> Cycles;     // Ticks at the core clock measured around each repetition
  std::vector<double> NetCycles;
  std::vector<char> Slow;         // per repetition: taken in a slow state
  std::vector<double> Probes;     // per repetition: the x87 probe of the process that timed it
  std::vector<int> Cpus;          // per repetition: the CPU it ran on
  // Over the repetitions not taken in a slow state (all of them when every one was).
  TSummary TicksSummary;
  TSummary NetTicksSummary;
  TSummary CyclesSummary;
  TSummary NetCyclesSummary;
  int SlowCount() const;
  std::optional<TPairedDifference> VsBaseline;  // set by AddPairedDifferences
  std::array<double, TimingLoopCopies> CopyMedianTicks{};
  std::array<std::vector<double>, TimingLoopCopies> CopyTicks;  // per copy and repetition (not from a child)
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
  double StartCyclesPerTick = 0;           // the core clock before the first repetition
  std::vector<double> CyclesPerTick;       // per repetition: the mean of the chains before and after it
  std::vector<double> CalibrationCycles;   // per repetition: the slower probe around it, cycles per pass
  std::vector<char> Slow;                  // per repetition: probe above SlowRatio x the fastest
  int SlowCount() const;
  bool MostlySlow() const { return 2 * SlowCount() > static_cast<int>(Slow.size()); }
  double CoreGhz() const;                  // median cycles per tick x TSC ticks per ns
  double CoreGhzSpread() const;            // (max - min) / median of the per-repetition clock
  std::string Baseline;                    // label of the paired comparisons; empty: none
  std::vector<int> RepetitionCpus;         // per repetition: the CPU it ran on
  std::vector<TCpuSurvey> Surveys;         // the first before the first repetition, then after each slow one
  int Moves = 0;                           // CPU changes after a survey
  int StartedOnCpu = -1;                   // where the thread ran before the first survey
  bool FixedCpu = false;                   // --cpu: no moves
  std::vector<std::string> CpuWarnings;    // a fixed CPU in a slow state
  std::vector<std::string> Undecided;      // with auto repetitions: "LABEL/mode" not decided in the time
  double Seconds = 0;                      // wall time of the timing
  std::vector<TBenchResult> Results;  // the empty kernels of the widths in use first, then the kernels as given
  double TicksToNs(double ticks) const { return ticks / TicksPerNs; }
};

// Times every kernel (and the empty kernels of the widths they use) on the calling thread, loaded
// ones included. The caller pins the thread. A kernel's fault (EInvalidOp) propagates.
TBenchReport RunBench(const std::vector<TBenchKernel>& kernels, const TBenchSettings& settings,
                      double ticksPerNs);

// "LABEL/mode (±0.31 cycles)" for each figure whose 95 % interval is wider than ±DecidedCycles.
std::vector<std::string> UndecidedFigures(const TBenchReport& report);

// Marks each repetition whose probe ran above ratio x the run's fastest, or above `absolute`
// cycles per pass; a figure's summaries are then made over the others. Used on a run's figures,
// on those a child sends back, and on score's sweeps.
std::vector<char> SlowRepetitions(const std::vector<double>& calibrationCycles, double ratio,
                                  double absolute = SlowProbeCycles);
void SummarizeFigure(TBenchFigure& figure);

// A run whose loaded kernels were timed in children: every repetition, the program's and each
// child's, judged again against the fastest probe of them all (one machine, one run, minutes
// apart), so that a child spent wholly in a slow state is marked though its own probes agree.
// Summaries and the program's own paired differences are made again; a child's pairs stay.
void JudgeSlowAcrossProcesses(TBenchReport& report);

// Every kernel's difference to the kernel labelled baseline, mode by mode (the empty kernels and
// the baseline itself get none). False when no result has that label or it failed.
bool AddPairedDifferences(TBenchReport& report, const std::string& baseline);
const char* DifferenceVerdictText(TDifferenceVerdict verdict);  // "faster", "slower", "no difference at this resolution"

// "3 of 10 repetitions taken in a slow state, left out"; empty when none was.
std::string SlowRepetitionsText(int slow, int repetitions);

// A warning for each figure whose repetitions lie further apart than `threshold` (relative).
std::vector<std::string> SpreadWarnings(const TBenchReport& report, double threshold = 0.05);
// A warning when more than half of the repetitions were taken in a slow state.
std::vector<std::string> SlowStateWarnings(const TBenchReport& report);
// A warning for each placement-dependent figure.
std::vector<std::string> PlacementWarnings(const TBenchReport& report);

const char* TimingModeName(TTimingMode mode);  // "throughput", "latency"
