// What running a command in a child costs: fork, pipe, an empty piece of work, the answer
// read back, the child reaped. Arg: MiB the parent holds touched, since fork copies page tables
// (32: about what the window holds).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "load/Isolation.h"

namespace {

void IsolatedRun(benchmark::State& state) {
  std::vector<char> held(static_cast<std::size_t>(state.range(0)) << 20);
  std::memset(held.data(), 1, held.size());
  for (auto _ : state) {
    const TIsolatedOutcome outcome = RunIsolated([] { return std::string("FloorDoubleX\tPassed"); }, 60);
    benchmark::DoNotOptimize(outcome.Payload.data());
  }
}
BENCHMARK(IsolatedRun)->Arg(0)->Arg(32)->Arg(512)->Unit(benchmark::kMicrosecond);

}  // namespace
