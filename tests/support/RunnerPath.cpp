// SPDX-License-Identifier: MIT
// Test programs live away from the programs' folder: their loaded kernels run in the runner the
// build made.
#include "load/Runner.h"

namespace {
const bool RunnerPathSet = (SetRunnerPath(FLOORBENCH_RUNNER), true);
}  // namespace
