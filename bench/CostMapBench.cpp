// SPDX-License-Identifier: MIT
// The wall time of bench --map: each built-in kernel's whole cost map (every cell of its width,
// both modes, dear cells timed again), on the calling thread as the verb runs it. The goal is at
// most 10 s a kernel; the counter `cells` is how many cells the map has.
#include <benchmark/benchmark.h>

#include <string>

#include "timing/CostMap.h"

namespace {

void BenchCostMap(benchmark::State& state, const char* label) {
  TBenchKernel kernel;
  for (const TBenchKernel& k : CatalogueBenchKernels())
    if (k.Label == label) kernel = k;
  std::size_t cells = 0;
  for (auto _ : state) {
    const TCostMap map = RunCostMap({kernel}, TCostMapSettings{});
    cells = map.Kernels.front().Cells.size();
    benchmark::DoNotOptimize(map.Kernels.front().Cycles.data());
  }
  state.counters["cells"] = static_cast<double>(cells);
}

// The catalogue is looked up when the benchmark runs, not while statics are being made.
const char* const Labels[] = {"FloorExtendedQVM1", "FloorExtendedQVMPas1", "FloorExtendedZRW",
                              "FloorDoubleQVM1",   "FloorDoubleQVMPas1",   "FloorDoubleZRW",
                              "FloorSingleQVM1",   "FloorSingleQVMPas1",   "FloorSingleZRW"};

const int Registered = [] {
  for (const char* label : Labels) {
    benchmark::RegisterBenchmark((std::string("CostMap/") + label).c_str(), BenchCostMap, label)
        ->Unit(benchmark::kSecond)
        ->Iterations(1)
        ->UseRealTime();
  }
  return 0;
}();

}  // namespace
