// SPDX-License-Identifier: MIT
#include "load/TrialPage.h"

#include <signal.h>

#include <cstring>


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

void RecordWorkerStart(unsigned worker, std::uint32_t set) {
  if (!TrialPage) return;
  __atomic_store_n(&TrialPage->Set, set, __ATOMIC_RELAXED);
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

void RecordTrialSetting(std::uint32_t code) {
  if (!TrialPage) return;
  __atomic_store_n(&TrialPage->Setting, code, __ATOMIC_RELAXED);
}

void RecordTrialDone(std::uint64_t done) {
  if (TrialPage) __atomic_store_n(&TrialPage->Done, done, __ATOMIC_RELAXED);
}

void RecordTrialPasses(std::int64_t passes) {
  if (TrialPage) __atomic_store_n(&TrialPage->Passes, passes, __ATOMIC_RELAXED);
}

void RecordTrialStep(std::uint32_t place) {
  if (!TrialPage) return;
  __atomic_store_n(&TrialPage->Step, place, __ATOMIC_RELAXED);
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

TTrialRecord TrialRecordOf(const TTrialPage& page) {
  TTrialRecord record;
  record.Precision = page.Precision;
  record.Step = page.Step;
  record.Set = page.Set;
  record.Setting = page.Setting;
  const auto take = [&](const unsigned char* value) {
    record.Value.emplace();
    std::memcpy(record.Value->data(), value, record.Value->size());
  };
  if (page.Calls != 0) {
    take(page.Value);
    return record;
  }
  const std::uint32_t crashed = page.Crashed;
  if (crashed >= 1 && crashed <= TrialWorkerSlots && page.Workers[crashed - 1].Calls != 0) {
    take(page.Workers[crashed - 1].Value);
    return record;
  }
  // No worker noted (a hang, or a crash the handler never saw): only a lone worker still at work
  // is certain (the others clear their slots as they end).
  const TTrialSlot* only = nullptr;
  for (const TTrialSlot& slot : page.Workers) {
    if (slot.Calls == 0) continue;
    if (only) return record;
    only = &slot;
  }
  if (only) take(only->Value);
  return record;
}
