// SPDX-License-Identifier: MIT
// The run-time calibration check: verdicts against the threshold, the warning text, the units
// table covering every timed label, and a calibration that leaves the x87 state alone.
#include <gtest/gtest.h>

#include <string>

#include "benchmark/LoopCalibration.h"
#include "benchmark/TimedSweeps.h"
#include "kernels/Kernels.h"
#include "rtl/ControlWord.h"
#include "support/X87Environment.h"

namespace {

struct TJudgeCase {
  const char* Name;
  double Nanoseconds;
  double Units;
  double Calibration;
  double Ratio;
  bool Slow;
};

TEST(LoopCalibrationTest, JudgesAgainstUnitsTimesCalibration) {
  const TJudgeCase cases[] = {
      {"at its cost", 40.0, 4.0, 10.0, 1.0, false},
      {"just below the threshold", 79.0, 4.0, 10.0, 1.975, false},
      {"exactly at the threshold is not slow", 80.0, 4.0, 10.0, 2.0, false},
      {"just above the threshold", 81.0, 4.0, 10.0, 2.025, true},
      {"the slow state, six times", 240.0, 4.0, 10.0, 6.0, true},
      {"faster than expected", 10.0, 4.0, 10.0, 0.25, false},
      // A label without units has no expected cost: never a warning, however long it ran.
      {"no units", 1e6, 0.0, 10.0, 0.0, false},
      {"no calibration", 1e6, 4.0, 0.0, 0.0, false},
  };
  for (const TJudgeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TLoopVerdict v = JudgeLoop(c.Nanoseconds, c.Units, c.Calibration);
    EXPECT_DOUBLE_EQ(v.NanosecondsPerPass, c.Nanoseconds);
    EXPECT_DOUBLE_EQ(v.ExpectedNanoseconds, c.Units * c.Calibration);
    EXPECT_DOUBLE_EQ(v.Ratio, c.Ratio);
    EXPECT_EQ(v.Slow, c.Slow);
  }
}

TEST(LoopCalibrationTest, TimedSweepUsesNominalPassesAndTheLabelsUnits) {
  // 2 x FloorDoubleQVM1's units of 10 ns per pass, over the nominal passes: ratio 2 is not slow.
  const double units = TimedSweepUnits("FloorDoubleQVM1");
  const double seconds = 2 * units * 10.0 * TimedSweepPasses * 1e-9;
  const TLoopVerdict atTwice = JudgeTimedSweep("FloorDoubleQVM1", seconds, 10.0);
  EXPECT_NEAR(atTwice.Ratio, 2.0, 1e-9);
  EXPECT_FALSE(atTwice.Slow);
  EXPECT_TRUE(JudgeTimedSweep("FloorDoubleQVM1", 2.5 * seconds / 2, 10.0).Slow);
  EXPECT_FALSE(JudgeTimedSweep("NotAKernel", 100.0, 10.0).Slow);
}

// A label missing from the table would silently never warn.
TEST(LoopCalibrationTest, EveryKernelAndReferenceHasUnits) {
  for (const TPrecision p : AllPrecisions) {
    for (int i = 0; i < KernelsPerPrecision; ++i) {
      SCOPED_TRACE(std::string(KernelLabel(p, i)));
      EXPECT_GT(TimedSweepUnits(KernelLabel(p, i)), 0.0);
    }
    SCOPED_TRACE(std::string(RTLFloorLabel(p)));
    EXPECT_GT(TimedSweepUnits(RTLFloorLabel(p)), 0.0);
  }
  EXPECT_EQ(TimedSweepUnits("FloorExtendedEmpty"), 0.0);
}

TEST(LoopCalibrationTest, WarningOnlyWhenSlowAndSaysWhatWasMeasured) {
  EXPECT_EQ(SlowLoopWarning("FloorDoubleQVM1", JudgeLoop(12.0, 1.9, 3.9)), "");
  EXPECT_EQ(SlowLoopWarning("FloorDoubleQVM1", JudgeLoop(41.3, 1.9, 3.9)),
            "FloorDoubleQVM1 ran 5.6 times its calibrated cost (41.3 ns per pass, expected 7.4 ns): the code "
            "may sit badly in physical memory, so this timing is not to be trusted");
}

// The calibration against its own expected cost in TSC ticks, at two TSC rates.
TEST(LoopCalibrationTest, ACalibrationFarAboveItsExpectedTicksWarns) {
  struct TRow {
    double Nanoseconds, TicksPerNs;
    bool Slow;
  };
  const TRow rows[] = {{7.1, 2.25, false}, {14.0, 2.25, false}, {34.1, 2.25, true}, {9.0, 4.0, true},
                       {3.9, 4.0, false}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Nanoseconds);
    const TLoopVerdict v = JudgeCalibration(row.Nanoseconds, row.TicksPerNs);
    EXPECT_DOUBLE_EQ(v.ExpectedNanoseconds, CalibrationTicksPerPass / row.TicksPerNs);
    EXPECT_EQ(v.Slow, row.Slow);
    EXPECT_EQ(SlowCalibrationWarning(v).empty(), !row.Slow);
  }
  EXPECT_EQ(SlowCalibrationWarning(JudgeCalibration(34.1, 16.0 / 7.1)),
            "the calibration loop ran 4.8 times its expected cost (34.1 ns per pass, expected 7.1 ns): the machine "
            "or the build is in the slow placement state, so these timings are not to be trusted");
  EXPECT_FALSE(JudgeCalibration(34.1, 0).Slow) << "no TSC rate: nothing to judge against";
}

// The calibration runs under any setting and leaves the word and the register stack as it found them.
TEST(LoopCalibrationTest, CalibrationIsPositiveAndLeavesTheX87Alone) {
  testing_x87::TStartupWordGuard guard;
  for (const testing_x87::TSetting& s : testing_x87::AllSettings) {
    SCOPED_TRACE(s.Name());
    testing_x87::Apply(s);
    const std::uint16_t word = RTLGetControlWord();
    const int depth = RTLStackDepth();
    EXPECT_GT(MeasureCalibration(1000), 0.0);
    EXPECT_EQ(RTLGetControlWord(), word);
    EXPECT_EQ(RTLStackDepth(), depth);
  }
}

}  // namespace
