// SPDX-License-Identifier: MIT
// Saving a 10^5-line report: through RTLSaveFile (temporary file, fsync, rename) against writing
// the file in place after truncating it, as the report pane did before; and RTLSaveFile onto a
// file with a second name, which it writes in place (keeping the old bytes until the write is done).
//
//   build/bench/floorbench_benchmarks --benchmark_filter=Save
//
// The files go to FLOORBENCH_BENCH_DIR, or the working folder: run it on the disk you care about
// (a tmpfs makes fsync free, a network file system makes it dear).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "rtl/SafeSave.h"

namespace {

constexpr int ReportLines = 100000;

// Lines as a benchmark run appends them: a label, a tab, a score, CR LF.
const std::string& Report() {
  static const std::string report = [] {
    std::string text;
    for (int i = 0; i < ReportLines; ++i) text += "FloorExtendedQVMPas1\t" + std::to_string(100000 + i) + "\r\n";
    return text;
  }();
  return report;
}

std::string TargetPath(const char* name) {
  const char* folder = std::getenv("FLOORBENCH_BENCH_DIR");
  return std::string(folder && *folder ? folder : ".") + "/" + name;
}

// The former save: truncate, write, close.
bool SaveInPlace(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool written = true;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && written;
}

void BM_SaveReportInPlace(benchmark::State& state) {
  const std::string path = TargetPath("floorbench-bench-inplace.txt");
  const std::string& report = Report();
  for (auto _ : state) {  // the save alone
    if (!SaveInPlace(path, report)) state.SkipWithError("cannot write the report file");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(report.size()));
  ::unlink(path.c_str());
}

void BM_SaveReportSafely(benchmark::State& state) {
  const std::string path = TargetPath("floorbench-bench-safe.txt");
  const std::string& report = Report();
  for (auto _ : state) RTLSaveFile(path, report);  // the save alone
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(report.size()));
  ::unlink(path.c_str());
}

void BM_SaveReportWithTwoNames(benchmark::State& state) {
  const std::string path = TargetPath("floorbench-bench-linked.txt");
  const std::string other = TargetPath("floorbench-bench-linked-2.txt");
  const std::string& report = Report();
  RTLSaveFile(path, report);
  if (::link(path.c_str(), other.c_str()) != 0) state.SkipWithError("cannot link the report file");
  for (auto _ : state) RTLSaveFile(path, report);  // the save alone
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(report.size()));
  ::unlink(other.c_str());
  ::unlink(path.c_str());
}

}  // namespace

BENCHMARK(BM_SaveReportInPlace)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_SaveReportSafely)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_SaveReportWithTwoNames)->Unit(benchmark::kMillisecond)->MinTime(0.5);
