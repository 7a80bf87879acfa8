// SPDX-License-Identifier: MIT
// Is a timed loop running at the cost its work should have? A short calibration loop measured in
// the same run gives the cost of one unit of x87 kernel work (one QVM1-shaped call: a control-
// word round trip and an integer store); a loop's expected cost is its units per pass times that.
//
// The calibration and the loops are measured in thread CPU time, so a loaded machine that takes
// the processor away makes neither look slower. On the virtual machines we measured, code laid
// out badly relative to its physical pages ran fldcw-heavy loops 4-10 times slower; a loop above
// SlowLoopRatio times its expected cost is reported as such. Measuring never formats: the
// warning text is made afterwards, for the front end to print with its numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

extern "C" {
// The calibration loop, three copies at different page offsets: passes calls of a QVM1-shaped
// routine. Leaves the control word and the x87 stack as they were.
void LoopCalibration0(std::int64_t passes);
void LoopCalibration1(std::int64_t passes);
void LoopCalibration2(std::int64_t passes);
}

// A loop far above this multiple of its expected cost is in the slow state (seen: 4-10x).
inline constexpr double SlowLoopRatio = 2.0;

// The units below were measured on one processor model: the layout check (bench/LayoutCheck.cpp)
// uses them to find slow placements on such a machine. The commands judge a slow state only
// against their run's own probes (timing/CoreClock.h), which holds on any x86-64.
// Units of calibration work per pass (x and -x) of the timed sweep of a kernel, by its catalogue
// label, or of the RTL sweep, by "FloorExtendedRTL", "FloorDoubleRTL", "FloorSingleRTL"; 0 for
// any other label. The units sit in the kernel tables (TKernel::SweepUnits) and the precision
// traits (ReferenceSweepUnits), beside the labels they belong to. Measured on AMD EPYC (Zen 3) with the code well placed; an extended
// argument costs more than a double or single one (80-bit loads and stores). A pass of a range
// sweep is the RTL sweep's pass plus the kernel's.
double TimedSweepUnits(std::string_view label);

// Passes of a timed sweep under the start-up word (x from BenchmarkStart times BenchmarkFactor up
// to BenchmarkLimit, held at 64 bits); other settings change it by under one percent.
inline constexpr double TimedSweepPasses = 20235320;

// Thread CPU time in seconds: what the calling thread itself has run.
double ThreadSeconds();

// Nanoseconds per calibration pass, the fastest of the three copies, each run for passes.
double MeasureCalibration(std::int64_t passes = 50000);

struct TLoopVerdict {
  double NanosecondsPerPass;  // measured
  double ExpectedNanoseconds; // units per pass x calibration
  double Ratio;               // measured / expected
  bool Slow;                  // Ratio > SlowLoopRatio
};

TLoopVerdict JudgeLoop(double nanosecondsPerPass, double unitsPerPass, double calibrationNanoseconds);

// TSC ticks of thread CPU time per calibration pass with the code well placed, measured on AMD
// EPYC (Zen 3) as the units are. The calibration itself far above it means that the machine or
// the build is in the slow state, which a comparison against the calibration cannot see.
inline constexpr double CalibrationTicksPerPass = 16.0;

// The calibration (ns per pass) against CalibrationTicksPerPass at the TSC's ticks per ns.
TLoopVerdict JudgeCalibration(double calibrationNanoseconds, double ticksPerNs);

// For a timed sweep that took cpuSeconds of thread CPU time with the kernel of label (or an RTL
// label): the verdict against a calibration measured just before. Never slow for a label
// without units.
TLoopVerdict JudgeTimedSweep(std::string_view label, double cpuSeconds, double calibrationNanoseconds);

// "label ran 5.3 times its calibrated cost (412.0 ns per pass, expected 77.6 ns): the code may
// sit badly in physical memory, so this timing is not to be trusted". Empty when not slow.
std::string SlowLoopWarning(std::string_view label, const TLoopVerdict& verdict);

// "the calibration loop ran 4.8 times its expected cost (34.1 ns per pass, expected 7.1 ns): the
// machine or the build is in the slow placement state, so these timings are not to be trusted".
// Empty when not slow.
std::string SlowCalibrationWarning(const TLoopVerdict& verdict);
