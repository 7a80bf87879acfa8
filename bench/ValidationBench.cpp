// SPDX-License-Identifier: MIT
// The Extended linear sweep against the same work in a bare loop: two reference and two kernel
// calls through the slot, one x87 step and the compares. The sweep should cost no more than
// the bare loop plus a few percent.
//
// Two bare loops: one that counts disagreements (no branch on a result), and one that stops at
// the first, as the sweep must. On some processors the kernels' control-word loads wait for an
// unresolved branch on the previous result, so the second is the sweep's fair twin. Both sit in
// the x87 hot block with the sweep (src/x87hot.ld), so all three are timed as the build lays
// them out, not as the physical pages of one run happen to fall.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "kernels/Kernels.h"
#include "rtl/Trunc.h"
#include "rtl/X87Hot.h"
#include "validation/RangeSweeps.h"

namespace {

constexpr double LinearPasses = 20000000;

// The loop alone: no early exit, every disagreement counted so that no call can be dropped.
X87_HOT("62") std::int64_t BareExtendedLinear() {
  std::int64_t disagreements = 0;
  for (long double x = 0.0L; x < 10000000.0L; x += 0.5L) {
    disagreements += std::int64_t{RTLFloor(x)} != FloorExtendedFunction(x);
    disagreements += std::int64_t{RTLFloor(-x)} != FloorExtendedFunction(-x);
  }
  return disagreements;
}

// The same calls, ending at the first disagreement like the sweep (the negation then untried).
X87_HOT("61") bool BareExtendedLinearStoppingEarly() {
  for (long double x = 0.0L; x < 10000000.0L; x += 0.5L) {
    if (std::int64_t{RTLFloor(x)} != FloorExtendedFunction(x)) return false;
    if (std::int64_t{RTLFloor(-x)} != FloorExtendedFunction(-x)) return false;
  }
  return true;
}

void SetPassRate(benchmark::State& state) {
  state.counters["per pass"] = benchmark::Counter(LinearPasses * state.iterations(),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ValidateFloorExtendedLinear(benchmark::State& state) {
  for (auto _ : state) {
    const bool passed = ValidateFloorExtendedLinear();
    benchmark::DoNotOptimize(passed);
  }
  SetPassRate(state);
}

void BM_BareExtendedLinearLoop(benchmark::State& state) {
  for (auto _ : state) {
    const std::int64_t disagreements = BareExtendedLinear();
    benchmark::DoNotOptimize(disagreements);
  }
  SetPassRate(state);
}

void BM_BareExtendedLinearLoopStoppingEarly(benchmark::State& state) {
  for (auto _ : state) {
    const bool agreed = BareExtendedLinearStoppingEarly();
    benchmark::DoNotOptimize(agreed);
  }
  SetPassRate(state);
}

}  // namespace

BENCHMARK(BM_ValidateFloorExtendedLinear)->Unit(benchmark::kMillisecond)->MinTime(5.0);
BENCHMARK(BM_BareExtendedLinearLoop)->Unit(benchmark::kMillisecond)->MinTime(5.0);
BENCHMARK(BM_BareExtendedLinearLoopStoppingEarly)->Unit(benchmark::kMillisecond)->MinTime(5.0);

// Every catalogue kernel's two sweeps, as `floorbench-cli validate all --pause-ms 0` runs them
// but without the command layer around them: the sum over the catalogue is that command's floor.
namespace {

void BM_CatalogueSweeps(benchmark::State& state, TPrecision precision, int index) {
  SelectFloorFunction(precision, index);
  static constexpr bool (*Sweeps[][2])() = {{ValidateFloorExtendedGeometric, ValidateFloorExtendedLinear},
                                             {ValidateFloorDoubleGeometric, ValidateFloorDoubleLinear},
                                             {ValidateFloorSingleGeometric, ValidateFloorSingleLinear}};
  const auto& sweeps = Sweeps[static_cast<int>(precision)];
  for (auto _ : state) {
    const bool covered = sweeps[0]() && sweeps[1]();
    benchmark::DoNotOptimize(covered);
  }
  SelectFloorFunction(precision, 0);
}

const bool CatalogueSweepsRegistered = [] {
  for (TPrecision precision : AllPrecisions)
    for (int index = 0; index < KernelCount(precision); ++index)
      benchmark::RegisterBenchmark(("BM_CatalogueSweeps/" + std::string(KernelLabel(precision, index))).c_str(),
                                   BM_CatalogueSweeps, precision, index)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(3);
  return true;
}();

}  // namespace
