// bench [LABEL... | all]: per-call throughput and latency of kernels in ns and TSC ticks, net of
// an empty kernel, over shuffled repetitions and several placements of the timing loop. Its files
// are its own (--json in Google Benchmark's schema), so it takes none of the common options.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "benchmark/LoopCalibration.h"
#include "cli/Cli.h"
#include "cli/Progress.h"
#include "cli/SaveFile.h"
#include "command/Machine.h"
#include "load/IsolatedRuns.h"
#include "rtl/Exceptions.h"
#include "timing/BenchOutput.h"
#include "timing/BenchRun.h"
#include "timing/MachineCheck.h"
#include "timing/Tsc.h"

namespace cli {

namespace {

struct TBenchOptions {
  std::vector<std::string> Labels;  // empty or "all": the catalogue and the three references
  int Repetitions = 10;
  std::optional<int> Cpu;           // default: the CPU the command starts on
  std::string Values;               // numbers separated by commas or spaces; empty: the default set
  std::uint64_t Seed = 1;
  std::uint64_t Calls = 0;          // 0: the engine's default
  std::string Json, Csv, Chart;
  bool NoWarnings = false;
  bool Quiet = false;
  bool Wide = false;  // every column of the table
};

class TUsageError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The catalogue's kernels by label; files given with --load have joined it before the verb runs.
std::vector<TBenchKernel> SelectKernels(const TBenchOptions& options) {
  const std::vector<TBenchKernel> known = CatalogueBenchKernels();
  const bool all = options.Labels.empty() || (options.Labels.size() == 1 && options.Labels[0] == "all");
  if (all) return known;
  std::vector<TBenchKernel> kernels;
  for (const auto& label : options.Labels) {
    if (label == "all") throw TUsageError("\"all\" cannot be combined with labels");
    auto found = std::find_if(known.begin(), known.end(), [&](const TBenchKernel& k) { return k.Label == label; });
    if (found == known.end()) throw TUsageError("unknown kernel \"" + label + "\" (see list)");
    kernels.push_back(*found);
  }
  return kernels;
}

bool WarningsSilenced(const TBenchOptions& options) {
  const char* env = std::getenv("FLOORBENCH_NO_WARNINGS");
  return options.NoWarnings || (env && *env && std::strcmp(env, "0") != 0);
}

// "--values" text: numbers separated by commas and/or white space, each finite with
// -2^63 <= x < 2^63 (a floor outside the signed 64-bit range faults in every kernel).
std::vector<long double> ParseBenchValues(const std::string& text) {
  std::vector<long double> values;
  std::size_t i = 0;
  auto separator = [](char c) { return c == ',' || std::isspace(static_cast<unsigned char>(c)); };
  while (i < text.size()) {
    while (i < text.size() && separator(text[i])) ++i;
    if (i == text.size()) break;
    std::size_t j = i;
    while (j < text.size() && !separator(text[j])) ++j;
    const std::string item = text.substr(i, j - i);
    char* end = nullptr;
    errno = 0;
    const long double v = std::strtold(item.c_str(), &end);
    if (end != item.c_str() + item.size() || !std::isfinite(v))
      throw std::invalid_argument("not a finite number: \"" + item + "\"");
    // A floor outside the signed 64-bit range is an invalid operation in every kernel.
    if (!(v >= -0x1p63L && v < 0x1p63L))
      throw std::invalid_argument("outside -2^63 <= x < 2^63: \"" + item + "\"");
    values.push_back(v);
    i = j;
  }
  if (values.empty()) throw std::invalid_argument("no values given");
  return values;
}

CLI::App* AddBenchCommand(CLI::App& app, TBenchOptions& o, TCommonOptions& common) {
  CLI::App* bench = app.add_subcommand(
      "bench", "per-call throughput and latency of kernels in ns and TSC ticks, net of an empty kernel (no label: all)");
  bench->add_option("labels", o.Labels, "kernel labels (catalogue, reference, or from --load), or \"all\" (default)");
  bench->add_option("--repetitions", o.Repetitions, "repetitions, kernels interleaved in shuffled order")
      ->check(CLI::Range(1, 100000))
      ->capture_default_str();
  bench->add_option("--cpu", o.Cpu, "pin to this CPU (default: the CPU the command starts on)");
  bench->add_option("--values", o.Values,
                    "arguments, separated by commas or spaces (default: -1000000.5 -1000 -2.5 -2 -1.5 -1 "
                    "-0.5 -0 0 0.5 1 1.5 2 2.5 1000 1000000.5)");
  bench->add_option("--seed", o.Seed, "seed of the shuffled order")->capture_default_str();
  bench->add_option("--calls", o.Calls, "calls per sample (default 4096)")->check(CLI::Range(1, 1 << 26));
  bench->add_option("--json", o.Json, "write Google Benchmark JSON to FILE");
  bench->add_option("--csv", o.Csv, "write every repetition as CSV to FILE");
  bench->add_option("--chart", o.Chart, "write an SVG bar chart of the medians to FILE");
  bench->add_flag("--no-warnings", o.NoWarnings,
                  "do not warn about an unstable machine (also: FLOORBENCH_NO_WARNINGS=1)");
  bench->add_flag("--quiet,-q", o.Quiet, "no progress line on stderr");
  bench->add_flag("--wide", o.Wide, "every column of the table (ticks, net ticks, min, max), labels in line");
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
      ->check(CLI::PositiveNumber);
  return bench;
}

// Errors raise: Main reports them and exits with ExitError. Ctrl-C is Main's: it ends the
// program at once, except while the files are put in place.
int RunBench(const TBenchOptions& options, std::ostream& out, std::ostream& err) {
  TBenchSettings settings;
  const std::vector<TBenchKernel> kernels = SelectKernels(options);
  if (!options.Values.empty()) settings.Values = ParseBenchValues(options.Values);
  const int cpu = options.Cpu ? *options.Cpu : CurrentCpu();
  if (!PinToCpu(cpu)) throw TUsageError("cannot run on CPU " + std::to_string(cpu) + ": " + std::strerror(errno));
  settings.Repetitions = options.Repetitions;
  settings.Seed = options.Seed;
  if (options.Calls) settings.Calls = options.Calls;
  const bool progress = !options.Quiet && isatty(STDERR_FILENO);
  settings.Progress = [&](int rep, int of) {
    if (!progress) return;
    err << std::flush;
    TProgress::WriteLine("bench: repetition " + std::to_string(rep + 1) + "/" + std::to_string(of));
    TProgress::Shown = true;  // so that a Ctrl-C clears the line
  };

  const double ticksPerNs = CalibrateTscTicksPerNs();
  // About a millisecond: the layout calibration, whose own slowness no comparison against it shows.
  const TLoopVerdict calibration = JudgeCalibration(MeasureCalibration(), ticksPerNs);
  // The built-in kernels interleaved here, then each loaded kernel in a child of its own.
  const TBenchReport report = RunBenchIsolatingLoaded(kernels, settings, ticksPerNs);
  if (TProgress::Shown.exchange(false)) TProgress::WriteClear();
  bool anyFailed = false;
  for (const TBenchResult& r : report.Results)
    if (!r.Failure.empty()) {
      err << "floorbench-cli: " << r.Kernel.Label << ": " << r.Failure << "\n";
      anyFailed = true;
    }

  std::vector<std::string> warnings;
  if (!WarningsSilenced(options)) {
    TMachineSources sources;
    sources.Hypervisor = DetectHypervisor();
    warnings = MachineWarnings(sources);
    if (!TscIsInvariant()) warnings.push_back("the TSC is not invariant: ticks may not measure time");
    for (auto& w : SpreadWarnings(report)) warnings.push_back(std::move(w));
    if (calibration.Slow) warnings.push_back(SlowCalibrationWarning(calibration));
    // Also marked in the table ("DEPENDS") and the JSON, silenced or not.
    for (auto& w : PlacementWarnings(report)) warnings.push_back(std::move(w));
  }
  for (const auto& w : warnings) err << "warning: " << w << "\n";
  err << std::flush;

  out << FormatBenchHeader(report, cpu) << FormatBenchTable(report, options.Wide) << std::flush;
  if (!out) throw EOutOfResources("Cannot write to standard output");
  TBenchContext context = CurrentBenchContext("floorbench-cli bench", cpu);
  context.Warnings = warnings;
  context.CalibrationNs = calibration.NanosecondsPerPass;
  context.CalibrationExpectedNs = calibration.ExpectedNanoseconds;
  const TMachine machine = DescribeMachine();
  context.CpuModel = machine.CpuModel;
  context.ProgramVersion = machine.ProgramVersion;
  sigset_t interrupt;  // a Ctrl-C waits until the files are in place
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigprocmask(SIG_BLOCK, &interrupt, nullptr);
  try {
    if (!options.Json.empty()) SaveFile(options.Json, BenchJson(report, context).dump(2) + "\n");
    if (!options.Csv.empty()) SaveFile(options.Csv, BenchCsv(report));
    if (!options.Chart.empty()) SaveFile(options.Chart, BenchSvg(report));
  } catch (...) {
    sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);
    throw;
  }
  sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);
  return anyFailed ? ExitFailed : ExitPassed;  // a loaded kernel that crashed or timed out
}

}  // namespace

void RegisterBenchVerb(TCli& cli) {
  static TBenchOptions options;
  CLI::App* command = AddBenchCommand(cli.App, options, cli.Options);
  cli.Verbs.push_back({command, [](TSession&) { return RunBench(options, std::cout, std::cerr); }, false});
}

}  // namespace cli
