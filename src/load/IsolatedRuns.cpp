/*
 * Runs work on a loaded kernel through RunIsolated, while the slot functions and the bench run
 * built-in kernels in this process. In the child a lambda packs its result into a byte string; the
 * parent rebuilds the result from that payload, or turns a bad outcome into an exception, a failed
 * verdict or a failure text. LoadKernelFiles has to come first: it fills the catalogue and the
 * address set by which the slot functions choose their path, and sets the time limit of the
 * isolated runs. The writers and readers of bytes come in pairs that must handle the same fields
 * in the same order and types, because the bytes carry no tags.
 */
#include "load/IsolatedRuns.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>

#include "rtl/ControlWord.h"
#include "validation/Validation.h"

// Holds the default until LoadKernelFiles overwrites it; each isolated run reads it when it
// starts.
double IsolationTimeoutSeconds = DefaultIsolationTimeout;

namespace {

// Kernels are remembered by address because a slot holds only a function pointer, with no label or
// flag to ask. The set is built on the first call, so it does not depend on the initialization
// order of other source files.
std::set<void*>& LoadedAddresses() {
  static std::set<void*> addresses;
  return addresses;
}

// Reads the slot as it is now and drops the function type, so that all three widths can be looked
// up in one set.
void* SlotAddress(TPrecision precision) {
  switch (precision) {
    case TPrecision::Extended: return reinterpret_cast<void*>(FloorExtendedFunction);
    case TPrecision::Double: return reinterpret_cast<void*>(FloorDoubleFunction);
    case TPrecision::Single: return reinterpret_cast<void*>(FloorSingleFunction);
  }
  // Reached only by a value that is none of the three enumerators.
  return nullptr;
}

// The settings groups as the child's control-word check sees them: the host's selection, and
// selecting an item loads its field as the window's handlers do.
class TChildSettings final : public TControlWordCheckHost {
 public:
  // Copies the host's selections and counts once; after this the host is not consulted, and
  // changes stay in this object.
  explicit TChildSettings(const TControlWordCheckHost& host)
      : FIndex{host.ItemIndex(TSettingsGroup::Precision), host.ItemIndex(TSettingsGroup::Rounding)},
        FCount{host.ItemCount(TSettingsGroup::Precision), host.ItemCount(TSettingsGroup::Rounding)} {}

  int ItemIndex(TSettingsGroup group) const override { return FIndex[Slot(group)]; }
  int ItemCount(TSettingsGroup group) const override { return FCount[Slot(group)]; }
  void SetItemIndex(TSettingsGroup group, int index) override {
    // Selecting the item already selected leaves the control word alone, even if its field has
    // since been changed elsewhere.
    if (FIndex[Slot(group)] == index) return;
    FIndex[Slot(group)] = index;
    if (group == TSettingsGroup::Precision) {
      // The item index cannot serve as the field value here: x87 encodes 24, 53 and 64 bits as 0,
      // 2 and 3, with 1 reserved.
      static constexpr std::uint8_t PrecisionOfItem[] = {x87::Precision24, x87::Precision53, x87::Precision64};
      // An index outside 0 to 2, such as -1, is still stored as the selection but leaves the
      // precision field as it was.
      if (index >= 0 && index < 3) RTLSetPrecisionMode(PrecisionOfItem[index]);
    } else {
      // Rounding items, unlike precision items, are the field's own codes, so their order must
      // match the x87 values. An index out of range loads round-to-nearest.
      const bool known = index >= x87::RoundNearest && index <= x87::RoundTruncate;
      RTLSetRoundMode(known ? static_cast<std::uint8_t>(index) : x87::RoundNearest);
    }
  }
  void Repaint() override {}
  void ShowResult(std::int64_t) override {}

 private:
  static int Slot(TSettingsGroup group) { return group == TSettingsGroup::Precision ? 0 : 1; }
  int FIndex[2];
  int FCount[2];
};

// Passes on only a finished run. Raised has to be tested first, or the second test would report an
// exception from the child as a crashed kernel.
TIsolatedOutcome Finished(TIsolatedOutcome outcome) {
  if (outcome.End == TIsolatedEnd::Raised) RaiseAgain(outcome);
  if (outcome.End != TIsolatedEnd::Finished) throw EKernelCrashed(outcome);
  return outcome;
}

}  // namespace

// Casts each untyped address to the function type of its declared precision; nothing here can
// check that the two agree. Call it once per set of libraries, since each call goes through all
// their kernels again.
void AddLoadedKernels(const TKernelLibraries& libraries) {
  for (const TLoadedKernel& k : libraries.Kernels()) {
    switch (k.Precision) {
      case TPrecision::Extended: AddFloorKernel(k.Label, reinterpret_cast<TFloorExtendedFunction>(k.Address), true); break;
      case TPrecision::Double: AddFloorKernel(k.Label, reinterpret_cast<TFloorDoubleFunction>(k.Address), true); break;
      case TPrecision::Single: AddFloorKernel(k.Label, reinterpret_cast<TFloorSingleFunction>(k.Address), true); break;
    }
    // This is the same address the catalogue entry gets, so the kernel is recognized once that
    // pointer is in a slot.
    LoadedAddresses().insert(k.Address);
  }
}

// Answers for the slot's content at the moment of the call, so the kernel must be selected before
// any of the slot functions below is called.
bool SlotHoldsLoadedKernel(TPrecision precision) { return LoadedAddresses().count(SlotAddress(precision)) != 0; }

namespace {

// The verdict as bytes for the trip from the child; step names go as their index in the steps.
constexpr std::string_view StepNames[] = {step::Geometric, step::Linear, step::SweepWord, step::ControlWord};

// Appends the object's raw bytes, without type or padding between values. Use it only for plain
// values: a string or vector would send its internal pointers instead of its content.
template <typename T>
void Put(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}
// Reads the next value and moves the offset past it. The offset never passes the end, so the
// subtraction cannot wrap: with 10 bytes and the offset at 8, a 4-byte int finds 2 left and
// throws.
template <typename T>
void Get(const std::string& in, std::size_t& at, T& value) {
  if (in.size() - at < sizeof value) throw Exception("A child process sent a broken result");
  // The offset need not be aligned for T, so the bytes are copied rather than read through a cast
  // pointer.
  std::memcpy(&value, in.data() + at, sizeof value);
  at += sizeof value;
}
// Writes a presence flag, and the value only when there is one, so the length varies and the
// reader must test the flag.
template <typename T>
void PutOptional(std::string& out, const std::optional<T>& value) {
  Put(out, value.has_value());
  if (value) Put(out, *value);
}
// An absent value leaves the target untouched, so callers pass one that is still empty.
template <typename T>
void GetOptional(const std::string& in, std::size_t& at, std::optional<T>& value) {
  bool present = false;
  Get(in, at, present);
  if (present) {
    T v{};
    Get(in, at, v);
    value = v;
  }
}
// A name outside the table becomes -1, which StepName turns back into an empty view. A new step
// has to be added to StepNames, or its name is lost on the trip.
int StepIndex(std::string_view name) {
  for (int i = 0; i < static_cast<int>(std::size(StepNames)); ++i)
    if (StepNames[i] == name) return i;
  return -1;
}
// The view refers to the step constants and not to the payload, so a rebuilt verdict may outlive
// the bytes it came from.
std::string_view StepName(int index) {
  return index >= 0 && index < static_cast<int>(std::size(StepNames)) ? StepNames[index] : std::string_view{};
}

// Crash and ValueTried are not sent: a child that gets as far as writing a verdict has neither,
// and ValidateSlotKernel fills them from the outcome.
std::string VerdictBytes(const TVerdict& verdict) {
  std::string out;
  Put(out, verdict.Passed);
  Put(out, StepIndex(verdict.FailedStep));
  Put(out, verdict.Steps.size());
  for (const TStepRecord& s : verdict.Steps) {
    Put(out, StepIndex(s.Name));
    Put(out, s.Passed);
    Put(out, s.Seconds);
  }
  PutOptional(out, verdict.FailingValue);
  PutOptional(out, verdict.WordExpected);
  PutOptional(out, verdict.WordSeen);
  PutOptional(out, verdict.Combination);
  return out;
}

// Mirrors VerdictBytes field by field; a change to one needs the same change in the other.
TVerdict VerdictFromBytes(const std::string& in) {
  TVerdict verdict;
  std::size_t at = 0;
  int failed = -1;
  std::size_t steps = 0;
  Get(in, at, verdict.Passed);
  Get(in, at, failed);
  verdict.FailedStep = StepName(failed);
  Get(in, at, steps);
  // The count comes from the payload and is not checked beforehand; one that is too large ends in
  // Get's exception when the bytes run out.
  for (std::size_t i = 0; i < steps; ++i) {
    int name = -1;
    TStepRecord record{};
    Get(in, at, name);
    Get(in, at, record.Passed);
    Get(in, at, record.Seconds);
    record.Name = StepName(name);
    verdict.Steps.push_back(record);
  }
  GetOptional(in, at, verdict.FailingValue);
  GetOptional(in, at, verdict.WordExpected);
  GetOptional(in, at, verdict.WordSeen);
  GetOptional(in, at, verdict.Combination);
  return verdict;
}

}  // namespace

// The pause and the observer matter only on the built-in path.
TVerdict ValidateSlotKernel(TPrecision precision, TControlWordCheckHost& host, int pauseMilliseconds,
                            TStepObserver* observer) {
  if (!SlotHoldsLoadedKernel(precision)) return ValidateKernel(precision, host, pauseMilliseconds, observer);
  // Made before the child starts, so the child begins with the host's present selection.
  TChildSettings settings(host);
  const TIsolatedOutcome outcome = RunIsolated(
      [&] {
        // Recording has to start before the first kernel call, so that a crash can be reported
        // with the value being tried.
        RecordTrials(precision);
        // Nobody watches the child's settings step, so it does not pause for them.
        return VerdictBytes(ValidateKernel(precision, settings, 0, nullptr));
      },
      IsolationTimeoutSeconds);
  if (outcome.End == TIsolatedEnd::Raised) RaiseAgain(outcome);
  if (outcome.End == TIsolatedEnd::Finished) return VerdictFromBytes(outcome.Payload);
  // Only a crash or a time-out gets here. The verdict has no step records, since those gathered in
  // the child are lost with it.
  TVerdict verdict;
  verdict.Passed = false;
  verdict.Crash = outcome.Cause;
  verdict.ValueTried = outcome.ValueTried;
  return verdict;
}

TBenchmarkResult BenchmarkSlotKernel(TPrecision precision) {
  if (!SlotHoldsLoadedKernel(precision)) return BenchmarkFloor(precision);
  const TIsolatedOutcome outcome = Finished(RunIsolated(
      [&] {
        // No recorder here: its store per call would be timed with the kernel.
        const TBenchmarkResult result = BenchmarkFloor(precision);
        // The result crosses as one block of raw bytes, so TBenchmarkResult must hold plain values
        // and nothing that points into the child's memory.
        return std::string(reinterpret_cast<const char*>(&result), sizeof result);
      },
      IsolationTimeoutSeconds));
  TBenchmarkResult result{};
  // The size must match exactly before the copy, which would otherwise read past a short payload.
  if (outcome.Payload.size() != sizeof result) throw Exception("The benchmark's child sent no result");
  std::memcpy(&result, outcome.Payload.data(), sizeof result);
  return result;
}

// With a loaded kernel only the returned integer comes back. Anything else the callable changes,
// such as a captured variable, changes in the child and is lost.
std::int64_t CallSlotKernel(TPrecision precision, const std::function<std::int64_t()>& call) {
  if (!SlotHoldsLoadedKernel(precision)) return call();
  const TIsolatedOutcome outcome = Finished(RunIsolated(
      [&] {
        RecordTrials(precision);
        const std::int64_t result = call();
        return std::string(reinterpret_cast<const char*>(&result), sizeof result);
      },
      IsolationTimeoutSeconds));
  std::int64_t result = 0;
  if (outcome.Payload.size() != sizeof result) throw Exception("The kernel's child sent no result");
  std::memcpy(&result, outcome.Payload.data(), sizeof result);
  return result;
}

// The lambda reads the slot when it runs, which in the child is after RecordTrials, rather than
// fixing the pointer beforehand.
std::int64_t FloorSlotKernel(long double x) {
  return CallSlotKernel(TPrecision::Extended, [x] { return FloorExtendedFunction(x); });
}

namespace {

// A figure as bytes for the trip from the bench's child; the summaries are made again here.
void PutSeries(std::string& out, const std::vector<double>& series) {
  Put(out, series.size());
  out.append(reinterpret_cast<const char*>(series.data()), series.size() * sizeof(double));
}
// Dividing the bytes left, instead of multiplying the count, avoids overflow. With 20 bytes left
// two doubles fit, so a count of 3 throws before resize allocates anything.
void GetSeries(const std::string& in, std::size_t& at, std::vector<double>& series) {
  std::size_t size = 0;
  Get(in, at, size);
  if (size > (in.size() - at) / sizeof(double)) throw Exception("A child process sent a broken result");
  series.resize(size);
  for (double& x : series) Get(in, at, x);
}
std::string FigureBytes(const TBenchFigure& f) {
  std::string out;
  PutSeries(out, f.Ticks);
  PutSeries(out, f.NetTicks);
  PutSeries(out, f.Cycles);
  PutSeries(out, f.NetCycles);
  // The slow flags travel as 0.0 and 1.0, so the series format serves them too; the reader turns
  // nonzero back into true.
  PutSeries(out, std::vector<double>(f.Slow.begin(), f.Slow.end()));
  Put(out, f.CopyMedianTicks);
  Put(out, f.BestCopy);
  Put(out, f.PlacementSpread);
  Put(out, f.PlacementDependent);
  // The difference is written even when there is none, as a default one, so this part has a fixed
  // layout. Its Baseline label is not sent; BenchLoadedKernel puts it back.
  const TPairedDifference d = f.VsBaseline.value_or(TPairedDifference{});
  Put(out, f.VsBaseline.has_value());
  for (double x : {d.Cycles, d.LowCycles, d.HighCycles, d.Percent, d.LowPercent, d.HighPercent}) Put(out, x);
  Put(out, d.Pairs);
  Put(out, d.HasInterval);
  Put(out, d.Verdict);
  return out;
}
// The offset belongs to the caller and ends just past this figure, which is how two figures are
// read from one payload.
TBenchFigure FigureFromBytes(const std::string& in, std::size_t& at) {
  TBenchFigure f;
  GetSeries(in, at, f.Ticks);
  GetSeries(in, at, f.NetTicks);
  GetSeries(in, at, f.Cycles);
  GetSeries(in, at, f.NetCycles);
  std::vector<double> slow;
  GetSeries(in, at, slow);
  const std::size_t n = f.Ticks.size();
  // The five series run in parallel, one entry per repetition, so unequal lengths mean a damaged
  // payload.
  if (f.NetTicks.size() != n || f.Cycles.size() != n || f.NetCycles.size() != n || slow.size() != n)
    throw Exception("A child process sent a broken result");
  for (double s : slow) f.Slow.push_back(s != 0);
  Get(in, at, f.CopyMedianTicks);
  Get(in, at, f.BestCopy);
  Get(in, at, f.PlacementSpread);
  Get(in, at, f.PlacementDependent);
  bool compared = false;
  Get(in, at, compared);
  TPairedDifference d;
  // The order of these pointers must be that of the values in FigureBytes; a swap would exchange
  // figures without any error.
  for (double* x : {&d.Cycles, &d.LowCycles, &d.HighCycles, &d.Percent, &d.LowPercent, &d.HighPercent}) Get(in, at, *x);
  Get(in, at, d.Pairs);
  Get(in, at, d.HasInterval);
  Get(in, at, d.Verdict);
  // The fields above are read even without a comparison, to move the offset past them, and are
  // kept only when the flag was set.
  if (compared) f.VsBaseline = d;
  SummarizeFigure(f);  // over the repetitions the child did not take in a slow state
  return f;
}

// With a baseline, the child times it too, interleaved with the kernel, so that the two are
// compared repetition by repetition in one process.
TBenchResult BenchLoadedKernel(const TBenchKernel& kernel, const std::optional<TBenchKernel>& baseline,
                               const TBenchSettings& settings, double ticksPerNs) {
  TBenchResult result{kernel, {}, {}, {}};
  std::vector<TBenchKernel> timed = {kernel};
  // The baseline goes in front so that the kernel stays last, where the child looks for its
  // result. A kernel that is itself the baseline is not timed twice.
  if (baseline && baseline->Label != kernel.Label) timed.insert(timed.begin(), *baseline);
  const TIsolatedOutcome outcome = RunIsolated(
      [&] {
        // No recorder: its store per call would be timed with the kernel.
        const TBenchReport report = RunBench(timed, settings, ticksPerNs);
        const TBenchResult& timed = report.Results.back();
        return FigureBytes(timed.Throughput) + FigureBytes(timed.Latency);
      },
      IsolationTimeoutSeconds);
  if (outcome.End == TIsolatedEnd::Raised) RaiseAgain(outcome);
  // Unlike Finished, this makes a crash or time-out part of the result, so the remaining kernels
  // are still timed.
  if (outcome.End != TIsolatedEnd::Finished) {
    result.Failure = DescribeFailure(outcome);
    return result;
  }
  std::size_t at = 0;
  result.Throughput = FigureFromBytes(outcome.Payload, at);
  result.Latency = FigureFromBytes(outcome.Payload, at);
  // The label did not travel with the bytes, so it is filled in from the baseline given here.
  for (TBenchFigure* f : {&result.Throughput, &result.Latency})
    if (f->VsBaseline) f->VsBaseline->Baseline = baseline->Label;
  return result;
}

}  // namespace

TBenchReport RunBenchIsolatingLoaded(const std::vector<TBenchKernel>& kernels, const TBenchSettings& settings,
                                     double ticksPerNs) {
  std::vector<TBenchKernel> here;
  for (const TBenchKernel& k : kernels)
    if (!k.Loaded) here.push_back(k);
  // The empty kernel of a loaded kernel's width is shown even when no kernel here uses it.
  for (const TBenchKernel& k : kernels) {
    const auto sameWidth = [&](const TBenchKernel& h) { return h.LoopWidth == k.LoopWidth; };
    // An empty kernel added here is seen by the next test, so two loaded kernels of one width add
    // only one.
    if (k.Loaded && std::none_of(here.begin(), here.end(), sameWidth)) here.push_back(EmptyBenchKernel(k.LoopWidth));
  }
  TBenchReport measured = RunBench(here, settings, ticksPerNs);

  // The children get settings without the progress callback, which would otherwise run in the
  // child's copy of the program.
  TBenchSettings quiet = settings;
  quiet.Progress = nullptr;
  std::optional<TBenchKernel> baseline;
  for (const TBenchKernel& k : kernels)
    if (k.Label == settings.Baseline) baseline = k;
  // A loaded baseline is timed first, alone: one that crashes or hangs is no baseline for the others.
  std::optional<TBenchResult> loadedBaseline;
  if (baseline && baseline->Loaded) {
    loadedBaseline = BenchLoadedKernel(*baseline, std::nullopt, quiet, ticksPerNs);
    // Without a baseline the other loaded kernels are timed with no comparison, and the report
    // names none. The failed result itself is kept for the list below.
    if (!loadedBaseline->Failure.empty()) baseline.reset();
  }
  TBenchReport report = measured;  // the run's clock and probes
  report.Results.clear();
  // The empty kernels first, in width order, then the kernels as given.
  for (TPrecision width : AllPrecisions)
    for (const TBenchResult& r : measured.Results)
      if (r.Kernel.Empty && r.Kernel.LoopWidth == width) {
        report.Results.push_back(r);
        // One empty kernel per width is enough, even if the measured results hold several.
        break;
      }
  // Built-in results are matched to kernels by position, not label, so this relies on RunBench
  // keeping the order it was given. For built-in A, loaded L and built-in B, the results hold A
  // and B after any empty kernels: A takes the first, L goes to a child and B resumes after A.
  auto next = measured.Results.begin();
  for (const TBenchKernel& k : kernels) {
    if (k.Loaded) {
      // Reuses the run made above, failed or not, instead of timing the baseline in a second
      // child.
      if (loadedBaseline && k.Label == loadedBaseline->Kernel.Label)
        report.Results.push_back(*loadedBaseline);
      else
        report.Results.push_back(BenchLoadedKernel(k, baseline, quiet, ticksPerNs));
      continue;
    }
    next = std::find_if(next, measured.Results.end(), [](const TBenchResult& r) { return !r.Kernel.Empty; });
    report.Results.push_back(*next++);
  }
  // Empty when no kernel bears the requested label or when the loaded baseline failed.
  report.Baseline = baseline ? baseline->Label : std::string();
  return report;
}

void LoadKernelFiles(TKernelLibraries& libraries, const std::vector<std::string>& files, double timeoutSeconds) {
  for (const std::string& file : files) {
    try {
      libraries.Load(file);
    } catch (const ELoadError&) {
      throw;
    } catch (const std::bad_alloc&) {
      throw ELoadError(file + ": too large for the memory this process may use");
    } catch (const std::exception& e) {  // a read error of a file that stat calls regular
      const std::string what = e.what();  // the stream's words, then the system's after the last ": "
      const std::size_t colon = what.rfind(": ");
      // Keeps only the text after the last separator: in "read failed: Input/output error" it is
      // found at 11, so the text from 13 on, "Input/output error", remains. Without a separator
      // the whole message is kept.
      throw ELoadError(file + ": cannot be read: " + what.substr(colon == std::string::npos ? 0 : colon + 2));
    }
  }
  // Done after the loop, so a file that fails leaves the catalogue and the time limit unchanged.
  AddLoadedKernels(libraries);
  IsolationTimeoutSeconds = timeoutSeconds;
}

namespace {

// A verification result as bytes for the trip from the child, every field as it was.
void PutText(std::string& out, const std::string& text) {
  Put(out, text.size());
  out += text;
}
void GetText(const std::string& in, std::size_t& at, std::string& text) {
  std::size_t size = 0;
  Get(in, at, size);
  // Comparing with the bytes left, rather than adding the size to the offset, keeps a huge size
  // from wrapping round.
  if (size > in.size() - at) throw Exception("A child process sent a broken result");
  text = in.substr(at, size);
  at += size;
}
// Makes room for the items, which the caller then fills. Each takes at least one byte, so a count
// above the bytes left must be wrong: 5 items with 3 bytes left throws before anything is
// allocated.
template <typename T>
void GetCount(const std::string& in, std::size_t& at, std::vector<T>& items) {
  std::size_t size = 0;
  Get(in, at, size);
  if (size > in.size() - at) throw Exception("A child process sent a broken result");
  items.resize(size);
}

// The label and precision are not sent, because the parent takes them from the kernel it asked
// about.
std::string VerifyResultBytes(const verify::TKernelResult& result) {
  std::string out;
  Put(out, result.Complete);
  Put(out, result.Settings.size());
  for (const verify::TSettingResult& s : result.Settings) {
    Put(out, s.Setting);
    Put(out, s.Sets.size());
    for (const verify::TSetResult& set : s.Sets) {
      PutText(out, set.Set);
      Put(out, set.Checked);
      Put(out, set.Failed);
    }
    Put(out, s.FirstFailures.size());
    for (const verify::TFailure& f : s.FirstFailures) {
      PutText(out, f.Set);
      Put(out, f.Index);
      Put(out, f.Value);
      Put(out, f.Setting);
      Put(out, f.Kind);
      Put(out, f.Expected);
      PutOptional(out, f.Got);
      PutText(out, f.Detail);
    }
  }
  return out;
}

// Rebuilds the nested lists in the order VerifyResultBytes wrote them, sizing each list before
// reading into its elements.
verify::TKernelResult VerifyResultFromBytes(const verify::TVerifyKernel& kernel, const std::string& in) {
  verify::TKernelResult result{kernel.Label, kernel.Precision, {}, false};
  std::size_t at = 0;
  Get(in, at, result.Complete);
  GetCount(in, at, result.Settings);
  for (verify::TSettingResult& s : result.Settings) {
    Get(in, at, s.Setting);
    GetCount(in, at, s.Sets);
    for (verify::TSetResult& set : s.Sets) {
      GetText(in, at, set.Set);
      Get(in, at, set.Checked);
      Get(in, at, set.Failed);
    }
    GetCount(in, at, s.FirstFailures);
    for (verify::TFailure& f : s.FirstFailures) {
      GetText(in, at, f.Set);
      Get(in, at, f.Index);
      Get(in, at, f.Value);
      Get(in, at, f.Setting);
      Get(in, at, f.Kind);
      Get(in, at, f.Expected);
      GetOptional(in, at, f.Got);
      GetText(in, at, f.Detail);
    }
  }
  // Bytes left over mean that writer and reader disagree about the layout, even though no single
  // read ran short.
  if (at != in.size()) throw Exception("A child process sent a broken result");
  return result;
}

}  // namespace

verify::TKernelResult VerifyLoadedKernel(const verify::TVerifyKernel& kernel, const verify::TVerifyOptions& options) {
  verify::TVerifyOptions quiet = options;
  // Both callbacks are cleared on a copy, so the caller's options keep theirs.
  quiet.Progress = nullptr;
  quiet.Begin = nullptr;
  const TIsolatedOutcome outcome =
      Finished(RunIsolated([&] { return VerifyResultBytes(verify::Verify({kernel}, quiet).front()); },
                           IsolationTimeoutSeconds));
  return VerifyResultFromBytes(kernel, outcome.Payload);
}
