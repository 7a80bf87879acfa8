#include "command/Commands.h"

#include <algorithm>

#include "benchmark/LoopCalibration.h"
#include "kernels/PrecisionTraits.h"
#include "timing/Statistics.h"

namespace {

// After a loaded kernel's Failed line: the port hears of a crash or time-out.
void TellCrash(TCommandPort& port, TPrecision precision, const std::string& label, const TVerdict& verdict) {
  if (!verdict.Crash.empty()) port.KernelCrashed(precision, label, EKernelCrashed(verdict.Crash, verdict.ValueTried));
}

}  // namespace

// A loaded kernel is judged in a child (load/IsolatedRuns.h); a built-in one here.
TVerdict ValidateSelectedKernel(TCommandPort& port, TPrecision precision, int pauseMilliseconds) {
  const std::string label = port.SelectedLabel(precision);
  port.ItemStarted(precision, label);
  const TVerdict verdict = ValidateSlotKernel(precision, port, pauseMilliseconds, &port);
  port.ShowVerdict(verdict);
  port.Judged(precision, label, verdict);
  port.AppendLine(VerdictLine(label, verdict.Passed));
  TellCrash(port, precision, label, verdict);
  return verdict;
}

void ValidateAllKernels(TCommandPort& port, int pauseMilliseconds) {
  for (TPrecision precision : AllPrecisions) {
    for (int index = 0; index < KernelCount(precision); ++index) {
      port.SelectKernel(precision, index);
      const std::string label = port.SelectedLabel(precision);
      port.ItemStarted(precision, label);
      const TVerdict verdict = ValidateSlotKernel(precision, port, pauseMilliseconds, &port);
      port.Judged(precision, label, verdict);
      port.AppendLine(VerdictLine(label, verdict.Passed));
      TellCrash(port, precision, label, verdict);
      port.BetweenItems();
    }
  }
}

namespace {

// A timed sweep's thread CPU time against a calibration loop measured just before it.
class TSweepJudge {
 public:
  // About a millisecond; last before the sweep, so that its own work starts right after it.
  TSweepJudge() : FCalibrationNanoseconds(MeasureCalibration()), FCpuStart(ThreadSeconds()) {}
  void Judge(TCommandPort& port, const std::string& label) const {
    const TLoopVerdict verdict = JudgeTimedSweep(label, ThreadSeconds() - FCpuStart, FCalibrationNanoseconds);
    if (verdict.Slow) port.Warning(SlowLoopWarning(label, verdict));
  }

 private:
  double FCalibrationNanoseconds;
  double FCpuStart;
};

// A sweep's outcome judged and shown, then its line. A sweep that raised never gets here.
TBenchmarkResult Report(TCommandPort& port, TPrecision precision, const std::string& label, bool reference,
                        const TBenchmarkResult& result, const TSweepJudge& judge) {
  judge.Judge(port, label);
  port.ShowBenchmark(result);
  port.Scored(precision, label, reference, result);
  port.AppendLine(ScoreLine(label, result.Score));
  return result;
}

}  // namespace

// A loaded kernel is timed in a child; one that crashes or hangs gets "label<TAB>Failed" and no
// score (a zero result when the port goes on).
TBenchmarkResult BenchmarkSelectedKernel(TCommandPort& port, TPrecision precision) {
  const std::string label = port.SelectedLabel(precision);  // before the sweep
  port.ItemStarted(precision, label);
  const TSweepJudge judge;
  TBenchmarkResult result;
  try {
    result = BenchmarkSlotKernel(precision);
  } catch (const EKernelCrashed& crash) {
    port.AppendLine(VerdictLine(label, false));
    port.KernelCrashed(precision, label, crash);
    return {};
  }
  return Report(port, precision, label, false, result, judge);
}

TBenchmarkResult BenchmarkReferenceFloor(TCommandPort& port, TPrecision precision) {
  const std::string label = RTLFloorLabel(precision);
  port.ItemStarted(precision, label);
  const TSweepJudge judge;
  const TBenchmarkResult result = BenchmarkRTLFloor(precision);
  return Report(port, precision, label, true, result, judge);
}

void BenchmarkAllKernels(TCommandPort& port) {
  for (TPrecision precision : AllPrecisions) {
    BenchmarkReferenceFloor(port, precision);
    port.BetweenItems();
  }
  for (TPrecision precision : AllPrecisions) {
    for (int index = 0; index < KernelCount(precision); ++index) {
      port.SelectKernel(precision, index);
      BenchmarkSelectedKernel(port, precision);
      port.BetweenItems();
    }
  }
}

std::vector<TKernelTarget> CatalogueTargets() {
  std::vector<TKernelTarget> targets;
  for (TPrecision precision : AllPrecisions)
    for (int index = 0; index < KernelCount(precision); ++index)
      targets.push_back({precision, index, std::string(KernelLabel(precision, index))});
  return targets;
}

std::vector<TScoreSummary> SummarizeScores(const std::vector<TScoreEntry>& entries) {
  std::vector<TScoreSummary> summaries;
  for (const TScoreEntry& entry : entries) {
    auto same = [&](const TScoreSummary& s) { return s.Label == entry.Label && s.Precision == entry.Precision; };
    auto found = std::find_if(summaries.begin(), summaries.end(), same);
    if (found == summaries.end()) found = summaries.insert(summaries.end(), {entry.Precision, entry.Label, {}, 0, 0, 0, 0});
    found->Scores.push_back(entry.Score);
  }
  for (TScoreSummary& s : summaries) {
    const TSummary statistics = Summarize(s.Scores);
    s.Median = statistics.Median, s.Min = statistics.Min, s.Max = statistics.Max, s.Mad = statistics.Mad;
  }
  return summaries;
}
