// SPDX-License-Identifier: MIT
#include "command/CheckCommand.h"

#include <algorithm>
#include <cstdio>

#include "command/BenchCommand.h"

namespace {

// Verify's observer for the check: the steps reach the check's observer, the lines and crashes
// stay in the record, which makes rows of them.
class TQuietVerify : public TVerifyObserver {
 public:
  // The outer observer is held by reference, so it has to outlive this object. RunCheckCommand
  // keeps both wrappers as locals within the call that was handed the observer.
  explicit TQuietVerify(TCommandObserver& outer) : FOuter(outer) {}
  void ItemStarted(TPrecision precision, std::string_view label) override { FOuter.ItemStarted(precision, label); }
  void StepStarted(std::string_view step) override { FOuter.StepStarted(step); }
  void AppendLine(const std::string&) override {}
  void KernelCrashed(TPrecision, std::string_view, const EKernelCrashed&) override {}

 private:
  TCommandObserver& FOuter;
};

// The same filter for the timing: steps and warnings go through, lines are dropped because
// RunCheckCommand sends one line per kernel itself at the end.
class TQuietBench : public TCommandObserver {
 public:
  explicit TQuietBench(TCommandObserver& outer) : FOuter(outer) {}
  // The prefix tells the timing's steps from verify's: "repetition 2/3" arrives as "timing,
  // repetition 2/3".
  void StepStarted(std::string_view step) override { FOuter.StepStarted("timing, " + std::string(step)); }
  void AppendLine(const std::string&) override {}
  void Warning(const std::string& text) override { FOuter.Warning(text); }

 private:
  TCommandObserver& FOuter;
};

// Only a crash needs its line built here; for any other outcome the line verify made is used as it
// is.
std::string Line(const TVerifiedKernel& v) {
  if (!v.Crash.empty())
    return v.Label + "\tFailed: " + v.Crash + (v.ValueTried ? " (value being tried: " + *v.ValueTried + ")" : "");
  return v.Line;
}

std::string Cycles(double cycles) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", cycles);
  return text;
}

}  // namespace

// Only verification counts: a kernel that passed but could not be timed leaves this false.
bool TCheckRecord::AnyFailed() const {
  return std::any_of(Kernels.begin(), Kernels.end(), [](const TCheckedKernel& k) { return k.Failed(); });
}

TCheckRecord RunCheckCommand(const TCheckRequest& request, TCommandObserver& observer) {
  if (request.Kernels.empty()) throw EArgumentError("no kernel to check");
  TCheckRecord record;
  record.Request = request;

  TVerifyRequest verify;
  verify.Kernels = request.Kernels;
  verify.Samples = request.Samples;
  verify.Seed = request.Seed;
  verify.Threads = request.Threads;
  verify.SingleSweep = false;
  TQuietVerify verifyObserver(observer);
  const TVerifyRecord verified = RunVerifyCommand(verify, verifyObserver);
  // The request may say 0 threads; the record keeps the number verify reports having used.
  record.Request.Threads = verified.Request.Threads;

  std::vector<std::string> passed;
  for (const TVerifiedKernel& v : verified.Kernels) {
    TCheckedKernel& k = record.Kernels.emplace_back();
    k.Verified = v;
    k.Line = Line(v);
    if (!v.Failed()) passed.push_back(v.Label);
  }

  // The guard matters beyond saving time: SelectBenchKernels takes an empty list to mean the whole
  // catalogue, so without it a check in which every kernel failed would time them all. When it is
  // skipped, Cpu stays -1.
  if (!passed.empty()) {
    TBenchRequest bench;
    bench.Kernels = SelectBenchKernels(passed);
    bench.Settings.Repetitions = request.Repetitions;
    bench.Cpu = request.Cpu;
    bench.Warnings = false;  // few repetitions: their spread is no news; a slow run is marked in the table
    TQuietBench benchObserver(observer);
    // Rows are filled only after RunBenchCommand has returned, so an exception from it finds no
    // row half timed.
    try {
      const TBenchRecord timed = RunBenchCommand(bench, benchObserver);
      record.Cpu = timed.Cpu;
      record.Warnings = timed.Warnings;
      for (TCheckedKernel& k : record.Kernels) {
        const auto r = std::find_if(timed.Report.Results.begin(), timed.Report.Results.end(),
                                    [&](const TBenchResult& b) { return !b.Kernel.Empty && b.Kernel.Label == k.Verified.Label; });
        // Kernels that failed verification were never handed to bench, so they have no result here
        // and keep neither a timing nor a note.
        if (r == timed.Report.Results.end()) continue;
        if (!r->Failure.empty()) {
          k.TimingFailure = r->Failure;
          continue;
        }
        TCheckTiming t;
        t.LatencyCycles = r->Latency.CyclesSummary.Median;
        t.ThroughputCycles = r->Throughput.CyclesSummary.Median;
        t.NetLatencyCycles = r->Latency.NetCyclesSummary.Median;
        t.NetThroughputCycles = r->Throughput.NetCyclesSummary.Median;
        // Judged on the latency repetitions alone, and all of them must be slow: two slow out of
        // three leaves it false. The empty test is needed because 0 == 0 would otherwise mark a
        // kernel with no repetitions.
        t.Slow = r->Latency.SlowCount() == static_cast<int>(r->Latency.Slow.size()) && !r->Latency.Slow.empty();
        k.Timing = t;
      }
    } catch (const Exception& e) {
      // The verdicts stand; the timing's error is each passed kernel's note.
      for (TCheckedKernel& k : record.Kernels)
        if (!k.Failed()) k.TimingFailure = e.what();
    }
  }
  // Sent after the timing, in the order of the request. A timing failure does not change the line,
  // only the table.
  for (const TCheckedKernel& k : record.Kernels) observer.AppendLine(k.Line);
  return record;
}

std::vector<std::string> CheckTable(const TCheckRecord& record) {
  // The length of the heading "kernel", the least the first column can be; longer labels widen it.
  std::size_t width = 6;
  for (const TCheckedKernel& k : record.Kernels) width = std::max(width, k.Verified.Label.size());
  const auto row = [&](const std::string& label, const std::string& verdict, const std::string& latency,
                       const std::string& throughput) {
    char text[512];
    // Labels and verdicts are aligned left, figures right. The mark is part of the figure's text,
    // so "12.3*" fills five of the seven places and its digits sit one place further left than
    // those of "12.3".
    std::snprintf(text, sizeof text, "%-*s  %-7s  %7s  %10s", static_cast<int>(width), label.c_str(),
                  verdict.c_str(), latency.c_str(), throughput.c_str());
    std::string line = text;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
  };
  std::vector<std::string> lines = {row("kernel", "verdict", "latency", "throughput")};
  for (const TCheckedKernel& k : record.Kernels) {
    const TVerifiedKernel& v = k.Verified;
    if (k.Timing) {
      const std::string mark = k.Timing->Slow ? "*" : "";
      lines.push_back(row(v.Label, "Passed", Cycles(k.Timing->LatencyCycles) + mark,
                          Cycles(k.Timing->ThroughputCycles) + mark));
    } else {
      // A kernel that passed but has no timing still reads "Passed", with dashes for the figures.
      lines.push_back(row(v.Label, k.Failed() ? "Failed" : "Passed", "-", "-"));
    }
    // At most one note per kernel, the crash before a failing value, and the timing's error only
    // when verification left nothing to tell.
    if (!v.Crash.empty()) {
      lines.push_back("  " + v.Crash + (v.ValueTried ? " (value being tried: " + *v.ValueTried + ")" : ""));
    } else if (const verify::TFailure* f = v.Result.FirstFailure()) {
      lines.push_back("  first failing value: " + verify::DescribeFailure(v.Precision, *f));
    } else if (!k.TimingFailure.empty()) {
      lines.push_back("  not timed: " + k.TimingFailure);
    }
  }
  // The legend for the star is added only if some row carries one.
  lines.push_back("latency and throughput in core cycles per call, the median of " +
                  std::to_string(record.Request.Repetitions) + " repetitions" +
                  (std::any_of(record.Kernels.begin(), record.Kernels.end(),
                               [](const TCheckedKernel& k) { return k.Timing && k.Timing->Slow; })
                       ? " (*: taken while the machine ran slow)"
                       : ""));
  return lines;
}
