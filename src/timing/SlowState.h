// SPDX-License-Identifier: MIT
// The slow state: on some virtual machines one virtual CPU at a time runs x87 code with fldcw far
// slower than the others, for seconds to minutes. The x87 probe (the calibration loop in core
// cycles per pass) tells it, and one rule judges every probe: bench, score, compare, the runner's
// children, the window and the benchmark programs all call ProbeIsSlow.
#pragma once

#include <vector>

// A probe that ran more than this times the fastest it is judged against was taken in a slow state.
inline constexpr double SlowStateRatio = 1.25;
// Nor is any x86-64 in its normal state this slow: a pass (a call, two control-word loads, an
// integer store, two store-forwarded loads) takes 12 core cycles on AMD Zen and, by the published
// latencies, under 20 on Intel's cores. A probe above it is slow whatever the fastest, so a run
// spent wholly in a gross slow state (seen here: 30 and more) shows; a milder one over a whole run
// (15 to 20) shows only against another run or another CPU.
inline constexpr double SlowProbeCycles = 30.0;

// The core clock and the x87 probe measured now, on the calling thread's CPU: a few tens of microseconds.
struct TProbe {
  double CyclesPerTick = 0;
  double Cycles = 0;  // the x87 probe, core cycles per pass
};
TProbe MeasureProbe();

// The fastest of the probes that were measured (a probe of 0 or below, or NaN, was not); 0 when none was.
double FastestProbe(const std::vector<double>& probes);

// The rule. A probe not measured (0 or below) is never slow; one above `absolute` always is;
// otherwise it is slow when above `ratio` times `fastest` (when there is a fastest, above 0).
bool ProbeIsSlow(double probe, double fastest, double ratio = SlowStateRatio, double absolute = SlowProbeCycles);

// Each probe judged against the fastest of them all.
std::vector<char> SlowProbes(const std::vector<double>& probes, double ratio = SlowStateRatio,
                             double absolute = SlowProbeCycles);
