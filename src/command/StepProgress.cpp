// SPDX-License-Identifier: MIT
#include "command/StepProgress.h"

#include <cmath>

#include "validation/RangeSweeps.h"
#include "validation/Validation.h"

// The share of the sweep from its passes: the linear sweep visits bound / 0.5 values; the
// geometric one about log(bound / start) / log(1.0001) (fewer at coarse settings).
std::optional<int> StepPercentDone(TPrecision precision, std::string_view step) {
  if (step != step::Geometric && step != step::Linear) return std::nullopt;
  const bool single = precision == TPrecision::Single;
  const TSweepShape shape = step == step::Geometric ? GeometricSweepShape(single) : LinearSweepShape(single);
  const double passes = static_cast<double>(SweepPassesDone.load(std::memory_order_relaxed));
  const double total = shape.Geometric ? std::log(static_cast<double>(shape.Bound) / static_cast<double>(shape.Start)) / std::log(1.0001)
                                       : static_cast<double>(shape.Bound) * 2.0;
  return static_cast<int>(std::fmin(99.0, 100.0 * passes / total));
}
