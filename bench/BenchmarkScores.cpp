// SPDX-License-Identifier: MIT
// The score of every timed sweep as the Benchmark commands produce it: the nine kernels, the
// reference floor in each precision, and per precision an empty kernel (returns -1, no x87)
// whose score is what the loop itself costs. One sweep per repetition, five repetitions.
//   score        the sweep's own score, in hundredths of a second (local clock, whole ms)
//   manual time  steady clock around the sweep call, as a cross-check of the score
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "LoadedKernels.h"
#include "benchmark/TimedSweeps.h"
#include "kernels/Kernels.h"

// FloorEmpty (EmptyKernel.S) ignores its argument: it is the empty kernel of every type.
std::int64_t FloorExtendedEmpty(long double) __asm__("FloorEmpty");
std::int64_t FloorDoubleEmpty(double) __asm__("FloorEmpty");
std::int64_t FloorSingleEmpty(float) __asm__("FloorEmpty");

namespace {

constexpr int Repetitions = 5;

template <typename F>
struct TSlotGuard {  // puts the slot's kernel back when the benchmark ends
  F& Slot;
  F Saved = Slot;
  ~TSlotGuard() { Slot = Saved; }
};

void Measure(benchmark::State& state, TBenchmarkResult (*sweep)()) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const TBenchmarkResult result = sweep();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(elapsed.count());
    state.counters["score"] = result.Score;
    benchmark::DoNotOptimize(result.CheckValue);
  }
}

template <typename F>
void MeasureKernel(benchmark::State& state, F& slot, F kernel, TBenchmarkResult (*sweep)()) {
  TSlotGuard<F> guard{slot};
  slot = kernel;
  Measure(state, sweep);
}

void Configure(benchmark::internal::Benchmark* b) {
  b->Iterations(1)->Repetitions(Repetitions)->UseManualTime()->Unit(benchmark::kMillisecond);
  b->ReportAggregatesOnly(true);
  b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
  b->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

bool RunsUnderAHypervisor() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string word;
  while (cpuinfo >> word)
    if (word == "hypervisor") return true;
  return false;
}

template <typename F, std::size_t N>
void RegisterKernels(const std::array<TKernel<F>, N>& kernels, F& slot, TBenchmarkResult (*sweep)(),
                     const char* emptyLabel, F empty) {
  Configure(benchmark::RegisterBenchmark(emptyLabel, [&slot, empty, sweep](benchmark::State& s) {
    MeasureKernel(s, slot, empty, sweep);
  }));
  for (const auto& k : kernels) {
    const F kernel = k.Function;
    const std::string name = "Score/" + std::string(k.Label);
    Configure(benchmark::RegisterBenchmark(name.c_str(), [&slot, kernel, sweep](benchmark::State& s) {
      MeasureKernel(s, slot, kernel, sweep);
    }));
  }
}

const bool Registered = [] {
  if (RunsUnderAHypervisor())
    benchmark::AddCustomContext("warning", "virtual machine: scores may drift with the host's load");
  RegisterKernels(ExtendedKernels, FloorExtendedFunction, BenchmarkFloorExtended, "Score/FloorExtendedEmpty",
                  FloorExtendedEmpty);
  RegisterKernels(DoubleKernels, FloorDoubleFunction, BenchmarkFloorDouble, "Score/FloorDoubleEmpty",
                  FloorDoubleEmpty);
  RegisterKernels(SingleKernels, FloorSingleFunction, BenchmarkFloorSingle, "Score/FloorSingleEmpty",
                  FloorSingleEmpty);
  Configure(benchmark::RegisterBenchmark("Score/FloorExtendedRTL", Measure, BenchmarkRTLFloorExtended));
  Configure(benchmark::RegisterBenchmark("Score/FloorDoubleRTL", Measure, BenchmarkRTLFloorDouble));
  Configure(benchmark::RegisterBenchmark("Score/FloorSingleRTL", Measure, BenchmarkRTLFloorSingle));
  for (const TBenchLoadedKernel& k : BenchLoadedKernels()) {
    const std::string name = "Score/" + k.Label;
    void* address = k.Address;
    auto run = [precision = k.Precision, address](benchmark::State& s) {
      switch (precision) {
        case TPrecision::Extended:
          MeasureKernel(s, FloorExtendedFunction, reinterpret_cast<TFloorExtendedFunction>(address), BenchmarkFloorExtended);
          break;
        case TPrecision::Double:
          MeasureKernel(s, FloorDoubleFunction, reinterpret_cast<TFloorDoubleFunction>(address), BenchmarkFloorDouble);
          break;
        case TPrecision::Single:
          MeasureKernel(s, FloorSingleFunction, reinterpret_cast<TFloorSingleFunction>(address), BenchmarkFloorSingle);
          break;
      }
    };
    Configure(benchmark::RegisterBenchmark(name.c_str(), run));
  }
  return true;
}();

}  // namespace
