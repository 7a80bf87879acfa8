// SPDX-License-Identifier: MIT
// What both front ends do with users' kernels, through the command layer: load kernel files,
// build a kernel's source, find a loaded kernel, floor by a slot's kernel, and wait for, cancel
// or kill the runners those kernels run in. The kernels and runners of this process are one
// session, so these are functions of the process, not of an object each front end makes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "command/RunnerClient.h"
#include "kernels/Kernels.h"
#include "load/KernelLibrary.h"
#include "load/LoadOptions.h"
#include "load/SourceBuild.h"

namespace session {

// Both programs' start-up: each file into the libraries, opened in a runner, its kernels in the
// catalogue, the runs' time limit set. Raises ELoadError "FILE: ..." before any command.
void LoadKernelFiles(TKernelLibraries& libraries, const std::vector<std::string>& files, double timeoutSeconds);
// Makes a set of libraries the one of the catalogue: opened in a runner (ELoadError when a file
// cannot be, the catalogue as it was), then the loaded kernels replaced by its kernels.
void AdoptLibraries(const TKernelLibraries& libraries);

// The loaded kernel of the catalogue under that label, or null (a built-in kernel).
const TLoadedKernel* LoadedKernelNamed(const std::string& label);
bool SlotHoldsLoadedKernel(TPrecision precision);
// The floor of x by the kernel in the precision's slot (Extended: Develop); a loaded kernel runs
// in a runner and its crash raises EKernelCrashed.
std::int64_t FloorSlotKernel(TPrecision precision, long double x);

// The window's --load and --timeout, and what its --help says of them.
TLoadOptions TakeLoadOptions(std::vector<std::string>& arguments);
std::string LoadOptionsHelp(const std::string& program);

// A kernel's source built to a shared object (ESourceBuildError with the compiler's messages),
// and the lines of path those messages name.
TBuiltSource BuildKernelSource(const std::string& path);
std::vector<int> MessageLines(const std::string& messages, const std::string& path);

// Called about every 20 ms on a thread waiting for a runner (empty: nothing).
void SetRunnerWaitHook(std::function<void()> hook);
// Cancels the runs in progress and every run started until ClearCancel (async-signal-safe).
void CancelRunners(int signal);
void ClearCancel();
bool Cancelled();
// Kills every runner at once, for a handler about to end the process (async-signal-safe).
void KillRunners();

}  // namespace session
