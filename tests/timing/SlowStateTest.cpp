// SPDX-License-Identifier: MIT
// The core clock, repetitions taken in a slow state, and kernels compared paired by repetition.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "benchmark/LoopCalibration.h"
#include "timing/BenchRun.h"
#include "timing/CoreClock.h"
#include "timing/MachineCheck.h"

namespace {

TEST(CoreClock, CyclesPerTickArePlausibleAndDoNotDependOnTheChainsLength) {
  const double shortChain = MeasureCyclesPerTick(5, 8);
  const double longChain = MeasureCyclesPerTick(5, 64);
  // A core between 0.3 and 8 GHz against a TSC between 1 and 5 GHz.
  EXPECT_GT(longChain, 0.06);
  EXPECT_LT(longChain, 8.0);
  // Per add, not per call: the framing would show as a shorter chain reading fewer cycles per tick.
  EXPECT_NEAR(shortChain / longChain, 1.0, 0.1);
  EXPECT_GT(MeasureCalibrationTicks(500), 1.0) << "two fldcw and an integer store take more than a tick";
}

TEST(SlowState, AboveTheRatioTimesTheRunsFastestProbe) {
  struct TCase {
    const char* Name;
    std::vector<double> Probes;
    std::vector<char> Slow;
  };
  const std::vector<TCase> cases = {
      {"steady", {12.0, 12.2, 12.1}, {0, 0, 0}},
      {"exactly 1.25 times is not slow", {12.0, 15.0, 15.01}, {0, 0, 1}},
      {"a burst in the middle", {12.0, 30.0, 28.0, 12.3}, {0, 1, 1, 0}},
      {"the fastest need not come first", {40.0, 12.0, 12.0}, {1, 0, 0}},
      {"a whole run in a gross slow state: above the absolute bound", {31.0, 33.0, 32.0}, {1, 1, 1}},
      {"a slower processor's steady run, below the bound", {26.0, 27.0, 26.5}, {0, 0, 0}},
      {"none", {}, {}},
      // A probe that was not measured (0: a document without one, a sweep in another process)
      // neither counts as the fastest nor is slow; the copies of the rule once disagreed on it.
      {"an unmeasured probe is no fastest", {0.0, 12.0, 16.0}, {0, 0, 1}},
      {"an unmeasured probe does not hide the absolute bound", {0.0, 31.0}, {0, 1}},
      {"nothing measured", {0.0, 0.0}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(SlowRepetitions(c.Probes, 1.25), c.Slow);
    EXPECT_EQ(SlowProbes(c.Probes), c.Slow);
  }
  EXPECT_EQ(FastestProbe({0.0, 14.0, 12.5}), 12.5);
  EXPECT_FALSE(ProbeIsSlow(15.0, 0.0)) << "no fastest: only the absolute bound";
  EXPECT_TRUE(ProbeIsSlow(30.5, 0.0));
  EXPECT_EQ(SlowRepetitionsText(3, 10), "3 of 10 repetitions taken in a slow state, left out");
  EXPECT_EQ(SlowRepetitionsText(0, 10), "");
}

TEST(SlowState, SummariesLeaveOutTheSlowRepetitions) {
  TBenchFigure f;
  f.Ticks = {10, 40, 11, 12};
  f.NetTicks = {4, 34, 5, 6};
  f.Cycles = {13, 52, 14, 15};
  f.NetCycles = {5, 44, 6, 7};
  f.Slow = {0, 1, 0, 0};
  SummarizeFigure(f);
  EXPECT_EQ(f.SlowCount(), 1);
  EXPECT_DOUBLE_EQ(f.TicksSummary.Median, 11);
  EXPECT_DOUBLE_EQ(f.TicksSummary.Max, 12) << "the slow 40 is out";
  EXPECT_DOUBLE_EQ(f.NetCyclesSummary.Median, 6);
  EXPECT_DOUBLE_EQ(f.CyclesSummary.Min, 13);
  f.Slow = {1, 1, 1, 1};  // a child's run all in the slow state: nothing better to show
  SummarizeFigure(f);
  EXPECT_DOUBLE_EQ(f.TicksSummary.Max, 40);

  TBenchReport r;
  r.Slow = {1, 1, 0, 1};
  EXPECT_TRUE(r.MostlySlow());
  ASSERT_EQ(SlowStateWarnings(r).size(), 1u);
  EXPECT_NE(SlowStateWarnings(r)[0].find("3 of 4 repetitions taken in a slow state"), std::string::npos);
  r.Slow = {1, 1, 0, 0};
  EXPECT_FALSE(r.MostlySlow()) << "half is not more than half";
  EXPECT_TRUE(SlowStateWarnings(r).empty());
  r.CalibrationCycles = {31.5, 33, 32, 36};
  r.Slow = SlowRepetitions(r.CalibrationCycles, SlowStateRatio);
  ASSERT_EQ(SlowStateWarnings(r).size(), 1u);
  EXPECT_NE(SlowStateWarnings(r)[0].find("4 of 4 repetitions taken in a slow state, left out: the x87 probe never ran "
                                         "below 31.5 cycles per pass (no x86-64 needs 30): the whole run was taken in "
                                         "a slow state"),
            std::string::npos)
      << SlowStateWarnings(r)[0];
}

TBenchResult Figures(const char* label, std::vector<double> cycles, std::vector<char> slow = {}) {
  TBenchResult r{{label, TPrecision::Double, TPrecision::Double, nullptr}, {}, {}, {}};
  if (slow.empty()) slow.assign(cycles.size(), 0);
  for (TBenchFigure* f : {&r.Throughput, &r.Latency}) {
    f->Ticks = f->NetTicks = f->NetCycles = f->Cycles = cycles;
    f->Slow = slow;
    SummarizeFigure(*f);
  }
  return r;
}

TEST(PairedDifference, MedianDifferenceWithAnIntervalFromTheRepetitions) {
  // The baseline drifts from 20 to 29 cycles over the run; the pairing removes the drift.
  const std::vector<double> base = {20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
  auto shifted = [&](std::vector<double> by) {
    std::vector<double> v = base;
    for (std::size_t i = 0; i < v.size(); ++i) v[i] += by[i];
    return v;
  };
  struct TCase {
    const char* Name;
    std::vector<double> Kernel;
    TDifferenceVerdict Verdict;
    double Median, Low, High;
  };
  const std::vector<TCase> cases = {
      {"one cycle slower every time, whatever the drift", shifted({1, 1.1, 0.9, 1, 1, 1.2, 0.8, 1, 1, 1}),
       TDifferenceVerdict::Slower, 1.0, 0.9, 1.1},
      {"faster", shifted({-2, -2, -2, -2, -2, -2, -2, -2, -2, -3}), TDifferenceVerdict::Faster, -2, -2, -2},
      {"straddling zero", shifted({-1, 1, -1, 1, -1, 1, -1, 1, -1, 1}), TDifferenceVerdict::NoDifference, 0, -1, 1},
      // Two of ten may lie outside without moving the interval across zero.
      {"one outlier each side", shifted({-9, 1, 1, 1, 1, 1, 1, 1, 1, 9}), TDifferenceVerdict::Slower, 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBenchReport r;
    r.Results = {Figures("FloorDoubleBase", base), Figures("FloorDoubleKernel", c.Kernel)};
    ASSERT_TRUE(AddPairedDifferences(r, "FloorDoubleBase"));
    EXPECT_EQ(r.Baseline, "FloorDoubleBase");
    EXPECT_FALSE(r.Results[0].Latency.VsBaseline) << "the baseline is not compared with itself";
    const TPairedDifference& d = *r.Results[1].Latency.VsBaseline;
    EXPECT_EQ(d.Baseline, "FloorDoubleBase");
    EXPECT_EQ(d.Pairs, 10);
    EXPECT_TRUE(d.HasInterval);
    EXPECT_NEAR(d.Cycles, c.Median, 1e-9);
    EXPECT_NEAR(d.LowCycles, c.Low, 1e-9);   // the 2nd smallest of 10 differences
    EXPECT_NEAR(d.HighCycles, c.High, 1e-9); // the 2nd largest
    EXPECT_NEAR(d.Percent, 100 * c.Median / 24.5, 1e-9);
    EXPECT_EQ(d.Verdict, c.Verdict);
  }
}

TEST(PairedDifference, SlowRepetitionsAreNotPairedAndFewPairsGiveNoInterval) {
  TBenchReport r;
  r.Results = {Figures("FloorDoubleBase", {20, 20, 20, 20, 20, 20, 20}),
               Figures("FloorDoubleKernel", {21, 21, 21, 21, 21, 21, 90}, {0, 0, 0, 0, 0, 1, 1})};
  ASSERT_TRUE(AddPairedDifferences(r, "FloorDoubleBase"));
  const TPairedDifference& d = *r.Results[1].Throughput.VsBaseline;
  EXPECT_EQ(d.Pairs, 5);
  EXPECT_FALSE(d.HasInterval) << "5 pairs: even min to max covers under 95 %";
  EXPECT_EQ(d.Verdict, TDifferenceVerdict::NoDifference);
  EXPECT_DOUBLE_EQ(d.Cycles, 1);
  EXPECT_FALSE(AddPairedDifferences(r, "FloorDoubleMissing"));
  r.Results[0].Failure = "crashed: Segmentation fault";
  EXPECT_FALSE(AddPairedDifferences(r, "FloorDoubleBase")) << "a failed kernel is no baseline";
}

// A loaded kernel's child spent wholly in a mild slow state: its own probes agree (13.9 to 16),
// the program's fast ones (12) show it; and a program whose probes all read 16 against a child's
// 12 had its own run in one. The program's pairs are made again, the child's kept.
TEST(SlowState, ChildrenAndTheProgramAreJudgedAgainstTheFastestProbeOfAll) {
  TBenchReport r;
  r.Settings.Repetitions = 3;
  r.CalibrationCycles = {12.0, 12.2, 12.1};
  r.Slow = SlowRepetitions(r.CalibrationCycles, SlowStateRatio);
  r.Results.push_back(Figures("FloorDoubleQVM1", {30, 31, 32}));
  r.Results.push_back(Figures("FloorDoubleZRW", {30, 30, 31}));
  TBenchResult child = Figures("FloorDoubleMine", {40, 41, 60});
  child.Kernel.Loaded = true;
  for (TBenchFigure* f : {&child.Throughput, &child.Latency}) {
    f->Probes = {15.4, 13.9, 16.0};
    f->Slow = SlowRepetitions(f->Probes, SlowStateRatio);
    SummarizeFigure(*f);
    f->VsBaseline = TPairedDifference{"FloorDoubleQVM1", 3, 9, 8, 10};
  }
  EXPECT_EQ(child.Latency.SlowCount(), 0) << "on its own, nothing to tell";
  r.Results.push_back(child);
  for (auto& x : r.Results)
    for (TBenchFigure* f : {&x.Throughput, &x.Latency})
      if (!x.Kernel.Loaded) f->Slow = r.Slow, f->Probes = r.CalibrationCycles;
  ASSERT_TRUE(AddPairedDifferences(r, "FloorDoubleQVM1"));
  r.Results[2].Latency.VsBaseline = child.Latency.VsBaseline;  // as the child sent it

  JudgeSlowAcrossProcesses(r);
  EXPECT_EQ(r.Results[2].Latency.Slow, (std::vector<char>{1, 0, 1})) << "above 1.25 x 12: 15.4 and 16";
  EXPECT_DOUBLE_EQ(r.Results[2].Latency.CyclesSummary.Median, 41);
  EXPECT_EQ(r.Results[2].Latency.VsBaseline->Cycles, 9) << "the child's pair kept";
  EXPECT_EQ(r.SlowCount(), 0);
  ASSERT_TRUE(r.Results[1].Latency.VsBaseline);
  EXPECT_EQ(r.Results[1].Latency.VsBaseline->Pairs, 3);

  // The other way round: the child saw the fast state, the program never did.
  for (double& p : r.CalibrationCycles) p += 4;  // 16 and more
  r.Slow = SlowRepetitions(r.CalibrationCycles, SlowStateRatio);
  EXPECT_EQ(r.SlowCount(), 0);
  r.Results[2].Latency.Probes = r.Results[2].Throughput.Probes = {12.0, 12.1, 12.2};
  JudgeSlowAcrossProcesses(r);
  EXPECT_EQ(r.SlowCount(), 3);
  EXPECT_EQ(r.Results[0].Latency.SlowCount(), 3);
  EXPECT_EQ(r.Results[1].Latency.VsBaseline->Pairs, 0) << "no repetition of the program's left to pair";
}

// The slow state made on purpose: another process on the same CPU that runs an fldcw loop in
// short bursts between short sleeps, during repetitions 3 to 5 of 8, taking the CPU from the
// bench in turns shorter than a probe. Those repetitions are marked and the summaries come from
// the others. The bench runs in a child at the lowest priority, which it cannot raise again.
TEST(SlowState, ACompetingX87LoopOnTheSameCpuMarksItsRepetitions) {
  constexpr int Repetitions = 8;
  struct TOutcome {
    char Slow[Repetitions];
    double Probes[Repetitions];
    double Cycles[Repetitions];
    double Median;
    bool RealTime;
  } outcome{};
  int results[2];
  ASSERT_EQ(pipe(results), 0);
  const pid_t bench = fork();
  ASSERT_GE(bench, 0);
  if (bench == 0) {
    PinToCpu(CurrentCpu());
    setpriority(PRIO_PROCESS, 0, 19);
    pid_t competitor = -1;
    auto stop = [&] {
      if (competitor > 0) kill(competitor, SIGKILL), waitpid(competitor, nullptr, 0);
      competitor = -1;
    };
    TBenchSettings s;
    s.Repetitions = Repetitions;
    s.Calls = 1024;
    s.Samples = 3;
    s.Progress = [&](int rep, int) {
      if (rep == 6) stop();
      if (rep != 3) return;
      int ready[2];
      if (pipe(ready) != 0) _exit(2);
      competitor = fork();
      if (competitor == 0) {
        setpriority(PRIO_PROCESS, 0, 0);
        prctl(PR_SET_TIMERSLACK, 1UL);  // its sleeps as short as asked
        // Real-time: each of its wake-ups takes the CPU at once.
        const sched_param realTime{1};
        const char* started = sched_setscheduler(0, SCHED_FIFO, &realTime) == 0 ? "r" : "n";
        const timespec pause{0, 40'000};
        for (bool first = true;; first = false) {
          LoopCalibration0(4000);  // about 40 microseconds of fldcw work
          if (first && write(ready[1], started, 1) != 1) _exit(1);
          nanosleep(&pause, nullptr);
        }
      }
      char c;
      if (read(ready[0], &c, 1) != 1) _exit(3);  // it runs before the repetition starts
      outcome.RealTime = c == 'r';
      close(ready[0]);
      close(ready[1]);
    };
    const TBenchReport r = RunBench({CatalogueBenchKernels()[3]}, s, 1.0);  // FloorDoubleQVM1
    stop();
    const TBenchFigure& f = r.Results.back().Throughput;
    for (int i = 0; i < Repetitions; ++i) {
      outcome.Slow[i] = f.Slow[i];
      outcome.Probes[i] = r.CalibrationCycles[i];
      outcome.Cycles[i] = f.Cycles[i];
    }
    outcome.Median = f.CyclesSummary.Median;
    _exit(write(results[1], &outcome, sizeof outcome) == sizeof outcome ? 0 : 4);
  }
  close(results[1]);
  const bool received = read(results[0], &outcome, sizeof outcome) == sizeof outcome;
  close(results[0]);
  int status = 0;
  waitpid(bench, &status, 0);
  ASSERT_TRUE(received && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

  if (!outcome.RealTime) GTEST_SKIP() << "no real-time scheduling here: the competitor could not preempt the bench";
  std::string probes;
  for (double c : outcome.Probes) probes += " " + std::to_string(c);
  SCOPED_TRACE("probes, cycles per pass:" + probes);
  for (int i = 3; i < 6; ++i) EXPECT_TRUE(outcome.Slow[i]) << "repetition " << i << " ran beside the competitor";
  std::vector<double> kept;
  for (int i = 0; i < Repetitions; ++i)
    if (!outcome.Slow[i]) kept.push_back(outcome.Cycles[i]);
  // On a machine so busy that every probe ran above the absolute bound, all are slow and the
  // summary has nothing better than all of them.
  if (kept.empty()) kept.assign(outcome.Cycles, outcome.Cycles + Repetitions);
  EXPECT_DOUBLE_EQ(outcome.Median, Median(kept));
}

}  // namespace
