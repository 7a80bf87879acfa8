// SPDX-License-Identifier: MIT
#include "validation/RangeSweeps.h"

#include <bit>
#include <cstdint>

#include "kernels/Kernels.h"
#include "rtl/ExtendedBits.h"
#include "rtl/X87Hot.h"
#include "rtl/Trunc.h"

namespace {

using x87::ExtendedFromBits;

// The extended value nearest to 1.0001; a double or single 1.0001 would visit other values.
constexpr long double GeometricFactor = ExtendedFromBits(0x3FFF, 0x800346DC5D638866);
constexpr long double LinearStep = 0.5L;

// 1e-64 (1e-40 for single) rounded to each width.
constexpr long double ExtendedGeometricStart = ExtendedFromBits(0x3F2A, 0xA87FEA27A539E9A5);
constexpr double DoubleGeometricStart = std::bit_cast<double>(std::uint64_t{0x32A50FFD44F4A73D});
constexpr float SingleGeometricStart = std::bit_cast<float>(std::uint32_t{0x000116C2});

constexpr long double GeometricBound = 1e9L;
constexpr long double LinearBound = 10000000.0L;
constexpr long double SingleLinearBound = 100000.0L;

// x op operand on the x87, rounded to the precision and in the direction of the control word in
// force, then stored at T's width (a second rounding for double and single). Written as asm so
// that GCC cannot narrow it to an SSE instruction, which would ignore the user's settings.
template <typename T>
[[gnu::always_inline]] inline T TimesOnX87(T x, long double factor) {
  long double product;
  asm volatile("fmulp" : "=t"(product) : "0"(static_cast<long double>(x)), "u"(factor) : "st(1)");
  return static_cast<T>(product);
}

template <typename T>
[[gnu::always_inline]] inline T PlusOnX87(T x, long double addend) {
  long double sum;
  asm volatile("faddp" : "=t"(sum) : "0"(static_cast<long double>(x)), "u"(addend) : "st(1)");
  return static_cast<T>(sum);
}

struct TGeometric {
  template <typename T>
  T operator()(T x) const { return TimesOnX87(x, GeometricFactor); }
};

struct TLinear {
  template <typename T>
  T operator()(T x) const { return PlusOnX87(x, LinearStep); }
};

// The reference first, then the kernel, as two statements: a fault the kernel leaves pending
// then always surfaces in the same place (at the next x87 instruction of the reference's next
// call), never at whichever call the compiler chose to put first.
template <typename T, typename TKernel>
[[gnu::always_inline]] inline bool Agrees(TKernel& slot, T x) {
  const std::int64_t expected = RTLFloor(x);
  const std::int64_t actual = slot(x);
  return actual == expected;
}

// One sweep, inlined into each named sweep so that the loop is a plain loop over two reference
// and two kernel calls. Locals are trivially destructible: the function needs no unwind cleanup.
template <typename T, typename TKernel, typename TStep>
[[gnu::always_inline]] inline TSweepOutcome Sweep(TKernel& slot, T start, T bound, TStep step) {
  T x = start;
  std::int64_t passes = 0;
  SweepPassesDone.store(0, std::memory_order_relaxed);
  while (x < bound) {
    if (!Agrees(slot, x)) return {TSweepOutcome::Disagreed, x};
    const T minusX = -x;
    if (!Agrees(slot, minusX)) return {TSweepOutcome::Disagreed, minusX};
    SweepPassesDone.store(++passes, std::memory_order_relaxed);  // a plain integer store
    const T next = step(x);
    // Under precision "Single" x + 0.5 rounds back to x from 2^23 on (unless rounding up), and
    // the loop would never end. The values from x to the bound were then never compared, so
    // the sweep cannot vouch for its range.
    if (next == x) return {TSweepOutcome::Stalled, x};
    x = next;
  }
  return {TSweepOutcome::Covered, x};
}

}  // namespace

std::atomic<std::int64_t> SweepPassesDone{0};

TSweepShape GeometricSweepShape(bool single) {
  return {single ? static_cast<long double>(SingleGeometricStart) : ExtendedGeometricStart, GeometricBound, true};
}
TSweepShape LinearSweepShape(bool single) { return {0.0L, single ? SingleLinearBound : LinearBound, false}; }

X87_HOT("41") TSweepOutcome SweepFloorExtendedGeometric() {
  return Sweep<long double>(FloorExtendedFunction, ExtendedGeometricStart, GeometricBound, TGeometric{});
}

X87_HOT("42") TSweepOutcome SweepFloorExtendedLinear() {
  return Sweep<long double>(FloorExtendedFunction, 0.0L, LinearBound, TLinear{});
}

X87_HOT("43") TSweepOutcome SweepFloorDoubleGeometric() {
  return Sweep<double>(FloorDoubleFunction, DoubleGeometricStart, GeometricBound, TGeometric{});
}

X87_HOT("44") TSweepOutcome SweepFloorDoubleLinear() {
  return Sweep<double>(FloorDoubleFunction, 0.0, LinearBound, TLinear{});
}

X87_HOT("45") TSweepOutcome SweepFloorSingleGeometric() {
  return Sweep<float>(FloorSingleFunction, SingleGeometricStart, GeometricBound, TGeometric{});
}

X87_HOT("46") TSweepOutcome SweepFloorSingleLinear() {
  return Sweep<float>(FloorSingleFunction, 0.0f, SingleLinearBound, TLinear{});
}

bool ValidateFloorExtendedGeometric() { return SweepFloorExtendedGeometric().End == TSweepOutcome::Covered; }
bool ValidateFloorExtendedLinear() { return SweepFloorExtendedLinear().End == TSweepOutcome::Covered; }
bool ValidateFloorDoubleGeometric() { return SweepFloorDoubleGeometric().End == TSweepOutcome::Covered; }
bool ValidateFloorDoubleLinear() { return SweepFloorDoubleLinear().End == TSweepOutcome::Covered; }
bool ValidateFloorSingleGeometric() { return SweepFloorSingleGeometric().End == TSweepOutcome::Covered; }
bool ValidateFloorSingleLinear() { return SweepFloorSingleLinear().End == TSweepOutcome::Covered; }
