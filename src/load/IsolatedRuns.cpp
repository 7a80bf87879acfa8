#include "load/IsolatedRuns.h"

#include <cstring>
#include <iterator>
#include <set>

#include "rtl/ControlWord.h"
#include "validation/Validation.h"

double IsolationTimeoutSeconds = DefaultIsolationTimeout;

namespace {

std::set<void*>& LoadedAddresses() {
  static std::set<void*> addresses;
  return addresses;
}

void* SlotAddress(TPrecision precision) {
  switch (precision) {
    case TPrecision::Extended: return reinterpret_cast<void*>(FloorExtendedFunction);
    case TPrecision::Double: return reinterpret_cast<void*>(FloorDoubleFunction);
    case TPrecision::Single: return reinterpret_cast<void*>(FloorSingleFunction);
  }
  return nullptr;
}

// The settings groups as the child's control-word check sees them: the host's selection, and
// selecting an item loads its field as the window's handlers do.
class TChildSettings final : public TControlWordCheckHost {
 public:
  explicit TChildSettings(const TControlWordCheckHost& host)
      : FIndex{host.ItemIndex(TSettingsGroup::Precision), host.ItemIndex(TSettingsGroup::Rounding)},
        FCount{host.ItemCount(TSettingsGroup::Precision), host.ItemCount(TSettingsGroup::Rounding)} {}

  int ItemIndex(TSettingsGroup group) const override { return FIndex[Slot(group)]; }
  int ItemCount(TSettingsGroup group) const override { return FCount[Slot(group)]; }
  void SetItemIndex(TSettingsGroup group, int index) override {
    if (FIndex[Slot(group)] == index) return;
    FIndex[Slot(group)] = index;
    if (group == TSettingsGroup::Precision) {
      static constexpr std::uint8_t PrecisionOfItem[] = {x87::Precision24, x87::Precision53, x87::Precision64};
      if (index >= 0 && index < 3) RTLSetPrecisionMode(PrecisionOfItem[index]);
    } else {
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

TIsolatedOutcome Finished(TIsolatedOutcome outcome) {
  if (outcome.End == TIsolatedEnd::Raised) RaiseAgain(outcome);
  if (outcome.End != TIsolatedEnd::Finished) throw EKernelCrashed(outcome);
  return outcome;
}

}  // namespace

void AddLoadedKernels(const TKernelLibraries& libraries) {
  for (const TLoadedKernel& k : libraries.Kernels()) {
    switch (k.Precision) {
      case TPrecision::Extended: AddFloorKernel(k.Label, reinterpret_cast<TFloorExtendedFunction>(k.Address), true); break;
      case TPrecision::Double: AddFloorKernel(k.Label, reinterpret_cast<TFloorDoubleFunction>(k.Address), true); break;
      case TPrecision::Single: AddFloorKernel(k.Label, reinterpret_cast<TFloorSingleFunction>(k.Address), true); break;
    }
    LoadedAddresses().insert(k.Address);
  }
}

bool SlotHoldsLoadedKernel(TPrecision precision) { return LoadedAddresses().count(SlotAddress(precision)) != 0; }

namespace {

// The verdict as bytes for the trip from the child; step names go as their index in the steps.
constexpr std::string_view StepNames[] = {step::Geometric, step::Linear, step::SweepWord, step::ControlWord};

template <typename T>
void Put(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}
template <typename T>
void Get(const std::string& in, std::size_t& at, T& value) {
  if (in.size() - at < sizeof value) throw Exception("The validation's child sent a broken verdict");
  std::memcpy(&value, in.data() + at, sizeof value);
  at += sizeof value;
}
template <typename T>
void PutOptional(std::string& out, const std::optional<T>& value) {
  Put(out, value.has_value());
  if (value) Put(out, *value);
}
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
int StepIndex(std::string_view name) {
  for (int i = 0; i < static_cast<int>(std::size(StepNames)); ++i)
    if (StepNames[i] == name) return i;
  return -1;
}
std::string_view StepName(int index) {
  return index >= 0 && index < static_cast<int>(std::size(StepNames)) ? StepNames[index] : std::string_view{};
}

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

TVerdict VerdictFromBytes(const std::string& in) {
  TVerdict verdict;
  std::size_t at = 0;
  int failed = -1;
  std::size_t steps = 0;
  Get(in, at, verdict.Passed);
  Get(in, at, failed);
  verdict.FailedStep = StepName(failed);
  Get(in, at, steps);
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

TVerdict ValidateSlotKernel(TPrecision precision, TControlWordCheckHost& host, int pauseMilliseconds,
                            TStepObserver* observer) {
  if (!SlotHoldsLoadedKernel(precision)) return ValidateKernel(precision, host, pauseMilliseconds, observer);
  TChildSettings settings(host);
  const TIsolatedOutcome outcome = RunIsolated(
      [&] {
        RecordTrials(precision);
        // Nobody watches the child's settings step, so it does not pause for them.
        return VerdictBytes(ValidateKernel(precision, settings, 0, nullptr));
      },
      IsolationTimeoutSeconds);
  if (outcome.End == TIsolatedEnd::Raised) RaiseAgain(outcome);
  if (outcome.End == TIsolatedEnd::Finished) return VerdictFromBytes(outcome.Payload);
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
        return std::string(reinterpret_cast<const char*>(&result), sizeof result);
      },
      IsolationTimeoutSeconds));
  TBenchmarkResult result{};
  if (outcome.Payload.size() != sizeof result) throw Exception("The benchmark's child sent no result");
  std::memcpy(&result, outcome.Payload.data(), sizeof result);
  return result;
}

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

std::int64_t FloorSlotKernel(long double x) {
  return CallSlotKernel(TPrecision::Extended, [x] { return FloorExtendedFunction(x); });
}
