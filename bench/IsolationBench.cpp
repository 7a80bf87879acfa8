// SPDX-License-Identifier: MIT
// What running a command of a loaded kernel in floorbench-runner costs: the start (posix_spawn of
// a fresh program, which costs the same whatever the caller holds), the file opened there, one
// floor call, the answer read back and checked, the group ended and the runner reaped. Arg: MiB
// the caller holds touched (32: about what the window holds).
//
// RunnerStart runs it in its sandbox (namespaces and a system-call filter) where the system
// allows one, RunnerStartWithoutSandbox as where it refuses: their difference is the sandbox's
// cost. BareProcess is the yardstick in the same run: posix_spawn of /bin/true, as the runner is
// started, and its reaping. On a shared machine compare the two, not the absolute figures; the
// counters min_us and median_us are of single runs, which stolen time moves less than the mean.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "command/RunnerClient.h"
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

runner::TRequest FloorRequest(const TLoadedKernel& kernel) {
  runner::TRequest request;
  request.Command = runner::command::Floor;
  request.Label = kernel.Label;
  request.Precision = kernel.Precision;
  request.ControlWord = request.DefaultControlWord = 0x1332;
  request.Arguments = runner::FloorArguments(-2.5L);
  return request;
}

void TimeRunnerStart(benchmark::State& state, bool sandboxed) {
  std::vector<char> held(static_cast<std::size_t>(state.range(0)) << 20);
  std::memset(held.data(), 1, held.size());
  static TKernelLibraries libraries;
  if (libraries.Kernels().empty()) libraries.Load(FLOORBENCH_BENCH_KERNEL);
  SetRunnerPath(FLOORBENCH_RUNNER);
  SetRunnerSandbox(sandboxed);
  if (sandboxed && !RunnerSandboxed()) state.SkipWithError("this system refuses the runner a sandbox");
  const TLoadedKernel& kernel = libraries.Kernels().front();
  std::vector<double> us;
  for (auto _ : state) {
    const runner::TRequest request = FloorRequest(kernel);
    const double start = NowUs();
    const TRunOutcome outcome = RunInRunner(request, kernel, 60);
    us.push_back(NowUs() - start);
    if (outcome.End != TRunEnd::Finished) state.SkipWithError(outcome.Cause.c_str());
    benchmark::DoNotOptimize(outcome.Result);
  }
  SetRunnerSandbox(true);
  SingleRunCounters(state, us);
}
void RunnerStart(benchmark::State& state) { TimeRunnerStart(state, true); }
void RunnerStartWithoutSandbox(benchmark::State& state) { TimeRunnerStart(state, false); }
BENCHMARK(RunnerStart)->Arg(0)->Arg(32)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(RunnerStartWithoutSandbox)->Arg(0)->Arg(32)->Unit(benchmark::kMicrosecond);

// The program's peak resident memory over one run, from a reset high-water mark (Linux 4.0 on).
double PeakMiBOver(const std::function<void()>& run) {
  if (FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", clear);
    std::fclose(clear);
  }
  run();
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  double kib = 0;
  while (std::fgets(line, sizeof line, status))
    if (std::sscanf(line, "VmHWM: %lf kB", &kib) == 1) break;
  std::fclose(status);
  return kib / 1024;
}

// A quiet run (Arg 0) against a run whose kernel floods its answer (Arg 1): the counter
// peak_MiB is this process's high-water mark over the run; the flood's cost is the difference.
void RunnerAnswerPeakMemory(benchmark::State& state) {
  static TKernelLibraries quiet, flood;
  if (quiet.Kernels().empty()) quiet.Load(FLOORBENCH_BENCH_KERNEL);
  if (flood.Kernels().empty()) flood.Load(FLOORBENCH_FLOOD_KERNEL);
  SetRunnerPath(FLOORBENCH_RUNNER);
  const TLoadedKernel& kernel = (state.range(0) ? flood : quiet).Kernels().front();
  double peak = 0;
  for (auto _ : state) {
    TRunOutcome outcome;
    peak = std::max(peak, PeakMiBOver([&] { outcome = RunInRunner(FloorRequest(kernel), kernel, 60); }));
    if (state.range(0) && outcome.Cause != "the runner answered more than 64 MiB") state.SkipWithError(outcome.Cause.c_str());
    if (!state.range(0) && outcome.End != TRunEnd::Finished) state.SkipWithError(outcome.Cause.c_str());
  }
  state.counters["peak_MiB"] = peak;
}
BENCHMARK(RunnerAnswerPeakMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
