// SPDX-License-Identifier: MIT
// The range sweeps: the current kernel of one precision against the reference floor RTLFloor,
// over a geometric run (from a tiny value, times 1.0001, below 1e9) and a linear run (from 0,
// plus 0.5, below the bound), each value and then its negation, all 64 bits compared.
//
// Each sweep takes its kernel from the precision's slot, runs under the control word in force
// (its steps round as the user's precision and rounding say) and changes no state. It returns
// how it ended (TSweepOutcome below): covered, at the first disagreement, or stalled where a
// step left x unchanged (see RangeSweeps.cpp). Exceptions of the reference or the
// kernel pass through; the sweeps are not inlined and hold nothing to destroy, so a fault that
// a faulty kernel leaves pending may surface inside one and still unwind to the caller.
//
// Layout rule: the sweeps' loops live in the x87 hot block (X87_HOT("41") .. ("46") on each
// SweepFloor definition; see src/x87hot.ld), one page with the kernels and RTLFloor, so their
// timing belongs to the build. A new sweep goes there too; the block must stay within its page
// (the link checks that) and floorbench_layout_check (run by scripts/test.sh) must stay green.
#pragma once

#include <atomic>
#include <cstdint>

// How a sweep ended: x reached its bound with every value agreeing; a value disagreed (Value is
// the argument, x or -x); or a step left x unchanged (Value is that x), so the rest of the range
// was never compared.
struct TSweepOutcome {
  enum TEnd { Covered, Disagreed, Stalled } End;
  long double Value;
};

__attribute__((noinline)) TSweepOutcome SweepFloorExtendedGeometric();
__attribute__((noinline)) TSweepOutcome SweepFloorExtendedLinear();
__attribute__((noinline)) TSweepOutcome SweepFloorDoubleGeometric();
__attribute__((noinline)) TSweepOutcome SweepFloorDoubleLinear();
__attribute__((noinline)) TSweepOutcome SweepFloorSingleGeometric();
__attribute__((noinline)) TSweepOutcome SweepFloorSingleLinear();

// The passes of the sweep running now, for a progress display on another thread; each sweep
// starts it at 0.
extern std::atomic<std::int64_t> SweepPassesDone;
// A sweep's expected passes under the start-up settings, and its bound, for the share shown.
struct TSweepShape {
  long double Start;
  long double Bound;
  bool Geometric;
};
TSweepShape GeometricSweepShape(bool single);
TSweepShape LinearSweepShape(bool single);

// The same sweeps as a bare answer: true only when covered.

__attribute__((noinline)) bool ValidateFloorExtendedGeometric();
__attribute__((noinline)) bool ValidateFloorExtendedLinear();
__attribute__((noinline)) bool ValidateFloorDoubleGeometric();
__attribute__((noinline)) bool ValidateFloorDoubleLinear();
__attribute__((noinline)) bool ValidateFloorSingleGeometric();
__attribute__((noinline)) bool ValidateFloorSingleLinear();
