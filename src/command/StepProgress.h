// SPDX-License-Identifier: MIT
// How far the step now running has got, for a progress display polled from another thread
// while a command runs: the front end knows the step from its observer (StepStarted), the
// command layer what share of it is done.
#pragma once

#include <optional>
#include <string_view>

#include "kernels/Kernels.h"

// The whole per cent done of a validation's geometric or linear sweep on a kernel of that
// precision, at most 99 (the sweep's end is its verdict); none for a step without a share.
std::optional<int> StepPercentDone(TPrecision precision, std::string_view step);
