// SPDX-License-Identifier: MIT
// The one-kernel and all-kernel commands through a port without a window: what they select,
// the lines they produce, and that the all-kernel loops follow the catalogue's count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/Commands.h"
#include "kernels/Kernels.h"
#include "support/X87Environment.h"
#include "validation/FakeSettingsHost.h"
#include "support/PlantedKernels.h"
#include "support/RecordingPort.h"
#include "validation/SlotFixtures.h"

namespace {

class Commands : public testing_x87::TX87StateChecked {
 protected:
  ~Commands() override { RemoveAddedFloorKernels(); }
  testing_x87::TStartupWordGuard Word;
  fixture::TSlotGuard Slots;
  fixture::TRecordingPort Port;
};

TEST_F(Commands, ValidateSelectedShowsTheVerdictThenItsLine) {
  FloorDoubleFunction = planted::Truncating<double>;
  const TVerdict verdict = ValidateSelectedKernel(Port, TPrecision::Double, 0);
  EXPECT_FALSE(verdict.Passed);
  EXPECT_EQ(Port.Lines, std::vector<std::string>{"FloorDoubleQVM1\tFailed"});
  EXPECT_EQ(Port.Events, std::vector<std::string>{"red"});
  EXPECT_EQ(Port.Steps, std::vector<std::string>{"geometric sweep"});
}

std::int64_t Truncates(float x) { return planted::Truncating<float>(x); }

// An added kernel is judged after the built-in ones of its precision, before the next precision.
TEST_F(Commands, ValidateAllJudgesEveryCatalogueKernelInOrder) {
  AddFloorKernel("FloorSingleTruncating", Truncates, false);
  ValidateAllKernels(Port, 0);
  const std::vector<std::string> lines = {
      "FloorExtendedQVM1\tPassed", "FloorExtendedQVMPas1\tPassed", "FloorExtendedZRW\tPassed",
      "FloorDoubleQVM1\tPassed",   "FloorDoubleQVMPas1\tPassed",   "FloorDoubleZRW\tPassed",
      "FloorSingleQVM1\tPassed",   "FloorSingleQVMPas1\tPassed",   "FloorSingleZRW\tPassed",
      "FloorSingleTruncating\tFailed"};
  EXPECT_EQ(Port.Lines, lines);
  std::vector<std::string> events;
  for (TPrecision precision : AllPrecisions)
    for (int index = 0; index < KernelCount(precision); ++index) {
      events.push_back("select " + std::string(KernelLabel(precision, index)));
      events.push_back("between");
    }
  EXPECT_EQ(Port.Events, events) << "no verdict colour in Validate All";
  EXPECT_EQ(FloorSingleFunction, Truncates) << "the slots stay on the last kernels";
}

}  // namespace

namespace {

// A repeated score's statistics per kernel: a label in two precisions is two kernels, and the
// order is that of each kernel's first score.
TEST(ScoreSummaries, OneSummaryPerKernelInTheOrderOfTheirFirstScore) {
  const std::vector<TScoreEntry> entries = {
      {TPrecision::Double, "FloorDoubleZRW", 16}, {TPrecision::Single, "FloorSingleRTL", 40},
      {TPrecision::Double, "FloorDoubleZRW", 14}, {TPrecision::Single, "FloorSingleRTL", 44},
      {TPrecision::Double, "FloorDoubleZRW", 30}, {TPrecision::Extended, "FloorSingleRTL", 50},
  };
  const std::vector<TScoreSummary> summaries = SummarizeScores(entries);
  ASSERT_EQ(summaries.size(), 3u);
  EXPECT_EQ(summaries[0].Label, "FloorDoubleZRW");
  EXPECT_EQ(summaries[0].Scores, (std::vector<double>{16, 14, 30}));
  EXPECT_EQ(summaries[0].Median, 16);
  EXPECT_EQ(summaries[0].Min, 14);
  EXPECT_EQ(summaries[0].Max, 30);
  EXPECT_EQ(summaries[0].Mad, 2);
  EXPECT_EQ(summaries[1].Scores, (std::vector<double>{40, 44}));
  EXPECT_EQ(summaries[2].Precision, TPrecision::Extended);
  EXPECT_EQ(summaries[2].Scores, (std::vector<double>{50}));
  EXPECT_EQ(summaries[0].SlowCount(), 0) << "no probes measured: nothing is judged";
}

// A score whose x87 probe ran above 1.25 times the run's fastest was taken in a slow state: it
// stays in the scores, is left out of the statistics and is warned of; other CPUs, whose probe
// costs differ, are judged against their own.
TEST(ScoreSummaries, ScoresTakenInASlowStateAreLeftOutAndWarnedOf) {
  for (double scale : {1.0, 2.0}) {  // the same pattern on a processor twice as slow
    SCOPED_TRACE(scale);
    const std::vector<TScoreEntry> entries = {
        {TPrecision::Double, "FloorDoubleZRW", 16, 12 * scale}, {TPrecision::Double, "FloorDoubleZRW", 15, 12.5 * scale},
        {TPrecision::Double, "FloorDoubleZRW", 40, 30 * scale}, {TPrecision::Double, "FloorDoubleZRW", 17, 15 * scale},
    };
    EXPECT_EQ(SlowScores(entries), (std::vector<char>{0, 0, 1, 0})) << "15 is exactly 1.25 times 12: not slow";
    const TScoreSummary s = SummarizeScores(entries)[0];
    EXPECT_EQ(s.Scores.size(), 4u);
    EXPECT_EQ(s.SlowCount(), 1);
    EXPECT_EQ(s.Median, 16);
    EXPECT_EQ(s.Max, 17) << "the slow 40 is out";
    const auto warnings = SlowScoreWarnings(entries);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("FloorDoubleZRW: score 40 taken in a slow state (the x87 probe ran 2.50 times the "
                               "run's fastest"),
              std::string::npos)
        << warnings[0];
  }
}

// Two causes the ratio to the run's fastest cannot see: a probe above what any x86-64 needs (a
// run wholly in a slow state), and a sweep that lost the CPU to other work (its score is a wall
// time, its probes may be fine).
TEST(ScoreSummaries, AGrossProbeOrASweepWithoutTheCpuIsSlowToo) {
  const std::vector<TScoreEntry> entries = {
      {TPrecision::Double, "FloorDoubleZRW", 16, 12, 1.0},   {TPrecision::Double, "FloorDoubleZRW", 15, 12, 0.96},
      {TPrecision::Double, "FloorDoubleZRW", 30, 12, 0.55},  {TPrecision::Single, "FloorSingleZRW", 50, 31, 1.0},
      {TPrecision::Single, "FloorSingleZRW", 52, 33, 1.0},
  };
  EXPECT_EQ(SlowScores(entries), (std::vector<char>{0, 0, 1, 1, 1}));
  const auto warnings = SlowScoreWarnings(entries);
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0], "FloorDoubleZRW: score 30 taken while other work had the CPU (the sweep ran 55 % of its wall "
                         "time), so it reads high");
  EXPECT_NE(warnings[1].find("times the run's fastest"), std::string::npos) << warnings[1];
  // Every probe of a run above the bound: the ratio says nothing, the bound does.
  const std::vector<TScoreEntry> gross = {{TPrecision::Single, "FloorSingleZRW", 50, 31},
                                          {TPrecision::Single, "FloorSingleZRW", 52, 33}};
  EXPECT_EQ(SlowScores(gross), (std::vector<char>{1, 1}));
  EXPECT_EQ(SlowScoreWarnings(gross)[0], "FloorSingleZRW: score 50 taken in a slow state (the x87 probe ran 31.0 cycles "
                                         "per pass; no x86-64 needs 30), so it reads high");
}

}  // namespace
