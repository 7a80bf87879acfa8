// SPDX-License-Identifier: MIT
// The author's loop, from a saved edit to the check's table, for a ten-instruction kernel (the
// template of examples/, each save a new text so that every save builds):
//   SaveToTable: `floorbench-cli check --watch FILE` running; each iteration renames a new text
//     over FILE, as an editor saves, and ends when the table's last line arrives on the pipe.
//   BuildOnly: BuildKernelSource of a new text, the part of it that is cc.
//   CheckCached: `floorbench-cli check FILE` on a text already built: load, verify, timing.
// Each is 20 repetitions of one save; the aggregates give the median and the worst (max).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "load/SourceBuild.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path& Folder() {
  static const fs::path folder = [] {
    char pattern[] = "/tmp/floorbench-checkbench-XXXXXX";
    const fs::path f(mkdtemp(pattern));
    // A cache of its own: every text is new to it.
    setenv("XDG_CACHE_HOME", (f / "cache").c_str(), 1);
    return f;
  }();
  return folder;
}

std::string Template() {
  std::ifstream in(std::string(FLOORBENCH_SOURCE_DIR) + "/examples/template-double.S");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A new text each time: the template and a comment with a counter.
void Save(const fs::path& file, int n) {
  const fs::path next = file.string() + ".new";
  std::ofstream(next) << Template() << "# save " << n << " " << ::getpid() << "\n";
  fs::rename(next, file);
}

double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

void SaveToTable(benchmark::State& state) {
  const fs::path file = Folder() / "watched.S";
  static int saves = 0;
  Save(file, ++saves);
  int out[2];
  if (pipe(out) != 0) return state.SkipWithError("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string cli = FLOORBENCH_CLI;
  std::vector<char*> argv = {const_cast<char*>(cli.c_str()), const_cast<char*>("check"), const_cast<char*>("--watch"),
                             const_cast<char*>(file.c_str()), nullptr};
  pid_t pid = -1;
  posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string seen;
  // Until the table of the check in progress has ended: its last line starts so.
  const auto tableEnds = [&](std::size_t tables) {
    char chunk[4096];
    std::size_t count = 0;
    while (true) {
      count = 0;
      for (std::size_t at = seen.find("latency and throughput in core"); at != std::string::npos;
           at = seen.find("latency and throughput in core", at + 1))
        ++count;
      if (count >= tables) return true;
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) return false;
      const ssize_t n = read(out[0], chunk, sizeof chunk);
      if (n <= 0) return false;
      seen.append(chunk, static_cast<std::size_t>(n));
    }
  };
  if (!tableEnds(1)) return state.SkipWithError("no first table");
  // The watch is waiting once its first table is out and it has set up; a short pause for that.
  usleep(200000);
  std::size_t tables = 1;
  for (auto _ : state) {
    const auto start = Clock::now();
    Save(file, ++saves);
    if (!tableEnds(++tables)) {
      state.SkipWithError("no table after a save");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    usleep(100000);  // the watch back to waiting
  }
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  close(out[0]);
}

void BuildOnly(benchmark::State& state) {
  const fs::path file = Folder() / "built.S";
  static int saves = 0;
  for (auto _ : state) {
    Save(file, ++saves);
    const TBuiltSource built = BuildKernelSource(file.string());
    state.SetIterationTime(std::chrono::duration<double>(built.BuildTime).count());
  }
}

void CheckCached(benchmark::State& state) {
  const fs::path file = Folder() / "cached.S";
  Save(file, 0);
  const std::string command = std::string(FLOORBENCH_CLI) + " check " + file.string() + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return state.SkipWithError("check failed");
  for (auto _ : state) {
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (status != 0) state.SkipWithError("check failed");
  }
}

}  // namespace

BENCHMARK(SaveToTable)->UseManualTime()->Iterations(1)->Repetitions(20)->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("max", Max)->ReportAggregatesOnly(true);
BENCHMARK(BuildOnly)->UseManualTime()->Iterations(1)->Repetitions(20)->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("max", Max)->ReportAggregatesOnly(true);
BENCHMARK(CheckCached)->UseManualTime()->Iterations(1)->Repetitions(20)->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("max", Max)->ReportAggregatesOnly(true);
