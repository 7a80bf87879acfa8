/*
 * Turns the bench options into one timing run and reports it as a table, warnings and optional
 * JSON, CSV and SVG files. AddBenchCommand binds the command line to a TBenchOptions, which
 * RunBenchCommand then reads. Kernel selection, value parsing and CPU pinning come first, so a bad
 * request ends with status 2 before anything is timed. During the run, the SIGINT handler and the
 * progress callback share one flag: the handler sets it, and the callback turns it into an
 * exception that unwinds to the status code.
 */
#include "cli/BenchCommand.h"

#include <dlfcn.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "command/Machine.h"
#include "rtl/Exceptions.h"
#include "rtl/SafeSave.h"
#include "timing/BenchOutput.h"
#include "timing/BenchRun.h"
#include "timing/MachineCheck.h"
#include "timing/Tsc.h"

namespace {

// Atomic because the signal handler writes it while the progress callback reads it in ordinary
// code.
std::atomic<bool> Interrupted{false};

// Not derived from std::exception, so the general error handler in RunBenchCommand cannot take an
// interrupt for a failure with status 2.
struct TInterrupt {};

// Does nothing but set the flag: throwing or printing from a signal handler would not be safe.
extern "C" void OnInterrupt(int) { Interrupted = true; }

class TUsageError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The start position 0 lets rfind match only at the front, so the rest of the string is not
// searched.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Only the prefix counts: "FloorDoubleXyz" gives Double, and a label with none of the three
// prefixes gives no width and so cannot be loaded.
std::optional<TPrecision> WidthOfLabel(const std::string& label) {
  if (StartsWith(label, "FloorExtended")) return TPrecision::Extended;
  if (StartsWith(label, "FloorDouble")) return TPrecision::Double;
  if (StartsWith(label, "FloorSingle")) return TPrecision::Single;
  return std::nullopt;
}

// Labels not in the catalogue are looked up in the --load files and added to the catalogue as
// loaded kernels, the width taken from the label's prefix.
std::vector<TBenchKernel> SelectKernels(const TBenchOptions& options) {
  std::vector<void*> libraries;
  for (const auto& path : options.Load) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw TUsageError(std::string("cannot load ") + path + ": " + dlerror());
    libraries.push_back(handle);  // stays loaded for the run
  }
  // An empty list and the single word "all" mean the same. The files were opened above, so a bad
  // --load path fails even here.
  const bool all = options.Labels.empty() || (options.Labels.size() == 1 && options.Labels[0] == "all");
  if (all) return CatalogueBenchKernels();
  for (const auto& label : options.Labels) {
    if (label == "all") throw TUsageError("\"all\" cannot be combined with labels");
    // A label already in the catalogue wins over a symbol of the same name in a loaded file.
    if (FindKernel(label)) continue;
    const auto width = WidthOfLabel(label);
    void* symbol = nullptr;
    // Files are searched in the order given, and the first one that has the symbol supplies the
    // kernel.
    for (void* handle : libraries)
      if (!symbol) symbol = dlsym(handle, label.c_str());
    if (!width || !symbol) continue;  // reported as unknown below
    // The cast cannot check the function's real signature, so the exported symbol must take the
    // argument type that its label's prefix names.
    switch (*width) {
      case TPrecision::Extended: AddFloorKernel(label, reinterpret_cast<TFloorExtendedFunction>(symbol), true); break;
      case TPrecision::Double: AddFloorKernel(label, reinterpret_cast<TFloorDoubleFunction>(symbol), true); break;
      case TPrecision::Single: AddFloorKernel(label, reinterpret_cast<TFloorSingleFunction>(symbol), true); break;
    }
  }
  // Read only after the loop above, so that the kernels just added are found too.
  const std::vector<TBenchKernel> known = CatalogueBenchKernels();
  std::vector<TBenchKernel> kernels;
  for (const auto& label : options.Labels) {
    auto found = std::find_if(known.begin(), known.end(), [&](const TBenchKernel& k) { return k.Label == label; });
    if (found == known.end())
      throw TUsageError("unknown kernel \"" + label + "\"" +
                        (options.Load.empty() ? "" : " (not built in, not in the loaded files)"));
    // Keeps the order of the command line; a label given twice is selected twice.
    kernels.push_back(*found);
  }
  return kernels;
}

// Unset, empty and "0" leave the warnings on; any other value, even "no", silences them.
bool WarningsSilenced(const TBenchOptions& options) {
  const char* env = std::getenv("FLOORBENCH_NO_WARNINGS");
  return options.NoWarnings || (env && *env && std::strcmp(env, "0") != 0);
}

}  // namespace

// Splits by hand and converts each item whole: "1e3, -2.5" gives 1000 and -2.5, while "12x" is
// refused because strtold stops before the x.
std::vector<long double> ParseBenchValues(const std::string& text) {
  std::vector<long double> values;
  std::size_t i = 0;
  auto separator = [](char c) { return c == ',' || std::isspace(static_cast<unsigned char>(c)); };
  while (i < text.size()) {
    while (i < text.size() && separator(text[i])) ++i;
    // Trailing separators end the text here instead of producing an empty item.
    if (i == text.size()) break;
    std::size_t j = i;
    while (j < text.size() && !separator(text[j])) ++j;
    const std::string item = text.substr(i, j - i);
    char* end = nullptr;
    errno = 0;
    const long double v = std::strtold(item.c_str(), &end);
    // An overflowing number such as 1e5000 comes back from strtold as infinity, so the finite test
    // catches it without errno.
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

CLI::App* AddBenchCommand(CLI::App& app, TBenchOptions& o) {
  CLI::App* bench = app.add_subcommand(
      "bench", "Per-call throughput and latency of kernels in ns and TSC ticks, net of an empty kernel");
  bench->add_option("labels", o.Labels, "Kernel labels (built-in, reference, or from --load), or \"all\" (default)");
  bench->add_option("--repetitions", o.Repetitions, "Repetitions, kernels interleaved in shuffled order")
      ->check(CLI::Range(1, 100000))
      ->capture_default_str();
  bench->add_option("--cpu", o.Cpu, "Pin to this CPU (default: the CPU the command starts on)");
  bench->add_option("--values", o.Values,
                    "Arguments, separated by commas or spaces (default: -1000000.5 -1000 -2.5 -2 -1.5 -1 "
                    "-0.5 -0 0 0.5 1 1.5 2 2.5 1000 1000000.5)");
  bench->add_option("--seed", o.Seed, "Seed of the shuffled order")->capture_default_str();
  bench->add_option("--calls", o.Calls, "Calls per sample (default 4096)")->check(CLI::Range(1, 1 << 26));
  bench->add_option("--json", o.Json, "Write Google Benchmark JSON to FILE");
  bench->add_option("--csv", o.Csv, "Write every repetition as CSV to FILE");
  bench->add_option("--chart", o.Chart, "Write an SVG bar chart of the medians to FILE");
  // Each --load takes exactly one file, so labels after it are still read as labels; repeated
  // options add up instead of replacing each other.
  bench->add_option("--load", o.Load, "Shared object with kernels named by their labels (repeatable)")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  bench->add_flag("--no-warnings", o.NoWarnings,
                  "Do not warn about an unstable machine (also: FLOORBENCH_NO_WARNINGS=1)");
  return bench;
}

int RunBenchCommand(const TBenchOptions& options, std::ostream& out, std::ostream& err) {
  std::vector<TBenchKernel> kernels;
  TBenchSettings settings;
  int cpu = -1;
  // Runs before the signal handler is installed, so the early return has nothing to restore.
  try {
    kernels = SelectKernels(options);
    if (!options.Values.empty()) settings.Values = ParseBenchValues(options.Values);
    cpu = options.Cpu ? *options.Cpu : CurrentCpu();
    if (!PinToCpu(cpu)) throw TUsageError("cannot run on CPU " + std::to_string(cpu) + ": " + std::strerror(errno));
  } catch (const std::exception& e) {
    err << "floorbench-cli bench: " << e.what() << "\n";
    return 2;
  }
  settings.Repetitions = options.Repetitions;
  settings.Seed = options.Seed;
  // 0 can only mean that --calls was not given, since the option accepts 1 and up.
  if (options.Calls) settings.Calls = options.Calls;

  // Clears an interrupt left by an earlier run in the same process, which would otherwise stop
  // this one at its first progress call.
  Interrupted = false;
  struct sigaction action {}, previous{};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previous);
  const bool progress = isatty(STDERR_FILENO);
  // An interrupt takes effect at the next call of this function, not at once. It captures locals
  // by reference, so settings must not be used after this function returns. rep counts from 0: rep
  // 0 of 10 prints "1/10".
  settings.Progress = [&](int rep, int of) {
    if (Interrupted) throw TInterrupt{};
    if (progress) err << "\rbench: repetition " << rep + 1 << "/" << of << std::flush;
  };

  int status = 0;
  try {
    // Comes after the pinning, so the tick rate is measured on the CPU that runs the kernels.
    const double ticksPerNs = CalibrateTscTicksPerNs();
    TBenchReport report = RunBench(kernels, settings, ticksPerNs);
    // Erases the progress line, so that warnings and the table start on a clean one.
    if (progress) err << "\r\033[K" << std::flush;

    std::vector<std::string> warnings;
    if (!WarningsSilenced(options)) {
      TMachineSources sources;
      sources.Hypervisor = DetectHypervisor();
      warnings = MachineWarnings(sources);
      if (!TscIsInvariant()) warnings.push_back("the TSC is not invariant: ticks may not measure time");
      for (auto& w : SpreadWarnings(report)) warnings.push_back(std::move(w));
      // Also marked in the table ("DEPENDS") and the JSON, silenced or not.
      for (auto& w : PlacementWarnings(report)) warnings.push_back(std::move(w));
    }
    for (const auto& w : warnings) err << "warning: " << w << "\n";

    out << FormatBenchHeader(report, cpu) << FormatBenchTable(report) << std::flush;
    TBenchContext context = CurrentBenchContext("floorbench-cli bench", cpu);
    context.Warnings = warnings;
    const TMachine machine = DescribeMachine();
    context.CpuModel = machine.CpuModel;
    context.ProgramVersion = machine.ProgramVersion;
    // The table is already flushed, so a failed save still leaves it printed, along with files
    // saved before, though the status becomes 2.
    if (!options.Json.empty()) RTLSaveFile(options.Json, BenchJson(report, context).dump(2) + "\n");
    if (!options.Csv.empty()) RTLSaveFile(options.Csv, BenchCsv(report));
    if (!options.Chart.empty()) RTLSaveFile(options.Chart, BenchSvg(report));
  } catch (const TInterrupt&) {
    // The leading newline steps off the unfinished progress line.
    err << "\nfloorbench-cli bench: interrupted\n";
    status = 130;
  } catch (const Exception& e) {
    err << "floorbench-cli bench: " << e.Message() << "\n";
    status = 2;
  } catch (const std::exception& e) {
    err << "floorbench-cli bench: " << e.what() << "\n";
    status = 2;
  }
  // Reached after success and after each handled error alike, so the caller gets its own SIGINT
  // handling back.
  sigaction(SIGINT, &previous, nullptr);
  return status;
}
