// SPDX-License-Identifier: MIT
// The one-kernel and all-kernel commands, written once for every front end. A front end is a
// port: it selects a kernel (the window through its function groups, whose handlers fill the
// slot), shows a report line, and does what it does between items (the window repaints).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "benchmark/TimedSweeps.h"
#include "command/Observer.h"
#include "command/RunnerClient.h"
#include "kernels/Kernels.h"
#include "validation/ControlWordCheck.h"
#include "validation/Validation.h"

class TCommandPort : public TControlWordCheckHost, public TCommandObserver {
 public:
  // Puts the precision's catalogue kernel at index into its slot.
  virtual void SelectKernel(TPrecision precision, int index) = 0;
  // The label of the kernel now in the precision's slot.
  virtual std::string SelectedLabel(TPrecision precision) const = 0;
  // After each item of an all-kernel command.
  virtual void BetweenItems() = 0;

  // Told what a command found; the defaults show nothing.
  // The verdict of a one-kernel Validate command, before its line.
  virtual void ShowVerdict(const TVerdict& verdict) { (void)verdict; }
  // A timed sweep's result, before its line.
  virtual void ShowBenchmark(const TBenchmarkResult& result) { (void)result; }
  // Every verdict and every score, with the label of the line.
  virtual void Judged(TPrecision precision, std::string_view label, const TVerdict& verdict) {
    (void)precision, (void)label, (void)verdict;
  }
  // Just before Scored: the x87 probe around the sweep (timing/CoreClock.h), the slower of before
  // and after, in core cycles per pass; and the share of the sweep's wall time that the thread
  // itself ran (1: nothing else had the CPU).
  virtual void SweepProbed(double probeCycles, double cpuShare) { (void)probeCycles, (void)cpuShare; }
  virtual void Scored(TPrecision precision, std::string_view label, bool reference, const TBenchmarkResult& result) {
    (void)precision, (void)label, (void)reference, (void)result;
  }

 protected:
  ~TCommandPort() = default;
};

// Validate Extended / Double / Single: the kernel in the slot, its verdict shown and its line.
TVerdict ValidateSelectedKernel(TCommandPort& port, TPrecision precision, int pauseMilliseconds);
// Validate All: every catalogue kernel of every precision in order, each selected through the
// port, its line, then BetweenItems. An exception ends the command where it arose.
void ValidateAllKernels(TCommandPort& port, int pauseMilliseconds);

// The Benchmark commands measure the x87 probe before and after each sweep and tell the port
// (SweepProbed); a score whose probe ran far above the run's fastest was taken in a slow state.
// Benchmark Extended / Double / Single: the kernel in the slot, labelled as selected before the sweep.
TBenchmarkResult BenchmarkSelectedKernel(TCommandPort& port, TPrecision precision);
// Bench ... RTL: the reference floor of the precision.
TBenchmarkResult BenchmarkReferenceFloor(TCommandPort& port, TPrecision precision);
// Benchmark All: the three references, then every catalogue kernel, each followed by BetweenItems.
void BenchmarkAllKernels(TCommandPort& port);

// Runs work on the quiet core: the Benchmark commands it runs on this thread share one survey, a
// slow sweep moves the thread, and the thread's CPUs come back at the end (score's rounds).
void OnQuietCore(const std::function<void()>& work);

// A score of a repeated run, in the order the scores came.
struct TScoreEntry {
  TPrecision Precision;
  std::string Label;
  double Score;
  double ProbeCycles = 0;  // the sweep's x87 probe (TCommandPort::SweepProbed)
  double CpuShare = 1;     // the thread's CPU time over the sweep's wall time
};
// A sweep whose thread ran less than this share of its wall time lost the CPU to other work: its
// score, a wall time, reads high by the rest.
inline constexpr double MinScoreCpuShare = 0.95;
// Each entry whose probe ran above SlowStateRatio (timing/BenchRun.h) times the fastest of all
// of them, or above SlowProbeCycles, or whose sweep had less than MinScoreCpuShare of the CPU:
// taken in a slow state. The rule holds on any processor: only the run's own probes count.
std::vector<char> SlowScores(const std::vector<TScoreEntry>& entries);
// One warning per score taken in a slow state, with the probe's ratio to the run's fastest.
std::vector<std::string> SlowScoreWarnings(const std::vector<TScoreEntry>& entries);
// One kernel's scores over the rounds and their statistics, over the scores not taken in a slow
// state (all of them when every one was).
struct TScoreSummary {
  TPrecision Precision;
  std::string Label;
  std::vector<double> Scores;
  double Median, Min, Max, Mad;
  std::vector<char> Slow;  // per score
  int SlowCount() const;
};
// Per kernel (label and precision), in the order the kernels first scored.
std::vector<TScoreSummary> SummarizeScores(const std::vector<TScoreEntry>& entries);
