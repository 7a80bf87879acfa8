// SPDX-License-Identifier: MIT
#include "benchmark/TimedSweeps.h"

#include "kernels/Kernels.h"
#include "kernels/PrecisionTraits.h"
#include "rtl/Clock.h"
#include "rtl/Conversions.h"
#include "rtl/Exceptions.h"
#include "rtl/Trunc.h"
#include "rtl/X87Hot.h"

// A faulty kernel can leave an x87 fault pending that surfaces at the next x87 instruction of a
// sweep. To let it unwind from there, the sweeps are not inlined and hold no local with a
// destructor: they get no exception table, and the unwinder passes straight through them.

namespace {

// x := x * BenchmarkFactor, formed on the x87 under the control word in force and stored at x's
// width. Written out because GCC would narrow the C++ product to SSE, which ignores that word.
inline void MultiplyByFactor(long double& x) {
  asm("fldt %0\n\tfmuls %1\n\tfstpt %0" : "+m"(x) : "m"(BenchmarkFactor) : "st");
}
inline void MultiplyByFactor(double& x) {
  asm("fldl %0\n\tfmuls %1\n\tfstpl %0" : "+m"(x) : "m"(BenchmarkFactor) : "st");
}
inline void MultiplyByFactor(float& x) {
  asm("flds %0\n\tfmuls %1\n\tfstps %0" : "+m"(x) : "m"(BenchmarkFactor) : "st");
}

// Makes the compiler hold the value, so no timed call can be dropped as unused.
inline void KeepAlive(std::int64_t value) { asm volatile("" : : "r"(value)); }

constexpr double HoursPerDay = 24.0;
constexpr double MinutesPerHour = 60.0;
constexpr double SecondsPerMinute = 60.0;

// d := t1 - t0 as a double; score := BenchmarkScale * d * 24 * 60 * 60, in that order on the
// x87 under the control word in force, stored as a double. Not inlined: it runs once, after the
// loop, and keeps the sweeps small enough for the x87 hot block's page.
[[gnu::noinline]] double Score(double t0, double t1) {
  double d;
  asm("fldl %1\n\tfsubl %2\n\tfstpl %0" : "=m"(d) : "m"(t1), "m"(t0) : "st");
  double score;
  asm("fldl %1\n\t"
      "fmull %2\n\t"
      "fmull %3\n\t"
      "fmull %4\n\t"
      "fmull %5\n\t"
      "fstpl %0"
      : "=m"(score)
      : "m"(BenchmarkScale), "m"(d), "m"(HoursPerDay), "m"(MinutesPerHour), "m"(SecondsPerMinute)
      : "st");
  return score;
}

template <typename T, typename Timed>
[[gnu::always_inline]] inline TBenchmarkResult Sweep(Timed timed) {
  std::int64_t resultX = 1;
  std::int64_t resultNegX = 2;
  T x = BenchmarkStart;
  const double t0 = RTLTime();
  // Timed region: the loop alone.
  while (x < BenchmarkLimit) {
    resultX = timed(x);
    KeepAlive(resultX);
    resultNegX = timed(-x);
    KeepAlive(resultNegX);
    MultiplyByFactor(x);
  }
  const double t1 = RTLTime();
  const double score = Score(t0, t1);
  return {score, BenchmarkCheckValue(resultX, resultNegX)};
}

}  // namespace

[[gnu::noinline]] std::int64_t BenchmarkCheckValue(std::int64_t resultX, std::int64_t resultNegX) {
  if (resultNegX == 0) throw EDivByZero(msg::DivByZero);
  // Two's complement wrap for INT64_MIN / -1 instead of the trap of idiv.
  if (resultNegX == -1) return static_cast<std::int64_t>(0u - static_cast<std::uint64_t>(resultX));
  return resultX / resultNegX;
}

X87_HOT("51") TBenchmarkResult BenchmarkFloorExtended() {
  return Sweep<long double>([](long double v) { return FloorExtendedFunction(v); });
}
X87_HOT("52") TBenchmarkResult BenchmarkFloorDouble() {
  return Sweep<double>([](double v) { return FloorDoubleFunction(v); });
}
X87_HOT("53") TBenchmarkResult BenchmarkFloorSingle() {
  return Sweep<float>([](float v) { return FloorSingleFunction(v); });
}

// RTLFloor's 32-bit result, sign-extended; a double or single x is widened exactly.
X87_HOT("54") TBenchmarkResult BenchmarkRTLFloorExtended() {
  return Sweep<long double>([](long double v) -> std::int64_t { return RTLFloor(v); });
}
X87_HOT("55") TBenchmarkResult BenchmarkRTLFloorDouble() {
  return Sweep<double>([](double v) -> std::int64_t { return RTLFloor(v); });
}
X87_HOT("56") TBenchmarkResult BenchmarkRTLFloorSingle() {
  return Sweep<float>([](float v) -> std::int64_t { return RTLFloor(v); });
}

namespace {

template <typename T>
struct TBenchmarksOf;
template <>
struct TBenchmarksOf<long double> {
  static constexpr auto Kernel = BenchmarkFloorExtended;
  static constexpr auto Reference = BenchmarkRTLFloorExtended;
};
template <>
struct TBenchmarksOf<double> {
  static constexpr auto Kernel = BenchmarkFloorDouble;
  static constexpr auto Reference = BenchmarkRTLFloorDouble;
};
template <>
struct TBenchmarksOf<float> {
  static constexpr auto Kernel = BenchmarkFloorSingle;
  static constexpr auto Reference = BenchmarkRTLFloorSingle;
};

template <typename TTraits>
using TBenchmarksFor = TBenchmarksOf<typename TTraits::TValue>;

}  // namespace

TBenchmarkResult BenchmarkFloor(TPrecision precision) {
  return VisitPrecision(precision, [](auto traits) { return TBenchmarksFor<decltype(traits)>::Kernel(); });
}

TBenchmarkResult BenchmarkRTLFloor(TPrecision precision) {
  return VisitPrecision(precision, [](auto traits) { return TBenchmarksFor<decltype(traits)>::Reference(); });
}

std::string RTLFloorLabel(TPrecision precision) {
  return std::string(ReferenceLabel(precision));
}

std::string ScoreLine(std::string_view label, double score) {
  std::string line(label);
  line += '\t';
  line += RTLScoreToStr(score);
  return line;
}
