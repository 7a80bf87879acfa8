// SPDX-License-Identifier: MIT
// Deep verification speed: every binary32 value through one Single kernel under one setting, the
// three Single kernels under all twelve settings, the engine on one thread against a bare loop
// of kernel + reference + compare over the same values, the engine over 1, 2, 4, 8 and 15
// threads, the engine's hot loop over each walk on one thread, and a kernel's calls alone in each
// precision (in CPU time, so that the walks compare per value within one run). Numbers from a
// loaded machine read low: the context says how many processors there are, and `uptime` beside
// the run says how busy they were.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>

#include "kernels/Kernels.h"
#include "verify/Reference.h"
#include "verify/ValueSets.h"
#include "verify/Verify.h"
#include "verify/VerifyHot.h"

namespace {

using namespace verify;

constexpr TSetting ExtendedNearest{3, 0};
// Every single in [1, 2^16]: sixteen binades, 2^27 + 1 values.
constexpr double SubsetLo = 1.0;
constexpr double SubsetHi = 65536.0;

void SetValueRate(benchmark::State& state, std::uint64_t values) {
  state.counters["values/s"] = benchmark::Counter(static_cast<double>(values) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}

void RequirePassed(benchmark::State& state, const std::vector<TKernelResult>& results) {
  for (const auto& r : results) {
    if (!r.Passed()) state.SkipWithError((r.Label + " did not pass").c_str());
  }
}

void BM_VerifyEverySingle(benchmark::State& state) {
  TVerifyOptions options;
  options.Settings = {ExtendedNearest};
  options.Threads = static_cast<unsigned>(state.range(0));
  const std::vector<TVerifyKernel> kernels = {{"FloorSingleQVM1", FloorSingleQVM1}};
  for (auto _ : state) {
    const auto results = Verify(kernels, options);  // the timed work: the engine alone
    RequirePassed(state, results);
  }
  SetValueRate(state, PlannedValues(kernels, options));
}
BENCHMARK(BM_VerifyEverySingle)->Arg(15)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_VerifyThreeSingleKernelsAllSettings(benchmark::State& state) {
  TVerifyOptions options;
  options.Threads = static_cast<unsigned>(state.range(0));
  std::vector<TVerifyKernel> kernels;
  for (const auto& k : SingleKernels) kernels.emplace_back(std::string(k.Label), k.Function);
  for (auto _ : state) {
    const auto results = Verify(kernels, options);
    RequirePassed(state, results);
  }
  SetValueRate(state, PlannedValues(kernels, options));
}
BENCHMARK(BM_VerifyThreeSingleKernelsAllSettings)->Arg(15)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The engine over the subset, on 1, 2, 4, 8 and 15 threads: the scaling curve, and with one
// thread the per-core rate to hold against the bare loop.
void BM_VerifySingleSubset(benchmark::State& state) {
  TVerifyOptions options;
  options.Settings = {ExtendedNearest};
  options.Threads = static_cast<unsigned>(state.range(0));
  options.Range = std::pair{SubsetLo, SubsetHi};
  const std::vector<TVerifyKernel> kernels = {{"FloorSingleQVM1", FloorSingleQVM1}};
  for (auto _ : state) {
    const auto results = Verify(kernels, options);
    RequirePassed(state, results);
  }
  SetValueRate(state, PlannedValues(kernels, options));
}
BENCHMARK(BM_VerifySingleSubset)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

// The random set of a Double or an Extended kernel, as many values as the Single subset, on 1, 2,
// 4, 8 and 15 threads: per value and thread against BM_VerifySingleSubset, in the same run.
template <TPrecision P>
void BM_VerifyRandom(benchmark::State& state) {
  TVerifyOptions options;
  options.Settings = {ExtendedNearest};
  options.Threads = static_cast<unsigned>(state.range(0));
  options.Samples = (std::uint64_t{1} << 27) + 1;
  options.Seed = 42;
  const std::vector<TVerifyKernel> kernels = {P == TPrecision::Double ? TVerifyKernel("FloorDoubleQVM1", FloorDoubleQVM1)
                                                                      : TVerifyKernel("FloorExtendedQVM1", FloorExtendedQVM1)};
  for (auto _ : state) {
    const auto results = Verify(kernels, options);
    RequirePassed(state, results);
  }
  SetValueRate(state, PlannedValues(kernels, options));
}
BENCHMARK(BM_VerifyRandom<TPrecision::Double>)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VerifyRandom<TPrecision::Extended>)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();

// The hot loop alone over 2^20 values of a walk, as a worker runs it between two sampled calls:
// every binary32 value from 1.0, the random values of a Double and an Extended kernel, and the
// doubles from 1.0 for a Double and an Extended kernel. Set BM_VerifyHotLoop/every-binary32's
// values/s against the others' for the random walks' pace.
constexpr std::uint64_t HotLoopValues = 1 << 20;
template <class Walk>
void RunHotLoop(benchmark::State& state, verify::TFunctions f, Walk walk,
                std::uint64_t (*run)(verify::TFunctions, Walk, std::uint64_t, std::uint64_t, unsigned&)) {
  for (auto _ : state)
    if (verify::HotRunThrough(f, walk, HotLoopValues, run) != 0) state.SkipWithError("the kernel missed");
  SetValueRate(state, HotLoopValues);
}

void BM_VerifyHotLoopEveryBinary32(benchmark::State& state) {
  verify::TFunctions f;
  f.Single = FloorSingleQVM1;
  RunHotLoop(state, f, verify::TStepWalk{std::bit_cast<std::uint32_t>(1.0f), 1}, verify::HotRunSingle);
}
void BM_VerifyHotLoopDoubleRandom(benchmark::State& state) {
  verify::TFunctions f;
  f.Double = FloorDoubleQVM1;
  RunHotLoop(state, f, verify::TRandomWalk<TPrecision::Double>{StreamOf(42)}, verify::HotRunDoubleRandom);
}
void BM_VerifyHotLoopExtendedRandom(benchmark::State& state) {
  verify::TFunctions f;
  f.Extended = FloorExtendedQVM1;
  RunHotLoop(state, f, verify::TRandomWalk<TPrecision::Extended>{StreamOf(42)}, verify::HotRunExtendedRandom);
}
void BM_VerifyHotLoopDoubleRange(benchmark::State& state) {
  verify::TFunctions f;
  f.Double = FloorDoubleQVM1;
  RunHotLoop(state, f, verify::TStepWalk{std::bit_cast<std::uint64_t>(1.0), 1}, verify::HotRunDouble);
}
void BM_VerifyHotLoopExtendedRange(benchmark::State& state) {
  verify::TFunctions f;
  f.Extended = FloorExtendedQVM1;
  RunHotLoop(state, f, verify::TDoubleAsExtendedWalk{std::bit_cast<std::uint64_t>(1.0), 1},
             verify::HotRunExtendedRange);
}
BENCHMARK(BM_VerifyHotLoopEveryBinary32)->Name("BM_VerifyHotLoop/every-binary32")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyHotLoopDoubleRandom)->Name("BM_VerifyHotLoop/double-random")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyHotLoopExtendedRandom)->Name("BM_VerifyHotLoop/extended-random")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyHotLoopDoubleRange)->Name("BM_VerifyHotLoop/double-range")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyHotLoopExtendedRange)->Name("BM_VerifyHotLoop/extended-range")->Unit(benchmark::kMillisecond);

// The kernel calls of a hot loop and nothing else, as many as its values, each call made as the
// hot loop makes it (an Extended kernel through VerifyCallExtended): what the walks cannot go
// below. Set against BM_VerifyHotLoop/every-binary32 in the same run, the Extended row shows how
// much of that walk's time an Extended kernel's calls alone already take.
struct TExtendedIntegerWalk {  // values in [2^30, 2^31), a different one each call, stepped by an add
  std::uint64_t Significand = std::uint64_t{1} << 63;
  [[gnu::always_inline]] TBits Value(std::uint64_t) const { return {Significand, 0x3FFF + 30}; }
  [[gnu::always_inline]] void Next() { Significand += std::uint64_t{1} << 20; }
};
template <TPrecision P, class Walk>
__attribute__((noipa)) std::int64_t KernelCalls(TFunctions f, Walk w) {
  std::int64_t sum = 0;
  for (std::uint64_t i = 0; i < HotLoopValues; ++i, w.Next()) sum += TTraits<P>::Call(f, w.Value(i));
  return sum;
}
template <TPrecision P, class Walk>
void RunKernelCalls(benchmark::State& state, TFunctions f, Walk w) {
  for (auto _ : state) benchmark::DoNotOptimize(KernelCalls<P>(f, w));
  SetValueRate(state, HotLoopValues);
}
void BM_VerifyKernelCallsSingle(benchmark::State& state) {
  TFunctions f;
  f.Single = FloorSingleQVM1;
  RunKernelCalls<TPrecision::Single>(state, f, TStepWalk{std::bit_cast<std::uint32_t>(1.0f), 1});
}
void BM_VerifyKernelCallsDouble(benchmark::State& state) {
  TFunctions f;
  f.Double = FloorDoubleQVM1;
  RunKernelCalls<TPrecision::Double>(state, f, TStepWalk{std::bit_cast<std::uint64_t>(1.0), 1});
}
void BM_VerifyKernelCallsExtended(benchmark::State& state) {
  TFunctions f;
  f.Extended = FloorExtendedQVM1;
  RunKernelCalls<TPrecision::Extended>(state, f, TExtendedIntegerWalk{});
}
BENCHMARK(BM_VerifyKernelCallsSingle)->Name("BM_VerifyKernelCalls/single")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyKernelCallsDouble)->Name("BM_VerifyKernelCalls/double")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyKernelCallsExtended)->Name("BM_VerifyKernelCalls/extended")->Unit(benchmark::kMillisecond);

// Kernel + reference + compare over the same singles, nothing else: no chunks, no checks.
__attribute__((noipa)) std::uint64_t BareSubsetLoop(TFloorSingleFunction kernel, std::uint32_t first,
                                                       std::uint32_t last) {
  std::uint64_t disagreements = 0;
  for (std::uint32_t bits = first; bits <= last; ++bits) {
    const TReference expected = ReferenceFloorSingle(bits);
    disagreements += kernel(std::bit_cast<float>(bits)) != expected.Floor;
  }
  return disagreements;
}

void BM_BareSingleSubsetLoop(benchmark::State& state) {
  TFloorSingleFunction volatile kernel = FloorSingleQVM1;
  const std::uint32_t first = std::bit_cast<std::uint32_t>(static_cast<float>(SubsetLo));
  const std::uint32_t last = std::bit_cast<std::uint32_t>(static_cast<float>(SubsetHi));
  for (auto _ : state) {
    std::uint64_t disagreements = BareSubsetLoop(kernel, first, last);
    benchmark::DoNotOptimize(disagreements);
  }
  SetValueRate(state, last - first + 1);
}
BENCHMARK(BM_BareSingleSubsetLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
