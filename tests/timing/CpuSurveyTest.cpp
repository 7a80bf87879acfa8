// SPDX-License-Identifier: MIT
// Survey and move, with a fake probe (no timing): the fastest CPU is taken, a CPU that turns slow
// is left after a slow repetition, and a fixed CPU stays fixed with a warning when it is slow.
#include <gtest/gtest.h>

#include <map>

#include "timing/BenchRun.h"
#include "timing/CpuSurvey.h"

namespace {

// A machine whose CPUs read as the map says; pinning is only recorded.
struct TFakeMachine {
  std::map<int, double> Probe;
  std::vector<int> Pinned;
  TCpuPlacement Placement(std::optional<int> fixed = std::nullopt) {
    TCpuPlacement p;
    for (const auto& [cpu, cycles] : Probe) p.Cpus.push_back(cpu);
    p.Fixed = fixed;
    p.Probe = [this](int cpu) { return Probe.at(cpu); };
    p.Pin = [this](int cpu) {
      Pinned.push_back(cpu);
      return true;
    };
    return p;
  }
};

TEST(CpuSurvey, StartsOnTheFastestAndLeavesACpuThatTurnsSlow) {
  TFakeMachine machine{{{3, 24.0}, {4, 12.0}, {5, 12.4}, {6, 0.0}}, {}};  // 6: cannot run there
  TCpuMover mover(machine.Placement());
  EXPECT_EQ(mover.Start(), 4);
  EXPECT_EQ(machine.Pinned.back(), 4);
  ASSERT_EQ(mover.Surveys().size(), 1u);
  EXPECT_TRUE(mover.Surveys()[0].Slow(3));
  EXPECT_FALSE(mover.Surveys()[0].Slow(6)) << "a CPU that could not be probed is not judged";
  EXPECT_TRUE(mover.Warnings().empty());
  EXPECT_EQ(SurveyText(mover.Surveys(), mover.Cpu(), false), "timed on CPU 4 (the fastest of 4; CPU 3 was 2.0\u00d7 slow)");

  machine.Probe[4] = 26.0;  // the slow state moves to CPU 4
  machine.Probe[3] = 12.1;
  EXPECT_EQ(mover.AfterSlowRepetition(5), 3);
  EXPECT_EQ(machine.Pinned.back(), 3);
  EXPECT_EQ(mover.Moves(), 1);
  ASSERT_EQ(mover.Surveys().size(), 2u);
  EXPECT_EQ(mover.Surveys()[1].BeforeRepetition, 5);

  EXPECT_EQ(mover.AfterSlowRepetition(6), 3) << "still the fastest: no move";
  EXPECT_EQ(mover.Moves(), 1);
  machine.Probe[5] = 11.9;  // a little faster, but CPU 3 is not slow: the slow repetition was a passing one
  EXPECT_EQ(mover.AfterSlowRepetition(7), 3);
  EXPECT_EQ(mover.Moves(), 1);
}

TEST(CpuSurvey, AFixedCpuStaysAndIsWarnedOfWhenSlow) {
  TFakeMachine machine{{{3, 24.0}, {4, 12.0}}, {}};
  TCpuMover mover(machine.Placement(3));
  EXPECT_EQ(mover.Start(), 3);
  ASSERT_EQ(mover.Warnings().size(), 1u);
  EXPECT_NE(mover.Warnings()[0].find("CPU 3 is in a slow state for x87 code (its probe ran 2.0 times CPU 4's"),
            std::string::npos)
      << mover.Warnings()[0];
  EXPECT_EQ(mover.AfterSlowRepetition(1), 3);
  EXPECT_EQ(mover.Moves(), 0);
  EXPECT_EQ(mover.Surveys().size(), 1u) << "a fixed CPU is not surveyed again";
  for (int cpu : machine.Pinned) EXPECT_EQ(cpu, 3);

  TFakeMachine quiet{{{3, 12.2}, {4, 12.0}}, {}};
  TCpuMover fast(quiet.Placement(3));
  EXPECT_EQ(fast.Start(), 3);
  EXPECT_TRUE(fast.Warnings().empty()) << "within the ratio of the fastest: no warning";
}

// Score and the Benchmark commands: one scope per command, a slow sweep moves the thread, an
// inner scope (a command inside Benchmark All) surveys nothing of its own.
TEST(CpuSurvey, ASweepScopeMovesAfterASlowSweepAndNestsAsOne) {
  TFakeMachine machine{{{2, 12.0}, {5, 13.0}}, {}};
  TQuietCpuScope scope(machine.Placement());
  ASSERT_NE(TQuietCpuScope::Active(), nullptr);
  EXPECT_EQ(TQuietCpuScope::Active()->Cpu(), 2);
  {
    TQuietCpuScope inner(machine.Placement());
    EXPECT_EQ(TQuietCpuScope::Active()->Surveys().size(), 1u) << "the inner scope did not survey";
  }
  ASSERT_NE(TQuietCpuScope::Active(), nullptr) << "the inner scope's end is not the command's";
  TQuietCpuScope::AfterSweep(12.3);
  EXPECT_EQ(TQuietCpuScope::Active()->Surveys().size(), 1u) << "a sweep in the fast state: no survey";
  machine.Probe[2] = 30.0;
  TQuietCpuScope::AfterSweep(29.0);
  EXPECT_EQ(TQuietCpuScope::Active()->Cpu(), 5);
  EXPECT_EQ(TQuietCpuScope::Active()->Moves(), 1);
}

TEST(CpuSurvey, OneAllowedCpuIsNotSurveyed) {
  TFakeMachine machine{{{7, 30.5}}, {}};
  TCpuMover mover(machine.Placement());
  EXPECT_EQ(mover.Start(), 7);
  EXPECT_TRUE(mover.Surveys().empty());
  EXPECT_EQ(mover.AfterSlowRepetition(1), 7);
}

TEST(CpuSurvey, BenchRecordsTheSurveyAndTheCpuOfEachRepetition) {
  TFakeMachine machine{{{1, 20.0}, {2, 12.0}, {9, 13.0}}, {}};
  TBenchSettings settings;
  settings.Repetitions = 3;
  settings.Calls = 64;
  settings.Samples = 1;
  settings.Placement = machine.Placement();
  const TBenchReport report = RunBench({EmptyBenchKernel(TPrecision::Double)}, settings, 1.0);
  ASSERT_FALSE(report.Surveys.empty());
  EXPECT_EQ(report.Surveys[0].FastestCpu(), 2);
  EXPECT_EQ(report.RepetitionCpus, (std::vector<int>{2, 2, 2})) << "the fake CPU 2 stays the fastest";
  EXPECT_EQ(report.Results.back().Latency.Cpus, report.RepetitionCpus);
  EXPECT_FALSE(report.FixedCpu);
}

}  // namespace

namespace {

// Repetitions until decided: a figure is undecided while its 95 % interval (of the median, and of
// the paired difference) is wider than ±0.25 cycles; the time budget ends the run all the same.
TEST(AutoRepetitions, UndecidedWhileAnIntervalIsWiderThanAQuarterCycle) {
  auto figure = [](std::vector<double> cycles) {
    TBenchFigure f;
    f.Cycles = cycles;
    f.Ticks = f.NetTicks = f.NetCycles = cycles;
    f.Slow.assign(cycles.size(), 0);
    return f;
  };
  TBenchReport report;
  TBenchResult tight{EmptyBenchKernel(TPrecision::Double), {}, {}, {}};
  tight.Throughput = figure({10, 10.1, 10.05, 10, 10.1, 10.02, 10.08, 10.03});
  tight.Latency = figure({12, 12.1, 12.05, 12, 12.4, 12.02, 12.08, 12.03});
  report.Results.push_back(tight);
  EXPECT_TRUE(UndecidedFigures(report).empty());

  TBenchResult wide = tight;
  wide.Kernel.Label = "FloorDoubleWide";
  wide.Latency = figure({12, 13, 12.2, 12.9, 12.1, 12.8, 12.3, 12.7});  // 8 values: from the least to the most
  wide.Throughput.VsBaseline = TPairedDifference{};  // no interval: not decided
  report.Results.push_back(wide);
  const std::vector<std::string> undecided = UndecidedFigures(report);
  ASSERT_EQ(undecided.size(), 2u);
  EXPECT_EQ(undecided[0], "FloorDoubleWide/throughput (too few fast repetitions)");
  EXPECT_EQ(undecided[1], "FloorDoubleWide/latency (\u00b10.50 cycles)");

  TBenchSettings settings;
  settings.Repetitions = 2;  // too few for any interval: only the budget ends it
  settings.AutoRepetitions = true;
  settings.MaxSeconds = 0;  // spent at once: no repetition past the fewest
  settings.Calls = 64;
  settings.Samples = 1;
  const TBenchReport ran = RunBench({EmptyBenchKernel(TPrecision::Double)}, settings, 1.0);
  EXPECT_EQ(ran.Settings.Repetitions, 2) << "the budget ended it";
  EXPECT_FALSE(ran.Undecided.empty());
}

}  // namespace
