// SPDX-License-Identifier: MIT
// The share of a validation step a progress display shows: from the sweep's passes, capped
// below its end, and none for a step without a sweep.
#include <gtest/gtest.h>

#include "command/StepProgress.h"
#include "validation/RangeSweeps.h"
#include "validation/Validation.h"

namespace {

class StepProgress : public testing::Test {
 protected:
  ~StepProgress() override { SweepPassesDone = 0; }
};

TEST_F(StepProgress, AStepWithoutASweepHasNoShare) {
  SweepPassesDone = 1000;
  EXPECT_FALSE(StepPercentDone(TPrecision::Double, step::ControlWord));
  EXPECT_FALSE(StepPercentDone(TPrecision::Double, step::SweepWord));
  EXPECT_FALSE(StepPercentDone(TPrecision::Double, "repetition 2/10"));
}

TEST_F(StepProgress, ASweepGoesFromNothingToAtMost99PerCent) {
  for (std::string_view sweep : {step::Geometric, step::Linear})
    for (TPrecision precision : AllPrecisions) {
      SweepPassesDone = 0;
      EXPECT_EQ(StepPercentDone(precision, sweep), 0) << sweep;
      SweepPassesDone = std::int64_t{1} << 62;
      EXPECT_EQ(StepPercentDone(precision, sweep), 99) << sweep;
    }
}

TEST_F(StepProgress, TheLinearSweepVisitsTwoValuesPerUnitOfItsBound) {
  const TSweepShape shape = LinearSweepShape(false);
  SweepPassesDone = static_cast<std::int64_t>(shape.Bound);  // half of bound / 0.5
  EXPECT_EQ(StepPercentDone(TPrecision::Double, step::Linear), 50);
}

}  // namespace
