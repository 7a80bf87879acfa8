// SPDX-License-Identifier: MIT
#include "load/TrialPage.h"

#include <signal.h>

#include <charconv>
#include <cstring>

#include "validation/Validation.h"
#include "verify/Reference.h"

extern "C" {
TTrialPage* TrialPage = nullptr;
TFloorExtendedFunction TrialExtendedKernel = nullptr;
TFloorDoubleFunction TrialDoubleKernel = nullptr;
TFloorSingleFunction TrialSingleKernel = nullptr;
std::int64_t FloorExtendedTrial(long double X);
std::int64_t FloorDoubleTrial(double X);
std::int64_t FloorSingleTrial(float X);
std::int64_t FloorExtendedWorkerTrial(long double X);
std::int64_t FloorDoubleWorkerTrial(double X);
std::int64_t FloorSingleWorkerTrial(float X);
// The calling worker's slot, read by the recorders; null on a thread without one.
__attribute__((tls_model("initial-exec"))) thread_local TTrialSlot* TrialWorkerSlot = nullptr;
}

namespace {

// Verify's set names, as the page numbers them.
const std::string_view (&TrialSetNames())[5] {
  static const std::string_view names[5] = {verify::set::Boundary, verify::set::OutOfDomain, verify::set::AllSingle,
                                            verify::set::Random, verify::set::Range};
  return names;
}

// Every x87 exception masked for the formatting; the caller's word and a clean status back after.
class TAllMasked {
 public:
  TAllMasked() {
    asm volatile("fnstcw %0" : "=m"(FSaved));
    const std::uint16_t masked = FSaved | 0x3F;
    asm volatile("fnclex\n\tfldcw %0" : : "m"(masked));
  }
  ~TAllMasked() { asm volatile("fnclex\n\tfldcw %0" : : "m"(FSaved)); }
  TAllMasked(const TAllMasked&) = delete;
  TAllMasked& operator=(const TAllMasked&) = delete;

 private:
  std::uint16_t FSaved = 0;
};

}  // namespace

void UseTrialPage(TTrialPage* page) { TrialPage = page; }

namespace {

// The worker's number from 1 (0: none), for the crash handler, which reads only this and the page.
__attribute__((tls_model("initial-exec"))) thread_local std::uint32_t TrialWorkerNumber = 0;

// The crash signals that end a worker's run: the worker is noted, then the signal takes its
// default course (the raised copy ends the process as the handler returns). Every crashing
// worker notes itself before any of them can end the process, so the first one is always noted.
constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGTRAP, SIGABRT, SIGSYS};

extern "C" void OnWorkerCrash(int signal) {
  if (TrialPage && TrialWorkerNumber) {
    std::uint32_t none = 0;
    __atomic_compare_exchange_n(&TrialPage->Crashed, &none, TrialWorkerNumber, false, __ATOMIC_RELAXED,
                                __ATOMIC_RELAXED);
  }
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signal, &byDefault, nullptr);
  raise(signal);
}

void CatchWorkerCrashes() {
  struct sigaction action {};
  action.sa_handler = OnWorkerCrash;
  // On the thread's own stack: a signal stack of ours would be the thread's to free at its end,
  // and the sanitizers' thread exit unmaps whatever signal stack it finds.
  action.sa_flags = 0;
  sigemptyset(&action.sa_mask);
  for (int signal : CrashSignals) sigaction(signal, &action, nullptr);
}

template <typename F>
F WorkerRecorder(F kernel, F recorder, F& target, std::uint32_t precision) {
  if (!TrialPage) return kernel;
  target = kernel;
  TrialPage->Precision = precision;
  CatchWorkerCrashes();
  return recorder;
}

}  // namespace

TFloorExtendedFunction RecordWorkerTrials(TFloorExtendedFunction kernel) {
  return WorkerRecorder(kernel, FloorExtendedWorkerTrial, TrialExtendedKernel, 0);
}
TFloorDoubleFunction RecordWorkerTrials(TFloorDoubleFunction kernel) {
  return WorkerRecorder(kernel, FloorDoubleWorkerTrial, TrialDoubleKernel, 1);
}
TFloorSingleFunction RecordWorkerTrials(TFloorSingleFunction kernel) {
  return WorkerRecorder(kernel, FloorSingleWorkerTrial, TrialSingleKernel, 2);
}

void RecordWorkerStart(unsigned worker, std::string_view set) {
  if (!TrialPage) return;
  std::uint32_t place = 0;
  for (std::size_t i = 0; i < std::size(TrialSetNames()); ++i)
    if (TrialSetNames()[i] == set) place = static_cast<std::uint32_t>(i + 1);
  __atomic_store_n(&TrialPage->Set, place, __ATOMIC_RELAXED);
  if (worker >= TrialWorkerSlots) {
    TrialWorkerSlot = nullptr;
    TrialWorkerNumber = 0;
    return;
  }
  TrialWorkerSlot = &TrialPage->Workers[worker];
  TrialWorkerNumber = worker + 1;
}

void RecordWorkerEnd() {
  if (TrialWorkerSlot) __atomic_store_n(&TrialWorkerSlot->Calls, 0, __ATOMIC_RELAXED);
  TrialWorkerSlot = nullptr;
  TrialWorkerNumber = 0;
}

void RecordTrialSetting(verify::TSetting setting) {
  if (!TrialPage) return;
  const std::uint32_t code = 1u + setting.PrecisionControl * 4u + setting.RoundingControl;
  __atomic_store_n(&TrialPage->Setting, code, __ATOMIC_RELAXED);
}

void RecordTrialDone(std::uint64_t done) {
  if (TrialPage) __atomic_store_n(&TrialPage->Done, done, __ATOMIC_RELAXED);
}

void RecordTrialPasses(std::int64_t passes) {
  if (TrialPage) __atomic_store_n(&TrialPage->Passes, passes, __ATOMIC_RELAXED);
}

std::string_view TrialSetName(const TTrialPage& page) {
  const std::uint32_t place = page.Set;
  return place >= 1 && place <= std::size(TrialSetNames()) ? TrialSetNames()[place - 1] : std::string_view();
}

std::optional<verify::TSetting> TrialSetting(const TTrialPage& page) {
  const std::uint32_t code = page.Setting;
  if (code < 1 || code > 16) return std::nullopt;
  const auto precision = static_cast<std::uint8_t>((code - 1) / 4);
  const auto rounding = static_cast<std::uint8_t>((code - 1) % 4);
  if (precision == 1) return std::nullopt;  // the reserved precision field: no setting of ours
  return verify::TSetting{precision, rounding};
}

void RecordTrialStep(std::string_view step) {
  if (!TrialPage) return;
  std::uint32_t place = 0;
  for (std::size_t i = 0; i < step::All.size(); ++i)
    if (step::All[i] == step) place = static_cast<std::uint32_t>(i + 1);
  __atomic_store_n(&TrialPage->Step, place, __ATOMIC_RELAXED);
}

std::string_view TrialStepName(const TTrialPage& page) {
  const std::uint32_t place = page.Step;
  return place >= 1 && place <= step::All.size() ? step::All[place - 1] : std::string_view();
}

void RecordTrials(TPrecision precision) {
  if (!TrialPage) return;
  switch (precision) {
    case TPrecision::Extended:
      if (FloorExtendedFunction == FloorExtendedTrial) return;
      TrialExtendedKernel = FloorExtendedFunction;
      FloorExtendedFunction = FloorExtendedTrial;
      break;
    case TPrecision::Double:
      if (FloorDoubleFunction == FloorDoubleTrial) return;
      TrialDoubleKernel = FloorDoubleFunction;
      FloorDoubleFunction = FloorDoubleTrial;
      break;
    case TPrecision::Single:
      if (FloorSingleFunction == FloorSingleTrial) return;
      TrialSingleKernel = FloorSingleFunction;
      FloorSingleFunction = FloorSingleTrial;
      break;
  }
}

namespace {

template <typename T>
std::string ShortestText(const unsigned char* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

}  // namespace

namespace {

std::string ValueText(std::uint32_t precision, const unsigned char* value) {
  const TAllMasked masked;
  switch (precision) {
    case 0: {
      std::uint64_t significand;
      std::uint16_t signExponent;
      std::memcpy(&significand, value, sizeof significand);
      std::memcpy(&signExponent, value + 8, sizeof signExponent);
      // The encodings without a value by their class: the unit refuses them as operands.
      const verify::TExtendedClass c = verify::ClassifyExtended(signExponent, significand);
      if (c == verify::TExtendedClass::Unnormal || c == verify::TExtendedClass::PseudoInfinity ||
          c == verify::TExtendedClass::PseudoNaN)
        return std::string(signExponent >> 15 ? "-" : "") + verify::ExtendedClassName(c);
      return ShortestText<long double>(value);
    }
    case 1: return ShortestText<double>(value);
    case 2: return ShortestText<float>(value);
  }
  return "(unknown: the trial page is damaged)";
}

}  // namespace

std::optional<std::string> TrialValueText(const TTrialPage& page) {
  if (page.Calls != 0) return ValueText(page.Precision, page.Value);
  const std::uint32_t crashed = page.Crashed;
  if (crashed >= 1 && crashed <= TrialWorkerSlots && page.Workers[crashed - 1].Calls != 0)
    return ValueText(page.Precision, page.Workers[crashed - 1].Value);
  // No worker noted (a hang, or a crash the handler never saw): only a lone worker still at work
  // is certain (the others clear their slots as they end).
  const TTrialSlot* only = nullptr;
  for (const TTrialSlot& slot : page.Workers) {
    if (slot.Calls == 0) continue;
    if (only) return std::nullopt;
    only = &slot;
  }
  if (only) return ValueText(page.Precision, only->Value);
  return std::nullopt;
}
