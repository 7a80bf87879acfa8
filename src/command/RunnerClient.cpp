// SPDX-License-Identifier: MIT
#include "command/RunnerClient.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <memory>

#include "kernels/PrecisionTraits.h"
#include "load/NameIndex.h"
#include "load/TrialPage.h"
#include "rtl/ControlWord.h"
#include "rtl/Settings.h"

double IsolationTimeoutSeconds = DefaultIsolationTimeout;

namespace {

// Every kernel AddLoadedKernels added, each with a distinct, never-called address as its stand-in
// in the catalogue and the slots, which compare addresses. A deque: the kernels never move, so
// the index can view their labels.
struct TLoadedKernels {
  struct TStandIns {
    std::unique_ptr<unsigned char[]> Bytes;  // one a kernel
    std::size_t Count = 0;
    std::size_t First = 0;  // the index in Kernels of the kernel of Bytes[0]
  };
  std::deque<TLoadedKernel> Kernels;
  std::vector<TStandIns> Blocks;                           // one an AddLoadedKernels
  TNameIndex ByLabel;                                      // the last kernel of each label

  const TLoadedKernel* ByStandIn(const void* address) const {
    const auto* byte = static_cast<const unsigned char*>(address);
    for (const TStandIns& block : Blocks) {
      // Compared as integers: addresses of unrelated arrays have no order in C++.
      const auto at = reinterpret_cast<std::uintptr_t>(byte), start = reinterpret_cast<std::uintptr_t>(block.Bytes.get());
      if (at >= start && at - start < block.Count) return &Kernels[block.First + (at - start)];
    }
    return nullptr;
  }
  const void* StandInOf(std::size_t index) const {
    for (const TStandIns& block : Blocks)
      if (index >= block.First && index - block.First < block.Count) return &block.Bytes[index - block.First];
    return nullptr;
  }
};
TLoadedKernels& Loaded() {
  static TLoadedKernels kernels;
  return kernels;
}

const void* SlotAddress(TPrecision precision) {
  return VisitPrecision(precision, [](auto traits) { return reinterpret_cast<const void*>(decltype(traits)::Slot()); });
}

const TLoadedKernel& KernelNamed(const std::string& label) {
  const TLoadedKernel* kernel = LoadedKernelNamed(label);
  if (!kernel) throw Exception("No loaded kernel is named " + label);
  return *kernel;
}

runner::TRequest Request(const char* command, const TLoadedKernel& kernel, nlohmann::json arguments = {}) {
  runner::TRequest r;
  r.Command = command;
  r.Label = kernel.Label;
  r.File = kernel.File();
  r.Precision = kernel.Precision;
  r.ControlWord = RTLGetControlWord();
  r.DefaultControlWord = RTLDefaultControlWord;
  r.PrecisionItem = StartupPrecisionItem;
  r.RoundingItem = StartupRoundingItem;
  r.Arguments = arguments.is_null() ? nlohmann::json::object() : std::move(arguments);
  return r;
}

// The classes the fault bridge gives the unit's exceptions.
bool IsX87FaultClass(const std::string& name) {
  for (const char* fault : {"EInvalidOp", "EZeroDivide", "EOverflow", "EUnderflow", "EInexactResult", "EMathError"})
    if (name == fault) return true;
  return false;
}

// Runs the request and reads its result with read(json) (a *FromJson of RunnerProtocol.h). A
// result that does not read is a malformed answer; an exception of an unknown class too.
template <typename TRead>
TRunOutcome Run(const runner::TRequest& request, const TLoadedKernel& kernel, TRead read,
                const std::function<void(const TTrialPage&)>& watch = {}) {
  TRunOutcome outcome = RunInRunner(request, kernel, IsolationTimeoutSeconds, watch);
  // A loaded kernel's x87 fault (its register stack overflowing, say) is its result, as a crash or
  // a thrown exception is: a Failed line naming the fault, and the run goes on.
  if (outcome.End == TRunEnd::Raised && IsX87FaultClass(outcome.RaisedClass)) {
    outcome.End = TRunEnd::Thrown;
    outcome.Cause = "faulted: " + outcome.RaisedMessage;
  }
  try {
    if (outcome.End == TRunEnd::Finished) read(outcome.Result);
    if (outcome.End == TRunEnd::Raised) {
      try {
        runner::RaiseByClass(outcome.RaisedClass, outcome.RaisedMessage);
      } catch (const runner::EMalformedAnswer&) {
        throw;
      } catch (const Exception&) {
        // A known class: raised again by the caller.
      }
    }
  } catch (const runner::EMalformedAnswer& e) {
    return MalformedOutcome(outcome, e.Message());
  }
  return outcome;
}

// Raises what a Raised outcome carries and EKernelCrashed for any end without a result.
void Finished(const TRunOutcome& outcome) {
  if (outcome.End == TRunEnd::Raised) runner::RaiseByClass(outcome.RaisedClass, outcome.RaisedMessage);
  if (outcome.End != TRunEnd::Finished) throw EKernelCrashed(outcome);
}

}  // namespace

void AddLoadedKernels(const TKernelLibraries& libraries) {
  TLoadedKernels& loaded = Loaded();
  loaded.ByLabel.Reserve(loaded.ByLabel.Size() + libraries.Kernels().size());
  TLoadedKernels::TStandIns block;
  block.Bytes = std::make_unique<unsigned char[]>(libraries.Kernels().size() + 1);
  block.First = loaded.Kernels.size();
  for (const TLoadedKernel& k : libraries.Kernels()) {
    // A kernel added before keeps its stand-in, so a slot holding it still names it.
    const std::optional<std::size_t> known = loaded.ByLabel.Find(k.Label);
    const void* standIn =
        known && loaded.Kernels[*known].Source == k.Source ? loaded.StandInOf(*known) : nullptr;
    if (!standIn) {
      standIn = &block.Bytes[block.Count++];
      loaded.Kernels.push_back(k);
      loaded.ByLabel.Assign(loaded.Kernels.back().Label, loaded.Kernels.size() - 1);
    }
    VisitPrecision(k.Precision, [&](auto traits) {
      using F = typename decltype(traits)::TFunction;
      AddFloorKernel(k.Label, reinterpret_cast<F>(const_cast<void*>(standIn)), true);
    });
  }
  loaded.Blocks.push_back(std::move(block));
}

const TLoadedKernel* LoadedKernelNamed(const std::string& label) {
  const std::optional<std::size_t> at = Loaded().ByLabel.Find(label);
  return at ? &Loaded().Kernels[*at] : nullptr;
}

void OpenLoadedFilesInRunner(const TKernelLibraries& libraries) {
  constexpr double OpenTimeLimit = 10;  // seconds: a file's initialisers are quick or broken
  std::vector<const TLoadedKernel*> firsts;
  for (const TLoadedKernel& k : libraries.Kernels())
    if (firsts.empty() || firsts.back()->Source != k.Source) firsts.push_back(&k);
  for (const TLoadedKernel* first : firsts) {
    const TRunOutcome outcome = RunInRunner(Request(runner::command::Open, *first), *first,
                                            std::min(IsolationTimeoutSeconds, OpenTimeLimit));
    switch (outcome.End) {
      case TRunEnd::Finished: break;
      case TRunEnd::Raised: {
        // The dynamic loader's message names the file already: once is enough.
        const std::string prefix = first->File() + ": ";
        throw ELoadError(outcome.RaisedMessage.starts_with(prefix) ? outcome.RaisedMessage
                                                                   : prefix + outcome.RaisedMessage);
      }
      default: throw ELoadError(first->File() + ": cannot be opened: " + outcome.Cause);
    }
  }
}

const TLoadedKernel* SlotLoadedKernel(TPrecision precision) {
  return Loaded().ByStandIn(SlotAddress(precision));
}

bool SlotHoldsLoadedKernel(TPrecision precision) { return SlotLoadedKernel(precision) != nullptr; }

TVerdict ValidateSlotKernel(TPrecision precision, TControlWordCheckHost& host, int pauseMilliseconds,
                            TStepObserver* observer) {
  const TLoadedKernel* kernel = SlotLoadedKernel(precision);
  if (!kernel) return ValidateKernel(precision, host, pauseMilliseconds, observer);
  runner::TRequest request = Request(runner::command::Validate, *kernel);
  request.PrecisionItem = host.ItemIndex(TSettingsGroup::Precision);
  request.RoundingItem = host.ItemIndex(TSettingsGroup::Rounding);
  TVerdict verdict;
  // The runner's step and sweep passes, told here as a built-in kernel's validation tells them.
  std::string_view shownStep;
  const auto watch = [&](const TTrialPage& page) {
    const std::string_view step = TrialStepName(page);
    if (observer && !step.empty() && step != shownStep) observer->StepStarted(shownStep = step);
    SweepPassesDone.store(std::max<std::int64_t>(0, page.Passes), std::memory_order_relaxed);
  };
  const TRunOutcome outcome = Run(
      request, *kernel, [&](const nlohmann::json& result) { verdict = runner::VerdictFromJson(result); }, watch);
  if (outcome.End == TRunEnd::Raised) runner::RaiseByClass(outcome.RaisedClass, outcome.RaisedMessage);
  if (outcome.End == TRunEnd::Finished) return verdict;
  TVerdict failed;
  failed.Passed = false;
  failed.FailedStep = TrialStepName(outcome.Trial);
  failed.Crash = outcome.Cause;
  failed.ValueTried = TrialValueText(outcome.Trial);
  return failed;
}

TBenchmarkResult BenchmarkSlotKernel(TPrecision precision, double* cpuShare) {
  const TLoadedKernel* kernel = SlotLoadedKernel(precision);
  if (!kernel) return BenchmarkFloor(precision);
  TBenchmarkResult result{};
  double share = 1;
  Finished(Run(Request(runner::command::Score, *kernel), *kernel,
               [&](const nlohmann::json& j) { result = runner::ScoreFromJson(j, share); }));
  if (cpuShare) *cpuShare = share;
  return result;
}

namespace {

// The argument at the kernel's width, rounded as the control word says; behind a call so that a
// fault of the narrowing store surfaces where it can unwind.
template <typename T>
[[gnu::noinline]] std::int64_t CallSlot(long double x, std::int64_t (*&slot)(T)) {
  return slot(static_cast<T>(x));
}

}  // namespace

std::int64_t FloorSlotKernel(TPrecision precision, long double x) {
  const TLoadedKernel* kernel = SlotLoadedKernel(precision);
  if (!kernel) {
    return VisitPrecision(precision, [x](auto traits) {
      return CallSlot<typename decltype(traits)::TValue>(x, decltype(traits)::Slot());
    });
  }
  std::int64_t result = 0;
  Finished(Run(Request(runner::command::Floor, *kernel, runner::FloorArguments(x)), *kernel,
               [&](const nlohmann::json& j) { result = runner::FloorFromJson(j); }));
  return result;
}

trace::TRawTrace TraceLoadedKernel(const TLoadedKernel& kernel, long double x, std::uint16_t controlWord,
                                   std::uint64_t maxSteps) {
  trace::TRawTrace raw;
  Finished(Run(Request(runner::command::Trace, kernel, runner::TraceArguments(x, controlWord, maxSteps)), kernel,
               [&](const nlohmann::json& j) {
                 try {
                   raw = trace::RawTraceFromJson(j, maxSteps);
                 } catch (const nlohmann::json::exception& e) {
                   throw runner::EMalformedAnswer(std::string("a trace that is not one: ") + e.what());
                 } catch (const Exception& e) {
                   throw runner::EMalformedAnswer(e.Message());
                 }
               }));
  return raw;
}

std::int64_t FloorSlotKernel(long double x) { return FloorSlotKernel(TPrecision::Extended, x); }

namespace {

// With a baseline, the runner times it too, interleaved with the kernel, so that the two are
// compared repetition by repetition in one process.
TBenchResult BenchLoadedKernel(const TBenchKernel& benchKernel, const std::optional<TBenchKernel>& baseline,
                               const TBenchSettings& settings, double ticksPerNs) {
  TBenchResult result{benchKernel, {}, {}, {}};
  const TLoadedKernel& kernel = KernelNamed(benchKernel.Label);
  // A loaded baseline is in the runner only when it comes from the same file.
  std::optional<TBenchKernel> beside;
  if (baseline && baseline->Label != benchKernel.Label) {
    const TLoadedKernel* other = LoadedKernelNamed(baseline->Label);
    if (!other || other->Source == kernel.Source) beside = baseline;
  }
  const TRunOutcome outcome =
      Run(Request(runner::command::Bench, kernel, runner::BenchArguments(benchKernel, beside, settings, ticksPerNs)),
          kernel, [&](const nlohmann::json& j) { runner::BenchFromJson(j, settings, result); });
  if (outcome.End == TRunEnd::Raised) runner::RaiseByClass(outcome.RaisedClass, outcome.RaisedMessage);
  if (outcome.End != TRunEnd::Finished) {
    result = {benchKernel, {}, {}, {}};
    const std::optional<std::string> valueTried = TrialValueText(outcome.Trial);
    result.Failure = outcome.Cause + (valueTried ? " (value being tried: " + *valueTried + ")" : "");
    return result;
  }
  for (TBenchFigure* f : {&result.Throughput, &result.Latency}) {
    if (!beside) f->VsBaseline.reset();
    if (f->VsBaseline) f->VsBaseline->Baseline = beside->Label;
  }
  return result;
}

}  // namespace

TBenchReport RunBenchIsolatingLoaded(const std::vector<TBenchKernel>& kernels, const TBenchSettings& settings,
                                     double ticksPerNs) {
  const auto fromFile = [](const TBenchKernel& k) { return k.Loaded && LoadedKernelNamed(k.Label); };
  std::vector<TBenchKernel> here;
  for (const TBenchKernel& k : kernels)
    if (!fromFile(k)) here.push_back(k);
  // The empty kernel of a loaded kernel's width is shown even when no kernel here uses it.
  for (const TBenchKernel& k : kernels) {
    const auto sameWidth = [&](const TBenchKernel& h) { return h.LoopWidth == k.LoopWidth; };
    if (fromFile(k) && std::none_of(here.begin(), here.end(), sameWidth)) here.push_back(EmptyBenchKernel(k.LoopWidth));
  }
  const auto started = std::chrono::steady_clock::now();
  TBenchReport measured = RunBench(here, settings, ticksPerNs);

  TBenchSettings quiet = settings;
  quiet.Progress = nullptr;
  // Repetitions until decided: the time left shared between the children still to run.
  int children = static_cast<int>(std::count_if(kernels.begin(), kernels.end(), fromFile));
  auto budget = [&] {
    TBenchSettings s = quiet;
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    s.MaxSeconds = std::max(0.0, settings.MaxSeconds - spent) / std::max(children--, 1);
    return s;
  };
  std::optional<TBenchKernel> baseline;
  for (const TBenchKernel& k : kernels)
    if (k.Label == settings.Baseline) baseline = k;
  // A loaded baseline is timed first, alone: one that crashes or hangs is no baseline for the others.
  std::optional<TBenchResult> loadedBaseline;
  if (baseline && fromFile(*baseline)) {
    loadedBaseline = BenchLoadedKernel(*baseline, std::nullopt, budget(), ticksPerNs);
    if (!loadedBaseline->Failure.empty()) baseline.reset();
  }
  TBenchReport report = measured;  // the run's clock and probes
  report.Results.clear();
  // The empty kernels first, in width order, then the kernels as given.
  for (TPrecision width : AllPrecisions)
    for (const TBenchResult& r : measured.Results)
      if (r.Kernel.Empty && r.Kernel.LoopWidth == width) {
        report.Results.push_back(r);
        break;
      }
  auto next = measured.Results.begin();
  for (const TBenchKernel& k : kernels) {
    if (fromFile(k)) {
      if (loadedBaseline && k.Label == loadedBaseline->Kernel.Label)
        report.Results.push_back(*loadedBaseline);
      else
        report.Results.push_back(BenchLoadedKernel(k, baseline, budget(), ticksPerNs));
      continue;
    }
    next = std::find_if(next, measured.Results.end(), [](const TBenchResult& r) { return !r.Kernel.Empty; });
    report.Results.push_back(*next++);
  }
  report.Baseline = baseline ? baseline->Label : std::string();
  JudgeSlowAcrossProcesses(report);
  if (settings.AutoRepetitions) report.Undecided = UndecidedFigures(report);
  report.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return report;
}

void LoadKernelFiles(TKernelLibraries& libraries, const std::vector<std::string>& files, double timeoutSeconds) {
  for (const std::string& file : files) libraries.Load(file);
  IsolationTimeoutSeconds = timeoutSeconds;
  OpenLoadedFilesInRunner(libraries);
  AddLoadedKernels(libraries);
}

verify::TKernelResult VerifyLoadedKernel(const verify::TVerifyKernel& verifyKernel,
                                         const verify::TVerifyOptions& options) {
  const std::string& label = verifyKernel.Label;
  const TLoadedKernel& kernel = KernelNamed(label);
  verify::TKernelResult result;
  // The runner's setting and values done, told as the engine tells them for a built-in kernel.
  const std::uint64_t total = verify::PlannedValues({verifyKernel}, options);
  std::optional<verify::TSetting> shownSetting;
  std::uint64_t shownDone = ~std::uint64_t{0};
  const auto watch = [&](const TTrialPage& page) {
    const std::optional<verify::TSetting> setting = TrialSetting(page);
    if (setting && setting != shownSetting &&
        std::find(options.Settings.begin(), options.Settings.end(), *setting) != options.Settings.end()) {
      shownSetting = setting;
      if (options.Begin) options.Begin(verifyKernel, *setting);
    }
    const std::uint64_t done = std::min<std::uint64_t>(page.Done, total);
    if (shownSetting && done != shownDone && options.Progress) options.Progress(shownDone = done, total);
  };
  Finished(Run(
      Request(runner::command::Verify, kernel, runner::VerifyArguments(options)), kernel,
      [&](const nlohmann::json& j) { result = runner::VerifyFromJson(j, label, kernel.Precision, options); }, watch));
  return result;
}
