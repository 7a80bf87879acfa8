// SPDX-License-Identifier: MIT
#include "command/KernelSession.h"

#include "load/Runner.h"

namespace session {

// The leading :: here and in the wrappers below picks the global function; without it the name
// would find the wrapper itself and recurse without end.
void LoadKernelFiles(TKernelLibraries& libraries, const std::vector<std::string>& files, double timeoutSeconds) {
  ::LoadKernelFiles(libraries, files, timeoutSeconds);
}

void AdoptLibraries(const TKernelLibraries& libraries) {
  // Comes before any change to the catalogue: when it throws, the removal and the adding below are
  // skipped and the catalogue keeps its kernels.
  OpenLoadedFilesInRunner(libraries);
  // The catalogue again from every loaded file, the earlier ones keeping their indexes.
  RemoveAddedFloorKernels();
  AddLoadedKernels(libraries);
}

const TLoadedKernel* LoadedKernelNamed(const std::string& label) { return ::LoadedKernelNamed(label); }
bool SlotHoldsLoadedKernel(TPrecision precision) { return ::SlotHoldsLoadedKernel(precision); }
std::int64_t FloorSlotKernel(TPrecision precision, long double x) { return ::FloorSlotKernel(precision, x); }

TLoadOptions TakeLoadOptions(std::vector<std::string>& arguments) { return ::TakeLoadOptions(arguments); }
std::string LoadOptionsHelp(const std::string& program) { return ::LoadOptionsHelp(program); }

TBuiltSource BuildKernelSource(const std::string& path) { return ::BuildKernelSource(path); }
std::vector<int> MessageLines(const std::string& messages, const std::string& path) {
  return ::MessageLines(messages, path);
}

void SetRunnerWaitHook(std::function<void()> hook) { ::SetRunnerWaitHook(std::move(hook)); }
void CancelRunners(int signal) { ::CancelRunners(signal); }
// The two global functions behind ClearCancel and Cancelled have names of their own, so they need
// no :: to be told from the wrappers.
void ClearCancel() { ClearRunnersCancel(); }
bool Cancelled() { return RunnersCancelled(); }
void KillRunners() { ::KillRunners(); }

}  // namespace session
