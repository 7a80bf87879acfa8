// SPDX-License-Identifier: MIT
// bench's net figures against the same instructions in a bare loop: each built-in kernel's
// median net cost per call (throughput and latency) as RunBench gives it, next to the bare
// loop with the kernel's body inlined less the bare loop with the empty body, ten repetitions
// each, interleaved. The counters are ns and core cycles per call (the bare loop's ticks at the
// core clock measured around each repetition); *_diff_pct is (bench - bare) / bare. Both sides
// leave out the repetitions taken in a slow state (their x87 probe, as bench judges it).
#include <benchmark/benchmark.h>

#include <algorithm>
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

// The bare loops' repetitions: (kernel - empty) in ticks and in core cycles per call, each the
// fastest of `samples`, kernel and empty alternating, with the x87 probe and the core clock
// around each repetition as bench has them, so that a slow state is left out of both sides alike.
struct TBareRepetitions {
  std::vector<double> NetTicks, NetCycles, Probes;
};

TBareRepetitions BareNet(TTimingLoop kernel, TTimingLoop empty, const TTimingValues& values, const TBenchSettings& s) {
  std::int64_t sink = 0;
  auto once = [&](TTimingLoop loop) {
    std::uint64_t best = UINT64_MAX;
    for (int i = 0; i < s.Samples; ++i) best = std::min(best, loop(nullptr, values.Data(), values.Mask(), s.Calls, &sink));
    return static_cast<double>(best) / static_cast<double>(s.Calls);
  };
  auto probe = [](double& cyclesPerTick) {
    const TProbe p = MeasureProbe();
    cyclesPerTick = p.CyclesPerTick;
    return p.Cycles;
  };
  once(kernel);  // warm-up
  once(empty);
  TBareRepetitions r;
  for (int rep = 0; rep < s.Repetitions; ++rep) {
    double before = 0, after = 0;
    const double probeBefore = probe(before);
    const double k = once(kernel);
    const double net = k - once(empty);
    const double probeAfter = probe(after);
    r.NetTicks.push_back(net);
    r.NetCycles.push_back(net * (before + after) / 2);
    r.Probes.push_back(std::max(probeBefore, probeAfter));
  }
  benchmark::DoNotOptimize(sink);
  return r;
}

// The median over the repetitions that neither side took in a slow state, judged against the
// probes of both (one process, minutes apart at most); over all when every one was.
double FastMedian(const std::vector<double>& series, const std::vector<double>& probes,
                  const std::vector<double>& allProbes) {
  const double fastest = FastestProbe(allProbes);
  std::vector<double> kept;
  for (std::size_t i = 0; i < series.size(); ++i)
    if (!ProbeIsSlow(probes[i], fastest)) kept.push_back(series[i]);
  return Median(kept.empty() ? series : kept);
}

void BareVsBench(benchmark::State& state, int index) {
  const TBenchKernel kernel = CatalogueBenchKernels()[index];
  const TBare& bare = BareKernels[index];
  const TBare& empty = BareEmpty[static_cast<int>(kernel.LoopWidth)];
  TBenchSettings settings;
  settings.Repetitions = Repetitions;
  // Bench surveys the CPUs and takes the quiet one; the bare loops then run where it ended.
  settings.Placement = TCpuPlacement{};
  const double ticksPerNs = CalibrateTscTicksPerNs();
  for (auto _ : state) {
    const TBenchReport report = RunBench({kernel}, settings, ticksPerNs);
    const TBenchResult& r = report.Results.back();
    const TTimingValues values(kernel.LoopWidth, settings.Values);
    const TBareRepetitions throughput = BareNet(bare.Throughput, empty.Throughput, values, settings);
    const TBareRepetitions latency = BareNet(bare.Latency, empty.Latency, values, settings);
    // Bench's repetitions judged against its own probes, the bare loop's against bench's and its own.
    std::vector<double> allProbes = report.CalibrationCycles;
    allProbes.insert(allProbes.end(), throughput.Probes.begin(), throughput.Probes.end());
    allProbes.insert(allProbes.end(), latency.Probes.begin(), latency.Probes.end());
    const double bareThroughput = FastMedian(throughput.NetTicks, throughput.Probes, allProbes);
    const double bareLatency = FastMedian(latency.NetTicks, latency.Probes, allProbes);
    const double bareThroughputCycles = FastMedian(throughput.NetCycles, throughput.Probes, allProbes);
    const double bareLatencyCycles = FastMedian(latency.NetCycles, latency.Probes, allProbes);
    const double benchThroughput = r.Throughput.NetTicksSummary.Median;
    const double benchLatency = r.Latency.NetTicksSummary.Median;
    state.counters["bench_tp_ns"] = report.TicksToNs(benchThroughput);
    state.counters["bare_tp_ns"] = report.TicksToNs(bareThroughput);
    state.counters["tp_diff_pct"] = 100 * (benchThroughput - bareThroughput) / bareThroughput;
    state.counters["bench_lat_ns"] = report.TicksToNs(benchLatency);
    state.counters["bare_lat_ns"] = report.TicksToNs(bareLatency);
    state.counters["lat_diff_pct"] = 100 * (benchLatency - bareLatency) / bareLatency;
    state.counters["bench_lat_cyc"] = r.Latency.NetCyclesSummary.Median;
    state.counters["bare_lat_cyc"] = bareLatencyCycles;
    state.counters["lat_cyc_diff_pct"] = 100 * (r.Latency.NetCyclesSummary.Median - bareLatencyCycles) / bareLatencyCycles;
    state.counters["bench_tp_cyc"] = r.Throughput.NetCyclesSummary.Median;
    state.counters["bare_tp_cyc"] = bareThroughputCycles;
    state.counters["slow_reps"] = report.SlowCount();
    state.counters["bare_slow_reps"] = static_cast<double>(
        std::count_if(latency.Probes.begin(), latency.Probes.end(),
                      [&](double p) { return ProbeIsSlow(p, FastestProbe(allProbes)); }));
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
