// SPDX-License-Identifier: MIT
// The validation, timed sweeps, single calls and verification of a loaded kernel, each run in
// floorbench-runner (load/Runner.h; their requests and results are command/RunnerRecords.h): a
// crash, a hang or anything else the user's code does ends the runner, never the program.
// Built-in kernels run in the program itself, as ever (the window's settings groups step visibly
// through their control-word check).
#pragma once

#include <optional>
#include <string>

#include "benchmark/TimedSweeps.h"
#include "command/RunnerRecords.h"
#include "command/Tracer.h"
#include "command/TrialNames.h"
#include "kernels/Kernels.h"
#include "load/KernelLibrary.h"
#include "load/Runner.h"
#include "rtl/Exceptions.h"
#include "timing/BenchRun.h"
#include "validation/ControlWordCheck.h"
#include "validation/Validation.h"
#include "verify/Verify.h"

// A loaded kernel's run gave no result: it crashed, timed out, was cancelled, threw, or its
// answer was malformed. The message is the cause with the value being tried, "crashed:
// Segmentation fault (value being tried: -1e-64)"; the command that ran it has written the
// kernel's "label<TAB>Failed" line before this ends it.
class EKernelCrashed : public Exception {
 public:
  explicit EKernelCrashed(const TRunOutcome& outcome) : EKernelCrashed(outcome.Cause, TrialValueText(outcome.Trial)) {
    Set = TrialSetName(outcome.Trial);
    Setting = TrialSetting(outcome.Trial);
  }
  EKernelCrashed(const std::string& cause, const std::optional<std::string>& valueTried)
      : Exception(cause + (valueTried ? " (value being tried: " + *valueTried + ")" : "")),
        Cause(cause),
        ValueTried(valueTried) {}
  std::string Cause;                      // "crashed: Segmentation fault", "timed out after 600 s"
  std::optional<std::string> ValueTried;  // the kernel's last argument, when known
  std::string Set;                        // verify: the set that was running, when known
  std::optional<verify::TSetting> Setting;  // verify: the setting that was running, when known
};

// The time limit of one run, in seconds (by default DefaultIsolationTimeout, load/Runner.h); the
// front ends' --timeout sets it.
extern double IsolationTimeoutSeconds;

// Loads each file into the libraries (TKernelLibraries::Load, in order), opens them in a runner
// (OpenLoadedFilesInRunner), adds their kernels to the catalogue and sets the time limit of the
// runs: both programs' start-up. Raises ELoadError "FILE: ..." for a file that cannot be used,
// before any command.
void LoadKernelFiles(TKernelLibraries& libraries, const std::vector<std::string>& files, double timeoutSeconds);

// Appends every kernel of the libraries to its precision's catalogue, after the built-in ones.
// The program's catalogue holds a stand-in for each (never called here): selecting one puts the
// stand-in in the slot, and every command below sends the kernel to a runner.
void AddLoadedKernels(const TKernelLibraries& libraries);

// Opens each file of the libraries in a runner and finds its kernels there, running nothing of
// them but the file's initialisers; raises ELoadError "FILE: why" for a file the dynamic loader
// refuses, whose initialisers crash or hang (a time limit of at most ten seconds), or that lacks
// a kernel the reader found.
void OpenLoadedFilesInRunner(const TKernelLibraries& libraries);

// The kernel from a loaded file with this label; nullptr for any other (a built-in kernel, or
// one a test build added in the program).
const TLoadedKernel* LoadedKernelNamed(const std::string& label);

// True when the precision's slot holds a kernel that AddLoadedKernels added.
bool SlotHoldsLoadedKernel(TPrecision precision);
// The loaded kernel in the precision's slot; nullptr for a built-in one.
const TLoadedKernel* SlotLoadedKernel(TPrecision precision);

// ValidateKernel on the kernel in the slot; for a loaded kernel in a runner, whose control-word
// check selects the host's settings items on a settings model of its own (the window is not
// touched, the observer not told, and nothing pauses). A run without a result gives a failed
// verdict with Crash set; what the validation raised is raised again here, as its own class.
TVerdict ValidateSlotKernel(TPrecision precision, TControlWordCheckHost& host, int pauseMilliseconds,
                            TStepObserver* observer);

// BenchmarkFloor on the kernel in the slot; for a loaded kernel in a runner, calling it straight
// from the slot as in the program (so a crash names no value). Raises EKernelCrashed, or what
// the sweep raised.
// For a loaded kernel, cpuShare (when given) gets the share of the sweep's wall time that the
// runner's thread ran; for a built-in one it is left alone.
TBenchmarkResult BenchmarkSlotKernel(TPrecision precision, double* cpuShare = nullptr);

// The precision's slot kernel on x narrowed to its width under the control word in force (the
// Develop command, and floor); a loaded kernel in a runner, its argument recorded. Raises
// EKernelCrashed, or what the call raised.
std::int64_t FloorSlotKernel(TPrecision precision, long double x);
std::int64_t FloorSlotKernel(long double x);  // Extended

// RunBench with every loaded kernel timed in a runner of its own, all its repetitions there with
// the empty kernel of its width (its net figures are against that empty kernel, measured in the
// same process); the other kernels are timed here, interleaved as ever, before the runners. A run
// without a result is that kernel's Failure; what a runner raised is raised again here. With a
// baseline (settings.Baseline), a loaded kernel's runner times the baseline beside it and the
// pair is compared there (a baseline from another loaded file cannot be, and is not); a kernel
// timed here is compared with a baseline timed here only.
TBenchReport RunBenchIsolatingLoaded(const std::vector<TBenchKernel>& kernels, const TBenchSettings& settings,
                                     double ticksPerNs);

// verify::Verify on one loaded kernel in a runner, with the options' workers, settings and values
// (the runner's progress reaches the options' Begin and Progress here, from its trial page; a
// Ctrl-C reaches it through CancelRunners, and it answers with what it has done). Raises
// EKernelCrashed for a run without a result (naming the set, setting and value when the page
// does), or what the verification raised.
verify::TKernelResult VerifyLoadedKernel(const verify::TVerifyKernel& kernel, const verify::TVerifyOptions& options);

// trace::TraceKernel on a loaded kernel, in the runner's child; the raw trace comes back as data.
// Raises EKernelCrashed for a run without an answer, or what the runner raised.
trace::TRawTrace TraceLoadedKernel(const TLoadedKernel& kernel, long double x, std::uint16_t controlWord,
                                   std::uint64_t maxSteps);
