#include "command/BenchCommand.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "command/ValueText.h"
#include "load/IsolatedRuns.h"
#include "rtl/Exceptions.h"
#include "timing/MachineCheck.h"
#include "timing/Tsc.h"

namespace {

// Stops RunBench between repetitions.
class ECancelled : public Exception {
 public:
  ECancelled() : Exception("Cancelled") {}
};

// The warning policy: what may make these figures untrustworthy, in the order they are told.
std::vector<std::string> BenchWarnings(const TBenchReport& report) {
  TMachineSources sources;
  sources.Hypervisor = DetectHypervisor();
  std::vector<std::string> warnings = MachineWarnings(sources);
  if (!TscIsInvariant()) warnings.push_back("the TSC is not invariant: ticks may not measure time");
  for (auto& w : SpreadWarnings(report)) warnings.push_back(std::move(w));
  for (auto& w : SlowStateWarnings(report)) warnings.push_back(std::move(w));
  // Also marked in the table ("DEPENDS") and the JSON, warned of or not.
  for (auto& w : PlacementWarnings(report)) warnings.push_back(std::move(w));
  return warnings;
}

}  // namespace

bool TBenchRecord::AnyFailed() const {
  return std::any_of(Report.Results.begin(), Report.Results.end(),
                     [](const TBenchResult& r) { return !r.Failure.empty(); });
}

std::vector<TBenchKernel> SelectBenchKernels(const std::vector<std::string>& labels) {
  const std::vector<TBenchKernel> known = CatalogueBenchKernels();
  if (labels.empty() || (labels.size() == 1 && labels[0] == "all")) return known;
  std::vector<TBenchKernel> kernels;
  for (const auto& label : labels) {
    if (label == "all") throw EArgumentError("\"all\" cannot be combined with labels");
    auto found = std::find_if(known.begin(), known.end(), [&](const TBenchKernel& k) { return k.Label == label; });
    if (found == known.end()) throw EArgumentError("unknown kernel \"" + label + "\" (see list)");
    kernels.push_back(*found);
  }
  return kernels;
}

std::vector<long double> ParseBenchValues(std::string_view option, const std::string& text,
                                          const std::vector<TBenchKernel>& kernels) {
  std::vector<long double> values;
  for (const TValueItem& item : ValueList(option, text)) {
    for (const TBenchKernel& kernel : kernels) CheckValueForKernel(option, item, kernel.ValueWidth, kernel.Label);
    values.push_back(item.Value);
  }
  return values;
}

TBenchRecord RunBenchCommand(const TBenchRequest& request, TCommandObserver& observer) {
  TBenchRecord record;
  record.Cpu = request.Cpu ? *request.Cpu : CurrentCpu();
  if (!PinToCpu(record.Cpu))
    throw EArgumentError("cannot run on CPU " + std::to_string(record.Cpu) + ": " + std::strerror(errno));
  TBenchSettings settings = request.Settings;
  settings.Progress = [&](int rep, int of) {
    if (observer.CancelRequested.load()) throw ECancelled();
    observer.StepStarted("repetition " + std::to_string(rep + 1) + "/" + std::to_string(of));
  };
  const double ticksPerNs = CalibrateTscTicksPerNs();
  try {
    // The built-in kernels interleaved here, then each loaded kernel in a child of its own.
    record.Report = RunBenchIsolatingLoaded(request.Kernels, settings, ticksPerNs);
  } catch (const ECancelled&) {
    record.Cancelled = true;
    return record;
  }
  record.Report.Settings.Progress = nullptr;
  if (request.Warnings) record.Warnings = BenchWarnings(record.Report);
  for (const std::string& w : record.Warnings) observer.Warning(w);
  return record;
}
