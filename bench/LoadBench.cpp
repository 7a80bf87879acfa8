// SPDX-License-Identifier: MIT
// What --load costs before any command: the program's ELF reader, the file opened once in a
// runner, the kernels added to the catalogue (LoadKernelFiles, as list --load does).
//   LoadSparse2GB: a small kernel file grown to 2 GB of holes; only its tables are read.
//   LoadTwoFilesOf50000: two files of 50,000 kernels each, every name checked against the others.
//   ListJsonOf2x50000: `floorbench-cli list --json -` on those two files, the whole program as a
//   user runs it (its start, the load, 100,000 records and their document; aim: 0.3 s).
// The files are made at set-up (cc, as a user builds one) in a folder of their own. The counter
// max_rss_MiB is the process's peak resident size after the runs: it stays flat.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "command/RunnerClient.h"
#include "kernels/Kernels.h"
#include "load/KernelLibrary.h"
#include "load/Runner.h"

namespace {

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    char pattern[] = "/tmp/floorbench-loadbench-XXXXXX";
    return std::filesystem::path(mkdtemp(pattern));
  }();
  return folder;
}

// A file of `count` Double kernels named FloorDouble<prefix><n>, each a truncating conversion.
std::string ManyKernels(const std::string& prefix, int count) {
  const std::string source = (Folder() / (prefix + ".S")).string();
  const std::string file = (Folder() / (prefix + ".so")).string();
  if (std::filesystem::exists(file)) return file;
  std::ofstream out(source);
  out << "        .text\n";
  for (int i = 0; i < count; ++i) {
    const std::string name = "FloorDouble" + prefix + std::to_string(i);
    out << "        .globl " << name << "\n        .type " << name << ", @function\n"
        << name << ":\n        cvttsd2si %xmm0, %rax\n        ret\n        .size " << name << ", .-" << name << "\n";
  }
  out << "        .section .note.GNU-stack,\"\",@progbits\n";
  out.close();
  const std::string command = "cc -shared -nostdlib -o '" + file + "' '" + source + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot build %s\n", file.c_str());
  return file;
}

std::string Sparse2GB() {
  const std::filesystem::path file = Folder() / "sparse.so";
  if (!std::filesystem::exists(file)) {
    std::filesystem::copy_file(FLOORBENCH_BENCH_KERNEL, file);
    std::filesystem::resize_file(file, std::uintmax_t{2} << 30);
  }
  return file.string();
}

double MaxRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void Load(benchmark::State& state, const std::vector<std::string>& files) {
  SetRunnerPath(FLOORBENCH_RUNNER);
  for (auto _ : state) {
    TKernelLibraries libraries;
    LoadKernelFiles(libraries, files, DefaultIsolationTimeout);
    benchmark::DoNotOptimize(libraries.Kernels().data());
    state.PauseTiming();
    RemoveAddedFloorKernels();
    state.ResumeTiming();
  }
  state.counters["max_rss_MiB"] = MaxRssMiB();
}

void LoadSparse2GB(benchmark::State& state) { Load(state, {Sparse2GB()}); }
BENCHMARK(LoadSparse2GB)->Unit(benchmark::kMillisecond)->Iterations(20);

void LoadTwoFilesOf50000(benchmark::State& state) {
  Load(state, {ManyKernels("A", 50000), ManyKernels("B", 50000)});
}
BENCHMARK(LoadTwoFilesOf50000)->Unit(benchmark::kMillisecond)->Iterations(5);

void ListJsonOf2x50000(benchmark::State& state) {
  const std::string command = std::string("'") + FLOORBENCH_CLI + "' list --load '" + ManyKernels("A", 50000) +
                              "' --load '" + ManyKernels("B", 50000) + "' --json - > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("list --json - failed");
}
BENCHMARK(ListJsonOf2x50000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The folder goes with the program (made first, so that it outlives this).
const struct TCleanUp {
  TCleanUp() { Folder(); }
  ~TCleanUp() { std::filesystem::remove_all(Folder()); }
} CleanUp;

}  // namespace
