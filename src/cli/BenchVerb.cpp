// SPDX-License-Identifier: MIT
// bench [LABEL... | all]: per-call throughput and latency of kernels in core cycles and ns, net
// of an empty kernel, over shuffled repetitions and several placements of the timing loop. Its files
// are its own (--json in Google Benchmark's schema), so it takes none of the common options.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

#include "cli/Cli.h"
#include "cli/OptionValues.h"
#include "command/ValueText.h"
#include "cli/Progress.h"
#include "command/BenchCommand.h"
#include "command/CostMapCommand.h"
#include "command/Machine.h"
#include "rtl/Exceptions.h"
#include "cli/SaveFile.h"
#include "output/BenchOutput.h"
#include "output/CostMapOutput.h"

namespace cli {

namespace {

// "-1000000.5 -1000 ... 1000000.5": the default values as --help names them.
std::string DefaultValuesText() {
  std::string text;
  for (long double v : DefaultBenchValues()) {
    char number[64];
    std::snprintf(number, sizeof number, "%.17Lg", v);
    text += (text.empty() ? "" : " ") + std::string(number);
  }
  return text;
}

struct TBenchVerbOptions {
  std::vector<std::string> Labels;  // empty or "all": the catalogue and the three references
  std::string Repetitions;          // a number, or "auto"; empty: auto for two labels or more or --json, else 10
  std::string Cpu = "auto";         // a CPU, or "auto": survey and move to the fastest
  double MaxSeconds = DefaultMaxSeconds;
  std::string Values;               // numbers separated by spaces or ';' (or ','); empty: the default set
  std::uint64_t Seed = TBenchSettings{}.Seed;
  std::uint64_t Calls = 0;          // 0: the engine's default
  std::string Baseline;             // empty: the first of two or more labels
  std::string Json, Csv, Chart;
  bool NoWarnings = false;
  bool Quiet = false;
  bool Wide = false;  // every column of the table
  bool Map = false;   // the cost map instead of the table

  CLI::App* Add(CLI::App& app, TCommonOptions& common);
};

CLI::App* TBenchVerbOptions::Add(CLI::App& app, TCommonOptions& common) {
  CLI::App* bench = app.add_subcommand(
      "bench", "per-call throughput and latency of kernels in ns and TSC ticks, net of an empty kernel (no label: all)");
  bench->add_option("labels", Labels, "kernel labels (catalogue, reference, or from --load), or \"all\" (default)");
  // A number, or "auto".
  auto orAuto = [](std::uint64_t lo, std::uint64_t hi, const char* what) {
    return CLI::Validator(
        [lo, hi](std::string& text) { return text == "auto" ? std::string() : WholeNumberProblem(text, lo, hi); },
        std::string(what));
  };
  bench->add_option("--repetitions", Repetitions,
                    "repetitions, kernels interleaved in shuffled order; \"auto\": from 10 until every figure's 95 % "
                    "interval is within 0.25 cycles either side, or --max-time ends (default: auto for two labels or "
                    "more, or with --json; else 10)")
      ->type_name("N|auto")
      ->check(orAuto(1, 100000, "from 1 to 100000, or auto"));
  bench->add_option("--max-time", MaxSeconds, "with --repetitions auto: the time budget in seconds")
      ->type_name("SECONDS")
      ->capture_default_str()
      ->check(SecondsCheck(86400));
  bench->add_option("--cpu", Cpu,
                    "pin to this CPU, or \"auto\": probe every CPU this process may use, time on the fastest and move "
                    "after a repetition taken in a slow state")
      ->type_name("N|auto")
      ->capture_default_str()
      ->check(orAuto(0, CPU_SETSIZE - 1, "a CPU number, or auto"));
  bench->add_option("--values", Values,
                    "arguments, read as X is and separated by spaces or ';' (or ',' where the decimal separator is "
                    "'.'); each must floor to a 64-bit integer at the width of every kernel timed (default: " +
                        DefaultValuesText() + ")")
      ->check(ValueListCheck());
  bench->add_option("--seed", Seed, "seed of the shuffled order")
      ->check(WholeNumberCheck(0, UINT64_MAX))
      ->capture_default_str();
  bench->add_option("--calls", Calls, "calls per sample (default " + std::to_string(TBenchSettings{}.Calls) + ")")
      ->check(WholeNumberCheck(1, 1 << 26));
  bench->add_option("--baseline", Baseline,
                    "compare every kernel with this one, paired by repetition (default: the first of two or more "
                    "labels)")
      ->type_name("LABEL");
  bench->add_option("--json", Json, "write Google Benchmark JSON to FILE ('-': stdout, in place of the table)")
      ->check(OutputFileCheck());
  bench->add_option("--csv", Csv, "write every repetition as CSV to FILE ('-': stdout, in place of the table)")
      ->check(OutputFileCheck());
  bench->add_option("--chart", Chart, "write an SVG bar chart of the medians to FILE ('-': stdout, in place of the "
                                      "table)")
      ->check(OutputFileCheck());
  bench->add_flag("--no-warnings", NoWarnings, "do not warn about an unstable machine (also: FLOORBENCH_NO_WARNINGS=1)");
  bench->add_flag("--quiet,-q", Quiet, "no progress line on stderr");
  bench->add_flag("--map", Map,
                  "time latency and throughput over a grid of inputs (sign x binade x integer, near integer, half, "
                  "fraction) instead of the values; --json, --csv and --chart write the map (a row per cell, an SVG "
                  "heat map)");
  bench->add_flag("--wide", Wide, "every column of the table (ticks, net ticks, min, max), labels in line");
  // The same files and time limit as the other verbs take; their kernels are timed in a child.
  bench->add_option("--load", common.LoadFiles,
                    "add the kernels (Floor<Extended|Double|Single><Tag>) of the shared object FILE to the "
                    "catalogue; repeatable. Each loaded kernel is timed in a child process, where a crash or "
                    "a time-out is a failed result")
      ->type_name("FILE")
      ->allow_extra_args(false)
      ->take_all();
  bench->add_option("--timeout", common.TimeoutSeconds, "time limit of each child run of a loaded kernel, in seconds")
      ->type_name("SECONDS")
      ->capture_default_str()
      ->check(SecondsCheck(MaxTimeoutSeconds));
  bench->set_version_flag("--version", app.version());
  return bench;
}

bool WarningsSilenced(const TBenchVerbOptions& options) {
  const char* env = std::getenv("FLOORBENCH_NO_WARNINGS");
  return options.NoWarnings || (env && *env && std::strcmp(env, "0") != 0);
}

// --cpu N, checked against the affinity mask; nothing for "auto".
std::optional<int> FixedCpu(const TBenchVerbOptions& options) {
  if (options.Cpu == "auto") return std::nullopt;
  const int cpu = static_cast<int>(WholeNumber("--cpu", options.Cpu, 0, CPU_SETSIZE - 1));
  if (!CpuAllowed(cpu))
    throw EUsageError("--cpu: CPU " + std::to_string(cpu) + " is not one this process may run on (" +
                      AllowedCpusText() + ")");
  return cpu;
}

TBenchRequest RequestOf(const TBenchVerbOptions& options) {
  TBenchRequest request;
  const std::vector<std::string> labels = WithoutRepeats(options.Labels);  // a label given twice is timed once
  request.Kernels = SelectBenchKernels(labels);
  if (!options.Values.empty()) request.Settings.Values = ReadBenchValues("--values", options.Values, request.Kernels);
  request.Cpu = FixedCpu(options);
  // What is compared (two kernels in one run, a document for compare) goes on until decided.
  const bool automatic = options.Repetitions.empty() ? labels.size() >= 2 || !options.Json.empty()
                                                     : options.Repetitions == "auto";
  request.Settings.AutoRepetitions = automatic;
  request.Settings.MaxSeconds = options.MaxSeconds;
  if (!automatic) request.Settings.Repetitions = static_cast<int>(WholeNumber("--repetitions", options.Repetitions.empty() ? "10" : options.Repetitions, 1, 100000));
  request.Settings.Seed = options.Seed;
  if (options.Calls) request.Settings.Calls = options.Calls;
  request.Warnings = !WarningsSilenced(options);
  // bench A B C: B and C against A, or against --baseline, paired by repetition.
  request.Settings.Baseline = !options.Baseline.empty()       ? options.Baseline
                              : labels.size() >= 2         ? labels.front()
                                                           : std::string();
  if (!options.Baseline.empty() &&
      std::none_of(request.Kernels.begin(), request.Kernels.end(),
                   [&](const TBenchKernel& k) { return k.Label == options.Baseline; }))
    throw EArgumentError("--baseline " + options.Baseline + " is not among the kernels timed");
  return request;
}

// The repetition on stderr while it is a terminal; the warnings come with the record.
class TBenchProgress final : public TCommandObserver {
 public:
  TBenchProgress(bool shown, std::ostream& err) : FShown(shown), FErr(err) {}
  void StepStarted(std::string_view step) override {
    if (!FShown) return;
    FErr << std::flush;
    TProgress::WriteLine("bench: " + std::string(step));
    TProgress::Shown = true;  // so that a Ctrl-C clears the line
  }
  void AppendLine(const std::string&) override {}

 private:
  bool FShown;
  std::ostream& FErr;
};

// bench --map's progress line, "kernel 2 of 5", and the placement's warnings as they come.
class TMapProgress final : public TCommandObserver {
 public:
  TMapProgress(bool shown, std::ostream& err) : FShown(shown), FErr(err) {}
  void Progressed(std::size_t done, std::size_t total) override {
    if (!FShown) return;
    FErr << std::flush;
    TProgress::WriteLine("bench --map: kernel " + std::to_string(done + 1) + " of " + std::to_string(total));
    TProgress::Shown = true;
  }
  void Warning(const std::string& text) override { FErr << "floorbench-cli: warning: " << text << "\n"; }
  void AppendLine(const std::string&) override {}

 private:
  bool FShown;
  std::ostream& FErr;
};

// The bytes of an output: '-' is standard output.
void SaveOutput(const std::string& file, const std::string& bytes) {
  if (file != "-") {
    SaveFile(file, bytes);
    return;
  }
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw EOutOfResources("Cannot write to standard output");
}

// How many of the outputs go to standard output, in place of the table (at most one).
int OutputsToStdout(const TBenchVerbOptions& options) {
  return (options.Json == "-") + (options.Csv == "-") + (options.Chart == "-");
}

// The files, each written whole or not at all; a Ctrl-C waits until they are in place.
void WriteBenchFiles(const TBenchVerbOptions& options, const TBenchRecord& record, const std::vector<std::string>& warnings) {
  TBenchContext context = CurrentBenchContext("floorbench-cli bench", record.Cpu);
  context.Warnings = warnings;
  const TMachine machine = DescribeMachine();
  context.CpuModel = machine.CpuModel;
  context.ProgramVersion = machine.ProgramVersion;
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigprocmask(SIG_BLOCK, &interrupt, nullptr);
  try {
    if (!options.Json.empty()) SaveOutput(options.Json, BenchJson(record.Report, context).dump(2) + "\n");
    if (!options.Csv.empty()) SaveOutput(options.Csv, BenchCsv(record.Report));
    if (!options.Chart.empty()) SaveOutput(options.Chart, BenchSvg(record.Report));
  } catch (...) {
    sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);
    throw;
  }
  sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);
}

// Errors raise: Main reports them and exits with ExitError. Ctrl-C is Main's: it ends the
// program at once, except while the files are put in place.
// bench --map: the cost map of the kernels on the pinned CPU; a summary line per kernel and the
// cells that cost more than twice its median.
int RunCostMapVerb(const TBenchVerbOptions& options, std::ostream& out, std::ostream& err) {
  TCostMapRequest request;
  request.Kernels = SelectBenchKernels(WithoutRepeats(options.Labels));
  // The map starts on the quiet core (or the CPU given) and stays there.
  request.Cpu = FixedCpu(options);
  request.Settings.Seed = options.Seed;
  if (options.Calls) request.Settings.Calls = options.Calls;
  TMapProgress progress(!options.Quiet && isatty(STDERR_FILENO), err);
  const TCostMapRecord record = RunCostMapCommand(request, progress);
  const TCostMap& map = record.Map;
  if (TProgress::Shown.exchange(false)) TProgress::WriteClear();
  if (OutputsToStdout(options) == 0) {
    out << "Cost map on CPU " << record.Cpu << ", cycles per call\n";
    for (const std::string& line : CostMapSummary(map)) out << line << "\n";
    for (const std::string& line : CostMapOutliers(map)) out << line << "\n";
    out << std::flush;
    if (!out) throw EOutOfResources("Cannot write to standard output");
  }
  if (!options.Json.empty()) SaveOutput(options.Json, CostMapJson(map));
  if (!options.Csv.empty()) SaveOutput(options.Csv, CostMapCsv(map));
  if (!options.Chart.empty()) SaveOutput(options.Chart, CostMapSvg(map));
  return ExitPassed;
}

int RunBench(const TBenchVerbOptions& options, std::ostream& out, std::ostream& err) {
  if (OutputsToStdout(options) > 1)
    throw EUsageError("only one of --json, --csv and --chart can write to standard output ('-')");
  if (options.Map) return RunCostMapVerb(options, out, err);
  TBenchProgress progress(!options.Quiet && isatty(STDERR_FILENO), err);
  const TBenchRecord record = RunBenchCommand(RequestOf(options), progress);
  if (TProgress::Shown.exchange(false)) TProgress::WriteClear();
  for (const TBenchResult& r : record.Report.Results)
    if (!r.Failure.empty()) err << "floorbench-cli: " << r.Kernel.Label << ": " << r.Failure << "\n";
  for (const auto& w : record.Warnings) err << "floorbench-cli: warning: " << w << "\n";
  err << std::flush;

  if (OutputsToStdout(options) == 0) {  // an output written to stdout takes the table's place
    out << FormatBenchHeader(record.Report, record.Cpu) << FormatBenchTable(record.Report, options.Wide) << std::flush;
    if (!out) throw EOutOfResources("Cannot write to standard output");
  }
  WriteBenchFiles(options, record, record.Warnings);
  return record.AnyFailed() ? ExitFailed : ExitPassed;  // a loaded kernel that crashed or timed out
}

}  // namespace

void RegisterBenchVerb(TCli& cli) {
  auto options = std::make_shared<TBenchVerbOptions>();
  CLI::App* command = options->Add(cli.App, cli.Options);
  cli.Verbs.push_back({command, [options](TSession&) { return RunBench(*options, std::cout, std::cerr); }, false});
}

}  // namespace cli
