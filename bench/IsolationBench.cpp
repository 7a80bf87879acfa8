// SPDX-License-Identifier: MIT
// What running a command of a loaded kernel in floorbench-runner costs: the start (posix_spawn of
// a fresh program, which costs the same whatever the caller holds), the file opened there, one
// floor call, the answer read back and checked, the group ended and the runner reaped. Arg: MiB
// the caller holds touched (32: about what the window holds).
//
// BareProcess is the yardstick in the same run: posix_spawn of /bin/true, as the runner is
// started, and its reaping. On a shared machine compare the two, not the absolute figures; the
// counters min_us and median_us are of single runs, which stolen time moves less than the mean.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "load/IsolatedRuns.h"
#include "load/KernelLibrary.h"
#include "load/Runner.h"

extern char** environ;

namespace {

double NowUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

void SingleRunCounters(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["min_us"] = us.front();
  state.counters["median_us"] = us[us.size() / 2];
}

void RunnerStart(benchmark::State& state) {
  std::vector<char> held(static_cast<std::size_t>(state.range(0)) << 20);
  std::memset(held.data(), 1, held.size());
  static TKernelLibraries libraries;
  if (libraries.Kernels().empty()) libraries.Load(FLOORBENCH_BENCH_KERNEL);
  SetRunnerPath(FLOORBENCH_RUNNER);
  const TLoadedKernel& kernel = libraries.Kernels().front();
  std::vector<double> us;
  for (auto _ : state) {
    runner::TRequest request;
    request.Command = runner::command::Floor;
    request.Label = kernel.Label;
    request.Precision = kernel.Precision;
    request.ControlWord = request.DefaultControlWord = 0x1332;
    request.Arguments = runner::FloorArguments(-2.5L);
    const double start = NowUs();
    const TRunOutcome outcome = RunInRunner(request, kernel, 60);
    us.push_back(NowUs() - start);
    if (outcome.End != TRunEnd::Finished) state.SkipWithError(outcome.Cause.c_str());
    benchmark::DoNotOptimize(outcome.Result);
  }
  SingleRunCounters(state, us);
}
BENCHMARK(RunnerStart)->Arg(0)->Arg(32)->Arg(512)->Unit(benchmark::kMicrosecond);

void BareProcess(benchmark::State& state) {
  posix_spawnattr_t attributes;
  InitRunnerSpawnAttributes(attributes);  // started as a runner is
  char path[] = "/bin/true";
  char* arguments[] = {path, nullptr};
  std::vector<double> us;
  for (auto _ : state) {
    const double start = NowUs();
    pid_t pid = -1;
    if (posix_spawn(&pid, path, nullptr, &attributes, arguments, environ) != 0) {
      state.SkipWithError("cannot start /bin/true");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    us.push_back(NowUs() - start);
  }
  posix_spawnattr_destroy(&attributes);
  SingleRunCounters(state, us);
}
BENCHMARK(BareProcess)->Unit(benchmark::kMicrosecond);

}  // namespace
