#include "command/Commands.h"

namespace {

// After a loaded kernel's Failed line: the port hears of a crash or time-out.
void TellCrash(TCommandPort& port, TPrecision precision, const std::string& label, const TVerdict& verdict) {
  if (!verdict.Crash.empty()) port.KernelCrashed(precision, label, EKernelCrashed(verdict.Crash, verdict.ValueTried));
}

}  // namespace

// A loaded kernel is judged in a child (load/IsolatedRuns.h); a built-in one here.
TVerdict ValidateSelectedKernel(TCommandPort& port, TPrecision precision, int pauseMilliseconds) {
  const std::string label = port.SelectedLabel(precision);
  port.ItemStarted(label);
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
      port.ItemStarted(label);
      const TVerdict verdict = ValidateSlotKernel(precision, port, pauseMilliseconds, &port);
      port.Judged(precision, label, verdict);
      port.AppendLine(VerdictLine(label, verdict.Passed));
      TellCrash(port, precision, label, verdict);
      port.BetweenItems();
    }
  }
}

namespace {

// A sweep's outcome shown, then its line. A sweep that raised never gets here.
TBenchmarkResult Report(TCommandPort& port, TPrecision precision, const std::string& label, bool reference,
                        const TBenchmarkResult& result) {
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
  port.ItemStarted(label);
  TBenchmarkResult result;
  try {
    result = BenchmarkSlotKernel(precision);
  } catch (const EKernelCrashed& crash) {
    port.AppendLine(VerdictLine(label, false));
    port.KernelCrashed(precision, label, crash);
    return {};
  }
  return Report(port, precision, label, false, result);
}

TBenchmarkResult BenchmarkReferenceFloor(TCommandPort& port, TPrecision precision) {
  const std::string label = RTLFloorLabel(precision);
  port.ItemStarted(label);
  return Report(port, precision, label, true, BenchmarkRTLFloor(precision));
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
