// SPDX-License-Identifier: MIT
#include "benchmark/LoopCalibration.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "kernels/PrecisionTraits.h"

// Decides whether a timed loop ran far slower than its work should cost. MeasureCalibration times
// a reference loop in thread CPU time; the caller passes its result to JudgeTimedSweep, which
// scales it by the label's units, or to JudgeCalibration, which checks it against the clock rate.
// Both end in JudgeLoop, and its verdict gives a warning text only when slow. No state is kept
// between calls, so the calibration must be measured first.
double TimedSweepUnits(std::string_view label) {
  const auto in = [label](const auto& kernels) {
    for (const auto& k : kernels)
      if (k.Label == label) return k.SweepUnits;
    return 0.0;
  };
  // A table without the label adds 0, so the sum is the matching kernel's units; a label in two
  // tables would be counted twice.
  if (const double units = in(ExtendedKernels) + in(DoubleKernels) + in(SingleKernels); units > 0) return units;
  for (TPrecision precision : AllPrecisions) {
    const double units = VisitPrecision(precision, [label](auto traits) {
      using T = decltype(traits);
      return label == T::ReferenceLabel ? T::ReferenceSweepUnits : 0.0;
    });
    if (units > 0) return units;
  }
  return 0;
}

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double MeasureCalibration(std::int64_t passes) {
  using TCopy = void (*)(std::int64_t);
  constexpr TCopy Copies[] = {LoopCalibration0, LoopCalibration1, LoopCalibration2};
  // Keeps the division by passes below away from zero.
  if (passes < 1) passes = 1;
  double best = 0;
  bool first = true;
  for (const TCopy copy : Copies) {
    const double t0 = ThreadSeconds();
    copy(passes);  // timed: the loop alone
    const double t1 = ThreadSeconds();
    const double ns = (t1 - t0) * 1e9 / static_cast<double>(passes);
    // The first flag is needed because best starts at 0, which no later time could undercut.
    if (first || ns < best) best = ns;
    first = false;
  }
  return best;
}

TLoopVerdict JudgeLoop(double nanosecondsPerPass, double unitsPerPass, double calibrationNanoseconds) {
  TLoopVerdict v{};
  v.NanosecondsPerPass = nanosecondsPerPass;
  v.ExpectedNanoseconds = unitsPerPass * calibrationNanoseconds;
  // An expected cost of 0 means nothing to compare with: the ratio stays 0 and the loop is not
  // slow. With 2 units at 7 ns, 35 ns against 14 gives 2.5, which is slow; exactly 2.0 is not.
  v.Ratio = v.ExpectedNanoseconds > 0 ? nanosecondsPerPass / v.ExpectedNanoseconds : 0;
  v.Slow = v.ExpectedNanoseconds > 0 && v.Ratio > SlowLoopRatio;
  return v;
}

TLoopVerdict JudgeTimedSweep(std::string_view label, double cpuSeconds, double calibrationNanoseconds) {
  // For example, 2.023532 s over 20235320 passes is 100 ns per pass.
  return JudgeLoop(cpuSeconds * 1e9 / TimedSweepPasses, TimedSweepUnits(label), calibrationNanoseconds);
}

TLoopVerdict JudgeCalibration(double calibrationNanoseconds, double ticksPerNs) {
  // At 2.5 ticks per ns the expected cost is 16 / 2.5 = 6.4 ns.
  return JudgeLoop(calibrationNanoseconds, 1.0, ticksPerNs > 0 ? CalibrationTicksPerPass / ticksPerNs : 0);
}

namespace {

// "<what> ran 5.3 times its <cost> (412.0 ns per pass, expected 77.6 ns): <meaning>"
std::string SlowText(std::string_view what, const char* cost, const TLoopVerdict& verdict, const char* meaning) {
  char numbers[160];
  std::snprintf(numbers, sizeof numbers, " ran %.1f times its %s (%.1f ns per pass, expected %.1f ns): ",
                verdict.Ratio, cost, verdict.NanosecondsPerPass, verdict.ExpectedNanoseconds);
  // The label is joined outside the fixed buffer, so its length cannot truncate the numbers.
  std::string text(what);
  text += numbers;
  text += meaning;
  return text;
}

}  // namespace

std::string SlowLoopWarning(std::string_view label, const TLoopVerdict& verdict) {
  if (!verdict.Slow) return {};
  return SlowText(label, "calibrated cost", verdict,
                  "the code may sit badly in physical memory, so this timing is not to be trusted");
}

std::string SlowCalibrationWarning(const TLoopVerdict& verdict) {
  if (!verdict.Slow) return {};
  return SlowText("the calibration loop", "expected cost", verdict,
                  "the machine or the build is in the slow placement state, so these timings are not to be trusted");
}
