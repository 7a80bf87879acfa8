#include "command/Commands.h"

TVerdict ValidateSelectedKernel(TCommandPort& port, TPrecision precision, int pauseMilliseconds) {
  const std::string label = port.SelectedLabel(precision);
  port.ItemStarted(label);
  const TVerdict verdict = ValidateKernel(precision, port, pauseMilliseconds, &port);
  port.ShowVerdict(verdict);
  port.Judged(precision, label, verdict);
  port.AppendLine(VerdictLine(label, verdict.Passed));
  return verdict;
}

void ValidateAllKernels(TCommandPort& port, int pauseMilliseconds) {
  for (TPrecision precision : AllPrecisions) {
    for (int index = 0; index < KernelCount(precision); ++index) {
      port.SelectKernel(precision, index);
      const std::string label = port.SelectedLabel(precision);
      port.ItemStarted(label);
      const TVerdict verdict = ValidateKernel(precision, port, pauseMilliseconds, &port);
      port.Judged(precision, label, verdict);
      port.AppendLine(VerdictLine(label, verdict.Passed));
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

TBenchmarkResult BenchmarkSelectedKernel(TCommandPort& port, TPrecision precision) {
  const std::string label = port.SelectedLabel(precision);  // before the sweep
  port.ItemStarted(label);
  return Report(port, precision, label, false, BenchmarkFloor(precision));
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
