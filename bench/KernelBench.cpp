// SPDX-License-Identifier: MIT
// Cost per call of each kernel and of RTLFloor, called through a function pointer as the
// program's slots call them.
//   Throughput: independent calls over an array of values.
//   Latency: each argument is picked by the previous result, so calls cannot overlap.
// FloorEmpty (returns -1, no x87) is the floor of what a call through a pointer costs.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "LoadedKernels.h"
#include "kernels/Kernels.h"
#include "rtl/Trunc.h"

// FloorEmpty ignores its argument, so it is declared here with the Extended kernel type.
std::int64_t FloorEmptyExtended(long double) __asm__("FloorEmpty");
// RTLFloor's own entry under the kernel type, for calling it directly through a pointer.
std::int64_t RTLFloorAsKernel(long double) __asm__("RTLFloor");

namespace {

constexpr std::size_t ValueCount = 1024;  // a power of two, well inside L1

template <typename T>
const std::array<T, ValueCount>& Values() {
  static const auto values = [] {
    std::array<T, ValueCount> v{};
    // Alternating signs, fractions and whole numbers, small floors (the latency chain indexes by them).
    for (std::size_t i = 0; i < ValueCount; ++i) {
      const long double magnitude = static_cast<long double>(i % 97) + static_cast<long double>(i % 4) * 0.25L;
      v[i] = static_cast<T>(i % 2 ? -magnitude : magnitude);
    }
    return v;
  }();
  return values;
}

template <typename T, typename F>
void Throughput(benchmark::State& state, F function) {
  const auto& values = Values<T>();
  benchmark::DoNotOptimize(function);  // the call stays indirect, as through a slot
  std::size_t i = 0;
  std::int64_t sum = 0;
  for (auto _ : state) {
    sum += function(values[i++ % ValueCount]);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

template <typename T, typename F>
void Latency(benchmark::State& state, F function) {
  const auto& values = Values<T>();
  benchmark::DoNotOptimize(function);
  std::size_t i = 0;
  std::int64_t r = 0;
  for (auto _ : state) {
    r = function(values[(i++ + static_cast<std::size_t>(r)) % ValueCount]);
  }
  benchmark::DoNotOptimize(r);
  state.SetItemsProcessed(state.iterations());
}

std::int64_t RTLFloorWide(long double x) { return RTLFloor(x); }
const TFloorExtendedFunction EmptyExtended = FloorEmptyExtended;
// RTLFloor as its callers call it: the routine itself through the pointer, no wrapper. Its
// 32-bit result arrives zero-extended in %rax, which serves the sum and the chain alike.
const TFloorExtendedFunction RTLFloorDirect = RTLFloorAsKernel;

template <typename T, typename F>
void Register(const std::string& label, F function) {
  benchmark::RegisterBenchmark((label + "/throughput").c_str(),
                               [=](benchmark::State& s) { Throughput<T>(s, function); });
  benchmark::RegisterBenchmark((label + "/latency").c_str(),
                               [=](benchmark::State& s) { Latency<T>(s, function); });
}

const bool Registered = [] {
  Register<long double>("FloorEmpty", EmptyExtended);
  for (const auto& k : ExtendedKernels) Register<long double>(std::string(k.Label), k.Function);
  for (const auto& k : DoubleKernels) Register<double>(std::string(k.Label), k.Function);
  for (const auto& k : SingleKernels) Register<float>(std::string(k.Label), k.Function);
  Register<long double>("RTLFloor", &RTLFloorWide);
  Register<long double>("RTLFloorDirect", RTLFloorDirect);
  for (const TBenchLoadedKernel& k : BenchLoadedKernels()) {
    switch (k.Precision) {
      case TPrecision::Extended: Register<long double>(k.Label, reinterpret_cast<TFloorExtendedFunction>(k.Address)); break;
      case TPrecision::Double: Register<double>(k.Label, reinterpret_cast<TFloorDoubleFunction>(k.Address)); break;
      case TPrecision::Single: Register<float>(k.Label, reinterpret_cast<TFloorSingleFunction>(k.Address)); break;
    }
  }
  return true;
}();

}  // namespace
