// SPDX-License-Identifier: MIT
#include "timing/SlowState.h"

#include "timing/CoreClock.h"

// Measures the x87 probe in core cycles and judges probes by one rule. SlowProbes takes the set's
// fastest from FastestProbe, then passes each probe to ProbeIsSlow.
TProbe MeasureProbe() {
  const double cyclesPerTick = MeasureCyclesPerTick();
  return {cyclesPerTick, MeasureCalibrationTicks() * cyclesPerTick};
}

double FastestProbe(const std::vector<double>& probes) {
  double fastest = 0;
  for (double p : probes)
    if (p > 0 && (fastest == 0 || p < fastest)) fastest = p;
  return fastest;
}

bool ProbeIsSlow(double probe, double fastest, double ratio, double absolute) {
  // The negated test also catches NaN.
  if (!(probe > 0)) return false;
  if (probe > absolute) return true;
  // With ratio 1.25 and fastest 12, a probe of 15 passes and 16 is slow.
  return fastest > 0 && probe > ratio * fastest;
}

std::vector<char> SlowProbes(const std::vector<double>& probes, double ratio, double absolute) {
  const double fastest = FastestProbe(probes);
  std::vector<char> slow;
  slow.reserve(probes.size());
  for (double p : probes) slow.push_back(ProbeIsSlow(p, fastest, ratio, absolute));
  return slow;
}
