// SPDX-License-Identifier: MIT
// The six timed sweeps: about twenty million positive values x, each timed function called on
// x and on -x, x multiplied by BenchmarkFactor after each pair. The elapsed local time of day
// between the two clock readings around the loop is the score, in hundredths of a second.
//
// Kernel sweeps call the current kernel through its slot at every call; RTL sweeps call
// RTLFloor with x widened to extended. Each sweep runs under the control word in force and
// touches no window: the window shows the check value in IEdit.
//
// Layout rule: the six sweeps live in the x87 hot block (X87_HOT("51") .. ("56") on each definition; see
// src/x87hot.ld) with the kernels and RTLFloor, so a score is a property of the build and not of
// the physical pages the program happens to get. A new timed loop goes there too; the block must
// stay within its page (the link checks that) and floorbench_layout_check must stay green.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kernels/Kernels.h"

// Shared by the six sweeps. 1e-35 and 1.000005 are rounded to single (6968983 x 2^-139 and
// 1 + 21 x 2^-22); 1e9 is exact.
inline constexpr float BenchmarkStart = 1e-35f;
inline constexpr float BenchmarkLimit = 1e9f;
inline constexpr float BenchmarkFactor = 1.000005f;
inline constexpr double BenchmarkScale = 100.0;

struct TBenchmarkResult {
  double Score;             // hundredths of a second; negative across local midnight
  std::int64_t CheckValue;  // result for the last x divided by the result for the last -x
};

// Each raises what the timed function raises, and EDivByZero "Division by zero" when the
// result for the last -x is 0; then no result is returned.
TBenchmarkResult BenchmarkFloorExtended();
TBenchmarkResult BenchmarkFloorDouble();
TBenchmarkResult BenchmarkFloorSingle();
TBenchmarkResult BenchmarkRTLFloorExtended();
TBenchmarkResult BenchmarkRTLFloorDouble();
TBenchmarkResult BenchmarkRTLFloorSingle();

// resultX / resultNegX truncated toward zero. A divisor of 0 raises EDivByZero "Division by
// zero"; the one overflowing quotient, INT64_MIN / -1, wraps around to INT64_MIN.
std::int64_t BenchmarkCheckValue(std::int64_t resultX, std::int64_t resultNegX);

// What a Benchmark command computes, for any front end.
// The precision's kernel sweep (the kernel in its slot) and RTL sweep.
TBenchmarkResult BenchmarkFloor(TPrecision precision);
TBenchmarkResult BenchmarkRTLFloor(TPrecision precision);
// The report label of the reference floor: "FloorExtendedRTL", "FloorDoubleRTL", "FloorSingleRTL".
std::string RTLFloorLabel(TPrecision precision);
// "label<TAB>score text", the score text being the one BenchEdit shows (RTLScoreToStr).
std::string ScoreLine(std::string_view label, double score);
