// bench's net figures against the same instructions in a bare loop: each built-in kernel's
// median net cost per call (throughput and latency) as RunBench gives it, next to the bare
// loop with the kernel's body inlined less the bare loop with the empty body, ten repetitions
// each, interleaved. The counters are ns and core cycles per call (the bare loop's ticks at the
// core clock measured around it); *_diff_pct is (bench - bare) / bare.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "timing/BenchRun.h"
#include "timing/CoreClock.h"
#include "timing/Tsc.h"

extern "C" {
#define BARE(name)                                                                             \
  std::uint64_t Bare##name##Throughput(const void*, const void*, std::uint64_t, std::uint64_t, \
                                       std::int64_t*);                                         \
  std::uint64_t Bare##name##Latency(const void*, const void*, std::uint64_t, std::uint64_t, std::int64_t*);
BARE(FloorExtendedEmpty)
BARE(FloorDoubleEmpty)
BARE(FloorSingleEmpty)
BARE(FloorExtendedQVM1)
BARE(FloorDoubleQVM1)
BARE(FloorSingleQVM1)
BARE(FloorExtendedQVMPas1)
BARE(FloorDoubleQVMPas1)
BARE(FloorSingleQVMPas1)
BARE(FloorExtendedZRW)
BARE(FloorDoubleZRW)
BARE(FloorSingleZRW)
#undef BARE
}

namespace {

constexpr int Repetitions = 10;

struct TBare {
  TTimingLoop Throughput;
  TTimingLoop Latency;
};

#define BARE_ROW(name) {Bare##name##Throughput, Bare##name##Latency}
const TBare BareEmpty[3] = {BARE_ROW(FloorExtendedEmpty), BARE_ROW(FloorDoubleEmpty), BARE_ROW(FloorSingleEmpty)};
// Catalogue order: Extended QVM1, QVMPas1, ZRW, then Double, then Single.
const TBare BareKernels[9] = {BARE_ROW(FloorExtendedQVM1), BARE_ROW(FloorExtendedQVMPas1), BARE_ROW(FloorExtendedZRW),
                              BARE_ROW(FloorDoubleQVM1),   BARE_ROW(FloorDoubleQVMPas1),   BARE_ROW(FloorDoubleZRW),
                              BARE_ROW(FloorSingleQVM1),   BARE_ROW(FloorSingleQVMPas1),   BARE_ROW(FloorSingleZRW)};
#undef BARE_ROW

// Median over the repetitions of (kernel - empty) in ticks per call, each the fastest of
// `samples`, kernel and empty alternating.
double BareNetTicks(TTimingLoop kernel, TTimingLoop empty, const TTimingValues& values, const TBenchSettings& s) {
  std::int64_t sink = 0;
  auto once = [&](TTimingLoop loop) {
    std::uint64_t best = UINT64_MAX;
    for (int i = 0; i < s.Samples; ++i) best = std::min(best, loop(nullptr, values.Data(), values.Mask(), s.Calls, &sink));
    return static_cast<double>(best) / static_cast<double>(s.Calls);
  };
  once(kernel);  // warm-up
  once(empty);
  std::vector<double> net;
  for (int r = 0; r < s.Repetitions; ++r) {
    const double k = once(kernel);
    net.push_back(k - once(empty));
  }
  benchmark::DoNotOptimize(sink);
  return Median(net);
}

void BareVsBench(benchmark::State& state, int index) {
  const TBenchKernel kernel = CatalogueBenchKernels()[index];
  const TBare& bare = BareKernels[index];
  const TBare& empty = BareEmpty[static_cast<int>(kernel.LoopWidth)];
  TBenchSettings settings;
  settings.Repetitions = Repetitions;
  const double ticksPerNs = CalibrateTscTicksPerNs();
  for (auto _ : state) {
    const TBenchReport report = RunBench({kernel}, settings, ticksPerNs);
    const TBenchResult& r = report.Results.back();
    const TTimingValues values(kernel.LoopWidth, settings.Values);
    const double before = MeasureCyclesPerTick();
    const double bareThroughput = BareNetTicks(bare.Throughput, empty.Throughput, values, settings);
    const double bareLatency = BareNetTicks(bare.Latency, empty.Latency, values, settings);
    const double bareCyclesPerTick = (before + MeasureCyclesPerTick()) / 2;
    const double benchThroughput = r.Throughput.NetTicksSummary.Median;
    const double benchLatency = r.Latency.NetTicksSummary.Median;
    state.counters["bench_tp_ns"] = report.TicksToNs(benchThroughput);
    state.counters["bare_tp_ns"] = report.TicksToNs(bareThroughput);
    state.counters["tp_diff_pct"] = 100 * (benchThroughput - bareThroughput) / bareThroughput;
    state.counters["bench_lat_ns"] = report.TicksToNs(benchLatency);
    state.counters["bare_lat_ns"] = report.TicksToNs(bareLatency);
    state.counters["lat_diff_pct"] = 100 * (benchLatency - bareLatency) / bareLatency;
    state.counters["bench_lat_cyc"] = r.Latency.NetCyclesSummary.Median;
    state.counters["bare_lat_cyc"] = bareLatency * bareCyclesPerTick;
    state.counters["lat_cyc_diff_pct"] =
        100 * (r.Latency.NetCyclesSummary.Median - bareLatency * bareCyclesPerTick) / (bareLatency * bareCyclesPerTick);
    state.counters["bench_tp_cyc"] = r.Throughput.NetCyclesSummary.Median;
    state.counters["bare_tp_cyc"] = bareThroughput * bareCyclesPerTick;
    state.counters["slow_reps"] = report.SlowCount();
    state.counters["tp_spread_pct"] = 100 * r.Throughput.TicksSummary.RelativeSpread();
    state.counters["lat_spread_pct"] = 100 * r.Latency.TicksSummary.RelativeSpread();
  }
}

const bool Registered = [] {
  const auto kernels = CatalogueBenchKernels();
  for (int i = 0; i < 9; ++i)
    benchmark::RegisterBenchmark(("BareVsBench/" + kernels[i].Label).c_str(),
                                 [i](benchmark::State& s) { BareVsBench(s, i); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
