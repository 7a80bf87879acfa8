// What running a command of a loaded kernel in floorbench-runner costs: the start (posix_spawn of
// a fresh program, which costs the same whatever the caller holds), the file opened there, one
// floor call, the answer read back and checked, the group ended and the runner reaped. Arg: MiB
// the caller holds touched (32: about what the window holds).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "load/IsolatedRuns.h"
#include "load/KernelLibrary.h"
#include "load/Runner.h"

namespace {

void RunnerStart(benchmark::State& state) {
  std::vector<char> held(static_cast<std::size_t>(state.range(0)) << 20);
  std::memset(held.data(), 1, held.size());
  static TKernelLibraries libraries;
  if (libraries.Kernels().empty()) libraries.Load(FLOORBENCH_BENCH_KERNEL);
  SetRunnerPath(FLOORBENCH_RUNNER);
  const TLoadedKernel& kernel = libraries.Kernels().front();
  for (auto _ : state) {
    runner::TRequest request;
    request.Command = runner::command::Floor;
    request.Label = kernel.Label;
    request.Precision = kernel.Precision;
    request.ControlWord = request.DefaultControlWord = 0x1332;
    request.Arguments = runner::FloorArguments(-2.5L);
    const TRunOutcome outcome = RunInRunner(request, kernel, 60);
    if (outcome.End != TRunEnd::Finished) state.SkipWithError(outcome.Cause.c_str());
    benchmark::DoNotOptimize(outcome.Result);
  }
}
BENCHMARK(RunnerStart)->Arg(0)->Arg(32)->Arg(512)->Unit(benchmark::kMicrosecond);

}  // namespace
