// The validation and the timed sweep of a loaded kernel, run in a child process (load/Isolation.h):
// a crash or a hang of the user's code ends the child, never the program. Built-in kernels run in
// the program itself, as ever: a child costs a fork per command (see bench/IsolationBench.cpp)
// and would hide the window's settings groups stepping through the control-word check.
#pragma once

#include <optional>
#include <string>

#include "benchmark/TimedSweeps.h"
#include "kernels/Kernels.h"
#include "load/Isolation.h"
#include "load/KernelLibrary.h"
#include "rtl/Exceptions.h"
#include "timing/BenchRun.h"
#include "validation/ControlWordCheck.h"
#include "validation/Validation.h"
#include "verify/Verify.h"

// A loaded kernel crashed or timed out. The message is the cause with the value being tried,
// "crashed: Segmentation fault (value being tried: -1e-64)"; the command that ran it has
// written the kernel's "label<TAB>Failed" line before this ends it.
class EKernelCrashed : public Exception {
 public:
  explicit EKernelCrashed(const TIsolatedOutcome& outcome) : EKernelCrashed(outcome.Cause, outcome.ValueTried) {}
  EKernelCrashed(const std::string& cause, const std::optional<std::string>& valueTried)
      : Exception(cause + (valueTried ? " (value being tried: " + *valueTried + ")" : "")),
        Cause(cause),
        ValueTried(valueTried) {}
  std::string Cause;                      // "crashed: Segmentation fault", "timed out after 600 s"
  std::optional<std::string> ValueTried;  // the kernel's last argument, when known
};

// The time limit of one isolated run, in seconds; the front ends' --timeout sets it.
extern double IsolationTimeoutSeconds;

// Loads each file into the libraries (TKernelLibraries::Load, in order), adds their kernels to
// the catalogue and sets the time limit of the isolated runs: both programs' start-up. Raises
// ELoadError "FILE: ..." for a file that cannot be used (one that cannot be read or is too large
// for this process's memory too), before any command.
void LoadKernelFiles(TKernelLibraries& libraries, const std::vector<std::string>& files, double timeoutSeconds);

// Appends every kernel of the libraries to its precision's catalogue, after the built-in ones.
void AddLoadedKernels(const TKernelLibraries& libraries);

// True when the precision's slot holds a kernel that AddLoadedKernels added.
bool SlotHoldsLoadedKernel(TPrecision precision);

// ValidateKernel on the kernel in the slot; for a loaded kernel in a child, whose control-word
// check selects the host's settings items on a copy of the settings (the window is not touched,
// the observer not told, and nothing pauses). A crash or time-out gives a failed verdict with
// Crash set; what the validation raised is raised again here.
TVerdict ValidateSlotKernel(TPrecision precision, TControlWordCheckHost& host, int pauseMilliseconds,
                            TStepObserver* observer);

// BenchmarkFloor on the kernel in the slot; for a loaded kernel in a child, calling it straight
// from the slot as in the program (so a crash names no value). Raises EKernelCrashed, or what
// the sweep raised.
TBenchmarkResult BenchmarkSlotKernel(TPrecision precision);

// call() (one call of the precision's slot kernel); for a loaded kernel in a child, its argument
// recorded. Raises EKernelCrashed, or what the call raised.
std::int64_t CallSlotKernel(TPrecision precision, const std::function<std::int64_t()>& call);
// The kernel in the Extended slot on x (the Develop command), through CallSlotKernel.
std::int64_t FloorSlotKernel(long double x);

// RunBench with every loaded kernel timed in a child of its own, all its repetitions there with
// the empty kernel of its width (its net figures are against that empty kernel, measured in the
// same process); the other kernels are timed here, interleaved as ever, before the children. A
// crash or time-out is that kernel's Failure; what a child raised is raised again here. With a
// baseline (settings.Baseline), a loaded kernel's child times the baseline beside it and the
// pair is compared there; a kernel timed here is compared with a baseline timed here only.
TBenchReport RunBenchIsolatingLoaded(const std::vector<TBenchKernel>& kernels, const TBenchSettings& settings,
                                     double ticksPerNs);

// verify::Verify on one loaded kernel in a child, with the options' workers, settings and values
// (the progress callbacks stay here: nothing is told while the child runs). The child's Ctrl-C
// handler is this process's, so a cancel flag set from it stops the child's workers as well.
// Raises EKernelCrashed for a crash or a time-out, or what the verification raised.
verify::TKernelResult VerifyLoadedKernel(const verify::TVerifyKernel& kernel, const verify::TVerifyOptions& options);
