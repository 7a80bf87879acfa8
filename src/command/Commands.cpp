// SPDX-License-Identifier: MIT
#include "command/Commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>

#include "benchmark/LoopCalibration.h"
#include "kernels/PrecisionTraits.h"
#include "timing/BenchRun.h"
#include "timing/CoreClock.h"
#include "timing/CpuSurvey.h"
#include "timing/Statistics.h"

namespace {

// After a loaded kernel's Failed line: the port hears of a crash or time-out.
void TellCrash(TCommandPort& port, TPrecision precision, const std::string& label, const TVerdict& verdict) {
  if (!verdict.Crash.empty()) port.KernelCrashed(precision, label, EKernelCrashed(verdict.Crash, verdict.ValueTried));
}

}  // namespace

// A loaded kernel is judged in a child (command/RunnerClient.h); a built-in one here.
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

// The x87 probe just before a sweep and just after it: a slow state that comes or goes
// during the sweep shows in one of the two. About 0.1 ms each. Between them, the thread's CPU
// time against the wall time: other work taking the CPU in turns, which no probe sees.
class TSweepProbe {
 public:
  TSweepProbe() : FBefore(ProbeCycles()), FWall(WallSeconds()), FCpu(ThreadSeconds()) {}
  // Just after the sweep: the share of its wall time the thread ran, then the second probe.
  // A sweep that ran in another process (a loaded kernel's runner) gives its own share there:
  // this thread only waited for it.
  void After(std::optional<double> sweptElsewhere = std::nullopt) {
    const double wall = WallSeconds() - FWall, cpu = ThreadSeconds() - FCpu;
    FCpuShare = sweptElsewhere ? *sweptElsewhere : wall > 0 ? std::min(1.0, cpu / wall) : 1.0;
    FSlower = std::max(FBefore, ProbeCycles());
  }
  double Slower() const { return FSlower; }
  double CpuShare() const { return FCpuShare; }

 private:
  static double ProbeCycles() { return MeasureProbe().Cycles; }
  static double WallSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
  double FBefore, FWall, FCpu;
  double FSlower = 0, FCpuShare = 1;
};

// A sweep's outcome judged and shown, then its line. A sweep that raised never gets here.
TBenchmarkResult Report(TCommandPort& port, TPrecision precision, const std::string& label, bool reference,
                        const TBenchmarkResult& result, const TSweepProbe& probe) {
  port.SweepProbed(probe.Slower(), probe.CpuShare());
  TQuietCpuScope::AfterSweep(probe.Slower());  // a slow sweep: the next one on another CPU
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
  TQuietCpuScope quiet;
  TSweepProbe probe;
  TBenchmarkResult result;
  try {
    double runnerShare = -1;
    result = BenchmarkSlotKernel(precision, &runnerShare);
    probe.After(runnerShare >= 0 ? std::optional<double>(runnerShare) : std::nullopt);
  } catch (const EKernelCrashed& crash) {
    port.AppendLine(VerdictLine(label, false));
    port.KernelCrashed(precision, label, crash);
    return {};
  }
  return Report(port, precision, label, false, result, probe);
}

TBenchmarkResult BenchmarkReferenceFloor(TCommandPort& port, TPrecision precision) {
  const std::string label = RTLFloorLabel(precision);
  port.ItemStarted(precision, label);
  TQuietCpuScope quiet;
  TSweepProbe probe;
  const TBenchmarkResult result = BenchmarkRTLFloor(precision);
  probe.After();
  return Report(port, precision, label, true, result, probe);
}

void BenchmarkAllKernels(TCommandPort& port) {
  TQuietCpuScope quiet;  // one survey for the whole command, a move after a slow sweep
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

std::vector<char> SlowScores(const std::vector<TScoreEntry>& entries) {
  std::vector<double> probes;
  for (const TScoreEntry& e : entries) probes.push_back(e.ProbeCycles);
  std::vector<char> slow = SlowProbes(probes);
  for (std::size_t i = 0; i < entries.size(); ++i) slow[i] = slow[i] || entries[i].CpuShare < MinScoreCpuShare;
  return slow;
}

std::vector<std::string> SlowScoreWarnings(const std::vector<TScoreEntry>& entries) {
  const std::vector<char> slow = SlowScores(entries);
  std::vector<double> probes;
  for (const TScoreEntry& e : entries) probes.push_back(e.ProbeCycles);
  const double fastest = FastestProbe(probes);
  std::vector<std::string> warnings;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!slow[i]) continue;
    const TScoreEntry& e = entries[i];
    char text[256];
    if (e.CpuShare < MinScoreCpuShare)
      std::snprintf(text, sizeof text,
                    "%s: score %.0f taken while other work had the CPU (the sweep ran %.0f %% of its wall time), "
                    "so it reads high",
                    e.Label.c_str(), e.Score, 100 * e.CpuShare);
    else if (ProbeIsSlow(e.ProbeCycles, fastest, SlowStateRatio, HUGE_VAL))  // the ratio, before the bound
      std::snprintf(text, sizeof text,
                    "%s: score %.0f taken in a slow state (the x87 probe ran %.2f times the run's fastest, %.1f "
                    "against %.1f cycles per pass), so it reads high",
                    e.Label.c_str(), e.Score, e.ProbeCycles / fastest, e.ProbeCycles, fastest);
    else
      std::snprintf(text, sizeof text,
                    "%s: score %.0f taken in a slow state (the x87 probe ran %.1f cycles per pass; no x86-64 needs "
                    "%.0f), so it reads high",
                    e.Label.c_str(), e.Score, e.ProbeCycles, SlowProbeCycles);
    warnings.push_back(text);
  }
  return warnings;
}

int TScoreSummary::SlowCount() const { return static_cast<int>(std::count(Slow.begin(), Slow.end(), 1)); }

std::vector<TScoreSummary> SummarizeScores(const std::vector<TScoreEntry>& entries) {
  const std::vector<char> slow = SlowScores(entries);
  std::vector<TScoreSummary> summaries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TScoreEntry& entry = entries[i];
    auto same = [&](const TScoreSummary& s) { return s.Label == entry.Label && s.Precision == entry.Precision; };
    auto found = std::find_if(summaries.begin(), summaries.end(), same);
    if (found == summaries.end())
      found = summaries.insert(summaries.end(), {entry.Precision, entry.Label, {}, 0, 0, 0, 0, {}});
    found->Scores.push_back(entry.Score);
    found->Slow.push_back(slow[i]);
  }
  for (TScoreSummary& s : summaries) {
    std::vector<double> kept;
    for (std::size_t i = 0; i < s.Scores.size(); ++i)
      if (!s.Slow[i]) kept.push_back(s.Scores[i]);
    const TSummary statistics = Summarize(kept.empty() ? s.Scores : kept);
    s.Median = statistics.Median, s.Min = statistics.Min, s.Max = statistics.Max, s.Mad = statistics.Mad;
  }
  return summaries;
}

void OnQuietCore(const std::function<void()>& work) {
  TQuietCpuScope quiet;
  work();
}
