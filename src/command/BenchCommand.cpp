// SPDX-License-Identifier: MIT
#include "command/BenchCommand.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command/RunnerClient.h"
#include "command/Suggest.h"
#include "command/ValueText.h"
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
  for (const std::string& w : report.CpuWarnings) warnings.push_back(w);
  if (!report.Undecided.empty()) {
    char text[120];
    std::snprintf(text, sizeof text, "not decided to \u00b1%.2f cycles within %.0f s: ", DecidedCycles,
                  report.Settings.MaxSeconds);
    std::string list;
    for (const std::string& u : report.Undecided) list += (list.empty() ? "" : ", ") + u;
    warnings.push_back(text + list);
  }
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
    if (found == known.end()) {
      std::vector<std::string> names;
      for (const TBenchKernel& k : known) names.push_back(k.Label);
      const auto nearest = NearestLabel(label, names);
      throw EArgumentError("unknown kernel \"" + label + "\" (" + (nearest ? "did you mean " + *nearest + "? " : "") +
                           "see list)");
    }
    kernels.push_back(*found);
  }
  return kernels;
}

std::vector<long double> ParseBenchValues(const std::string& text) {
  std::vector<long double> values;
  for (const TValueItem& item : ReadValueList("Values", text)) {
    CheckValueForKernel("Values", item, TPrecision::Extended, "a kernel");
    values.push_back(item.Value);
  }
  return values;
}

TBenchRecord RunBenchCommand(const TBenchRequest& request, TCommandObserver& observer) {
  TBenchRecord record;
  TBenchSettings settings = request.Settings;
  // The timing thread surveys the CPUs it may use and moves to the fastest (or stays on --cpu);
  // its own mask comes back at the end, so that a window's thread is not left pinned.
  const std::vector<int> allowed = AllowedCpus();
  struct TRestore {
    const std::vector<int>& Cpus;
    ~TRestore() { AllowCpus(Cpus); }
  } restore{allowed};
  if (!settings.Placement) {
    TCpuPlacement placement;
    placement.Cpus = allowed;
    placement.Fixed = request.Cpu;
    settings.Placement = placement;
  } else if (request.Cpu) {
    settings.Placement->Fixed = request.Cpu;
  }
  settings.Progress = [&](int rep, int of) {
    if (observer.CancelRequested.load()) throw ECancelled();
    observer.StepStarted("repetition " + std::to_string(rep + 1) + (of > 0 ? "/" + std::to_string(of) : ""));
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
  record.Cpu = record.Report.RepetitionCpus.empty() ? CurrentCpu() : record.Report.RepetitionCpus.front();
  if (request.Warnings) record.Warnings = BenchWarnings(record.Report);
  for (const std::string& w : record.Warnings) observer.Warning(w);
  return record;
}
