// A kernel's validation and its report line: what the Validate commands compute, kept here so
// that any front end gives the same verdicts.
#pragma once

#include <string>
#include <string_view>

#include "kernels/Kernels.h"
#include "validation/ControlWordCheck.h"
#include "validation/RangeSweeps.h"

// The precision's geometric sweep, linear sweep and control-word check on the kernel in its
// slot, stopped at the first that returns false (a failed sweep skips the check's pauses).
bool ValidateFloorKernel(TPrecision precision, TControlWordCheckHost& host, int pauseMilliseconds);

// "label<TAB>Passed" or "label<TAB>Failed".
std::string VerdictLine(std::string_view label, bool passed);
