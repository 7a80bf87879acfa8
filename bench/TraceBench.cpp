// SPDX-License-Identifier: MIT
// What one trace costs, end to end: the child forked, the kernel single-stepped under ptrace,
// every step disassembled and described, the verdict (RunTraceCommand, as the verb runs it).
//   TraceKernel/FloorSingleZRW: 14 instructions; FloorDoubleQVMPas1: 32 (it calls RTLTrunc).
//   TraceLoadedKernel: the 2-instruction example kernel in the runner's child, the runner's
//   start included.
// The goal: a kernel of about 20 instructions in at most 50 ms.
#include <benchmark/benchmark.h>

#include "command/RunnerClient.h"
#include "command/TraceCommand.h"
#include "load/KernelLibrary.h"
#include "load/Runner.h"

namespace {

class TQuiet : public TTraceObserver {
 public:
  void AppendLine(const std::string&) override {}
};

void TraceOnce(benchmark::State& state, const std::string& label) {
  const auto kernel = FindKernel(label);
  if (!kernel) {
    state.SkipWithError("no such kernel");
    return;
  }
  const TTraceRequest request{{kernel->Precision, kernel->Index, label}, "-2.5", 0x1332, trace::DefaultMaxSteps, std::nullopt};
  TQuiet quiet;
  std::size_t steps = 0;
  for (auto _ : state) {
    const TTraceRecord record = RunTraceCommand(request, quiet);
    steps = record.Steps.size();
    benchmark::DoNotOptimize(steps);
  }
  state.counters["steps"] = static_cast<double>(steps);
}

void TraceKernel(benchmark::State& state, const char* label) { TraceOnce(state, label); }
BENCHMARK_CAPTURE(TraceKernel, FloorSingleZRW, "FloorSingleZRW")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TraceKernel, FloorDoubleQVMPas1, "FloorDoubleQVMPas1")->Unit(benchmark::kMillisecond);

void TraceLoadedKernel(benchmark::State& state) {
  SetRunnerPath(FLOORBENCH_RUNNER);
  static TKernelLibraries libraries;
  if (libraries.Kernels().empty()) LoadKernelFiles(libraries, {FLOORBENCH_BENCH_KERNEL}, DefaultIsolationTimeout);
  TraceOnce(state, libraries.Kernels().front().Label);
}
BENCHMARK(TraceLoadedKernel)->Unit(benchmark::kMillisecond);

}  // namespace
