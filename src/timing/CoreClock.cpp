// SPDX-License-Identifier: MIT
#include "timing/CoreClock.h"

#include <algorithm>

#include "benchmark/LoopCalibration.h"
#include "timing/Tsc.h"

// Cycles are known from the adds, ticks from the counter: 16 rounds are 16000 one-cycle adds, so a
// best of 8000 ticks gives 2.0. Zero rounds or samples count as one; a best of 0 gives 0, not a
// division by zero.
double MeasureCyclesPerTick(int samples, std::uint64_t rounds) {
  rounds = std::max<std::uint64_t>(rounds, 1);
  std::uint64_t best = UINT64_MAX;
  for (int s = 0; s < std::max(samples, 1); ++s) best = std::min(best, CoreClockChain(rounds));
  return best ? static_cast<double>(rounds * CoreClockChainLength) / static_cast<double>(best) : 0;
}

double MeasureCalibrationTicks(std::int64_t passes) {
  passes = std::max<std::int64_t>(passes, 1);
  const std::uint64_t t0 = ReadTsc();
  // Timed: the loops alone.
  LoopCalibration0(passes);
  LoopCalibration1(passes);
  LoopCalibration2(passes);
  // With 5000 passes the divisor is 15000, one share per copy.
  return static_cast<double>(ReadTsc() - t0) / static_cast<double>(3 * passes);
}
