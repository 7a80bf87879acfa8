// SPDX-License-Identifier: MIT
// Statistics, the repetition scheme (interleaving, net figures, placement) and the warnings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "support/CpuAffinity.h"
#include "timing/BenchRun.h"
#include "timing/MachineCheck.h"
#include "timing/Tsc.h"

namespace {

// Expected lists median, minimum, maximum and MAD in that order, where MAD is the median of the
// distances from the median.
struct TStatCase {
  const char* Name;
  std::vector<double> Values;
  TSummary Expected;
};

// For 4, 1, 3, 2 the median is (2 + 3) / 2 = 2.5, the distances are 1.5, 1.5, 0.5, 0.5, and their
// median gives a MAD of 1. In the outlier row the distances are 0, 0, 1, 0, 990, so the MAD stays
// 0 while the maximum is 1000.
const std::vector<TStatCase> StatCases = {
    {"one value", {4}, {4, 4, 4, 0}},
    {"odd count, unsorted", {5, 1, 3}, {3, 1, 5, 2}},
    {"even count takes the middle pair's mean", {4, 1, 3, 2}, {2.5, 1, 4, 1}},
    {"an outlier moves neither median nor MAD", {10, 10, 11, 10, 1000}, {10, 10, 1000, 0}},
    {"empty", {}, {0, 0, 0, 0}},
};

std::vector<int> CallLog;  // which recording kernel ran, once per change
// Consecutive calls of one kernel collapse into one entry, so the log's length counts changes of
// kernel and not calls.
void Log(int id) {
  if (CallLog.empty() || CallLog.back() != id) CallLog.push_back(id);
}
std::int64_t KernelA(double x) { Log(1); return static_cast<std::int64_t>(x); }
std::int64_t KernelB(double x) { Log(2); return static_cast<std::int64_t>(x); }

// Overwritten on each call, so only the last argument survives; a test that reads it should bench
// a single value.
long double LastWide = 0;
std::int64_t RecordWide(long double x) { LastWide = x; return 0; }

// The cast erases the function's type, so the precisions given beside it must match its real
// signature, here a double argument.
std::vector<TBenchKernel> TwoKernels() {
  return {{"FloorDoubleA", TPrecision::Double, TPrecision::Double, reinterpret_cast<const void*>(&KernelA)},
          {"FloorDoubleB", TPrecision::Double, TPrecision::Double, reinterpret_cast<const void*>(&KernelB)}};
}

// Sixteen calls and one sample keep a run short. That suits tests of order and structure, which
// don't depend on precise timings.
TBenchSettings Small(int repetitions, std::uint64_t seed) {
  TBenchSettings s;
  s.Repetitions = repetitions;
  s.Seed = seed;
  s.Calls = 16;
  s.Samples = 1;
  return s;
}

}  // namespace

TEST(Statistics, MedianExtremesAndMad) {
  for (const auto& c : StatCases) {
    SCOPED_TRACE(c.Name);
    const TSummary s = Summarize(c.Values);
    EXPECT_DOUBLE_EQ(s.Median, c.Expected.Median);
    EXPECT_DOUBLE_EQ(s.Min, c.Expected.Min);
    EXPECT_DOUBLE_EQ(s.Max, c.Expected.Max);
    EXPECT_DOUBLE_EQ(s.Mad, c.Expected.Mad);
  }
  // The spread is (maximum - minimum) / median: (11 - 9) / 10 = 0.2. An empty summary has median 0
  // and must give 0, not a division by zero.
  EXPECT_DOUBLE_EQ(Summarize({9, 10, 11}).RelativeSpread(), 0.2);
  EXPECT_DOUBLE_EQ(TSummary{}.RelativeSpread(), 0);
}

// With one repetition per kernel in a fixed order, drift would hit the kernels unequally.
TEST(BenchRun, KernelsInterleavedInAShuffledOrderThatTheSeedRepeats) {
  // The log is shared by the whole file, so it is cleared before the run and returned as a copy
  // that the next run can't alter.
  auto order = [](std::uint64_t seed) {
    CallLog.clear();
    RunBench(TwoKernels(), Small(6, seed), 1.0);
    return CallLog;
  };
  const std::vector<int> first = order(7);
  EXPECT_EQ(order(7), first) << "the same seed must give the same order";
  EXPECT_NE(order(8), first);
  // Both kernels appear many times: each repetition mixes them (16 tasks each) rather than
  // running all of A and then all of B.
  const auto switches = first.size();
  // Running A and then B as blocks in each of the six repetitions would log about 12 entries; more
  // than 24 shows that the kernels are mixed inside a repetition.
  EXPECT_GT(switches, 6u * 4);
}

TEST(BenchRun, EmptiesFirstNetFiguresPerRepetitionAndTheBestPlacement) {
  int progressCalls = 0;
  TBenchSettings s = Small(5, 1);
  s.Calls = 256;
  // Progress is told the zero-based repetition, 0 to 4 here, and the total; comparing it with the
  // running count checks the order too.
  s.Progress = [&](int rep, int of) {
    EXPECT_EQ(rep, progressCalls);
    EXPECT_EQ(of, 5);
    ++progressCalls;
  };
  std::vector<TBenchKernel> kernels = {CatalogueBenchKernels()[0], CatalogueBenchKernels()[3]};  // Extended and Double QVM1
  const TBenchReport r = RunBench(kernels, s, 2.0);
  EXPECT_EQ(progressCalls, 5);
  // One empty kernel per loop width comes first, then the requested kernels in their given order.
  // Two widths and two kernels make four results, and the assertion stops the test before a wrong
  // index is used.
  ASSERT_EQ(r.Results.size(), 4u);
  EXPECT_EQ(r.Results[0].Kernel.Label, "FloorExtendedEmpty");
  EXPECT_EQ(r.Results[1].Kernel.Label, "FloorDoubleEmpty");
  EXPECT_TRUE(r.Results[0].Kernel.Empty);
  EXPECT_EQ(r.Results[2].Kernel.Label, "FloorExtendedQVM1");
  EXPECT_EQ(r.Results[3].Kernel.Label, "FloorDoubleQVM1");
  // The last argument of RunBench is the rate in ticks per nanosecond, so 5 ticks at 2.0 are 2.5
  // ns.
  EXPECT_DOUBLE_EQ(r.TicksToNs(5), 2.5);
  for (int k = 2; k < 4; ++k)
    for (TTimingMode mode : {TTimingMode::Throughput, TTimingMode::Latency}) {
      const TBenchFigure& f = r.Results[k].Figure(mode);
      // With two empties in front, result k has its empty kernel at k - 2: 2 pairs with 0
      // (Extended) and 3 with 1 (Double).
      const TBenchFigure& e = r.Results[k - 2].Figure(mode);
      ASSERT_EQ(f.Ticks.size(), 5u);
      ASSERT_EQ(f.NetTicks.size(), 5u);
      // Net: less the empty kernel timed from the same loop copy, never below zero; cycles at
      // the core clock measured around that repetition.
      ASSERT_EQ(r.CyclesPerTick.size(), 5u);
      for (int i = 0; i < 5; ++i) {
        // The empty's series is picked by this kernel's best copy, not by the empty's own, so both
        // come from the same code placement. Ticks of 12 against 9 leave 3; 9 against 9.5 is held
        // at 0.
        EXPECT_DOUBLE_EQ(f.NetTicks[i], std::max(0.0, f.Ticks[i] - e.CopyTicks[f.BestCopy][i]));
        EXPECT_DOUBLE_EQ(f.Cycles[i], f.Ticks[i] * r.CyclesPerTick[i]);
        EXPECT_DOUBLE_EQ(f.NetCycles[i], f.NetTicks[i] * r.CyclesPerTick[i]);
      }
      EXPECT_EQ(f.Slow, r.Slow);
      // The headline series is the fastest copy's, and the spread is measured from it.
      const double fastest = *std::min_element(f.CopyMedianTicks.begin(), f.CopyMedianTicks.end());
      EXPECT_DOUBLE_EQ(f.CopyMedianTicks[f.BestCopy], fastest);
      EXPECT_DOUBLE_EQ(f.TicksSummary.Median, fastest) << "both over the repetitions not taken in a slow state";
      EXPECT_EQ(f.PlacementDependent, f.PlacementSpread > s.PlacementThreshold);
      EXPECT_GT(f.TicksSummary.Min, 0);
    }
  for (TTimingMode mode : {TTimingMode::Throughput, TTimingMode::Latency})
    for (double net : r.Results[0].Figure(mode).NetTicks) EXPECT_EQ(net, 0);
}

// A chart fills in as the repetitions come: after each but the last, the figures so far, which
// the finished report then continues.
TEST(BenchRun, TellsTheFiguresSoFarAfterEachRepetitionButTheLast) {
  TBenchSettings s = Small(4, 3);
  std::vector<TBenchReport> soFar;
  // The report arrives by reference, so a copy is stored to keep the figures as they stood at that
  // moment.
  s.Repetition = [&](const TBenchReport& report) { soFar.push_back(report); };
  const TBenchReport r = RunBench(TwoKernels(), s, 1.0);
  ASSERT_EQ(soFar.size(), 3u);
  for (std::size_t at = 0; at < soFar.size(); ++at) {
    SCOPED_TRACE(at);
    ASSERT_EQ(soFar[at].Results.size(), r.Results.size());
    for (std::size_t k = 0; k < r.Results.size(); ++k)
      for (TTimingMode mode : {TTimingMode::Throughput, TTimingMode::Latency}) {
        const TBenchFigure& partial = soFar[at].Results[k].Figure(mode);
        const TBenchFigure& whole = r.Results[k].Figure(mode);
        // Snapshot 0 holds one repetition, snapshot 2 holds three. Only the length of Ticks is
        // compared, because the fastest copy may change as repetitions are added and Ticks then
        // follows another copy's series.
        ASSERT_EQ(partial.Ticks.size(), at + 1);
        EXPECT_EQ(partial.NetTicks.size(), at + 1);
        EXPECT_EQ(partial.Cycles.size(), at + 1);
        EXPECT_EQ(whole.Ticks.size(), 4u);
        // The same measurements, not yet all of them: each copy's series so far begins the whole one.
        for (int copy = 0; copy < TimingLoopCopies; ++copy)
          EXPECT_TRUE(std::equal(partial.CopyTicks[copy].begin(), partial.CopyTicks[copy].end(),
                                 whole.CopyTicks[copy].begin()));
        EXPECT_GT(partial.TicksSummary.Median, 0);
      }
  }
}

TEST(BenchRun, ReferenceLabelsCallRTLFloorOnWidenedArguments) {
  const auto kernels = CatalogueBenchKernels();
  ASSERT_EQ(kernels.size(), 12u);
  const char* references[] = {"FloorExtendedRTL", "FloorDoubleRTL", "FloorSingleRTL"};
  for (int i = 0; i < 3; ++i) {
    // The references are the last three of the twelve catalogue entries, which is why the count is
    // asserted first. RTLFloor takes a long double, so their loop is Extended whatever width the
    // values are rounded to.
    const TBenchKernel& k = kernels[9 + i];
    EXPECT_EQ(k.Label, references[i]);
    EXPECT_EQ(k.LoopWidth, TPrecision::Extended);
    EXPECT_EQ(k.ValueWidth, AllPrecisions[i]);
  }
  // A single-width reference gets the single nearest to each value, widened: 0.1f, not 0.1L.
  TBenchSettings s = Small(1, 1);
  s.Values = {0.1L};
  // Copying the catalogue entry keeps its widths, so only the called function differs; RecordWide
  // takes a long double to match the Extended loop.
  TBenchKernel wide = kernels[11];
  wide.Function = reinterpret_cast<const void*>(&RecordWide);
  const TBenchReport r = RunBench({wide}, s, 1.0);
  EXPECT_EQ(r.Results.size(), 2u);  // the extended empty kernel and the reference
  EXPECT_EQ(LastWide, static_cast<long double>(0.1f));
}

TEST(BenchRun, DefaultValuesArePositiveNegativeWholeAndHalves) {
  const auto v = DefaultBenchValues();
  // Exact comparison is sound here because whole numbers and halves are represented exactly in
  // binary.
  auto has = [&](long double x) { return std::find(v.begin(), v.end(), x) != v.end(); };
  EXPECT_TRUE(has(-2.5L) && has(2.5L) && has(-1.0L) && has(1.0L) && has(0.5L) && has(-0.5L));
}

TEST(Tsc, CalibratedRateIsPlausibleAndTheCounterAdvances) {
  const double rate = CalibrateTscTicksPerNs(3, 5);
  EXPECT_GT(rate, 0.1);  // 100 MHz .. 10 GHz
  EXPECT_LT(rate, 10.0);
  const std::uint64_t a = ReadTsc();
  EXPECT_GT(ReadTsc(), a);
}

TEST(SpreadWarnings, AboveTheThresholdOnly) {
  TBenchReport r;
  // Nothing is run in this test, so the function may be null; the warnings are worked out from
  // summaries filled in by hand.
  TBenchResult steady{{"FloorDoubleSteady", TPrecision::Double, TPrecision::Double, nullptr}, {}, {}, {}};
  steady.Throughput.TicksSummary = Summarize({10, 10.1, 10.2});
  steady.Latency.TicksSummary = Summarize({20, 20, 20});
  TBenchResult noisy = steady;
  noisy.Kernel.Label = "FloorDoubleNoisy";
  // The spread is (22 - 20) / 20 = 10 %, above the 5 % threshold, while the steady throughput
  // copied along has (10.2 - 10) / 10.1, about 2 %. Hence exactly one warning.
  noisy.Latency.TicksSummary = Summarize({20, 20, 22});
  r.Results = {steady, noisy};
  const auto w = SpreadWarnings(r, 0.05);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].find("FloorDoubleNoisy/latency"), std::string::npos);
  EXPECT_NE(w[0].find("10.0 %"), std::string::npos);

  noisy.Latency.PlacementDependent = true;
  noisy.Latency.CopyMedianTicks = {20, 30, 20, 20};
  // Results holds copies, so the changed noisy result has to be assigned again before the
  // placement check sees it.
  r.Results = {steady, noisy};
  const auto p = PlacementWarnings(r);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_NE(p[0].find("FloorDoubleNoisy/latency: cost depends on code placement (20.00 to 30.00"), std::string::npos);
}

// Builds a small imitation of the system's CPU folder and load file, so the warnings depend on
// what a test writes and not on the machine. The process id in the folder name keeps concurrent
// runs apart.
class MachineWarningsTest : public ::testing::Test {
 protected:
  std::filesystem::path Root = std::filesystem::temp_directory_path() /
                               ("floorbench-machine-" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(Root); }
  void TearDown() override { std::filesystem::remove_all(Root); }
  void Governor(int cpu, const char* name) {
    const auto dir = Root / ("cpu" + std::to_string(cpu)) / "cpufreq";
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // warnings read it.
    std::ofstream(dir / "scaling_governor") << name << "\n";
  }
  void Load(const char* text) { std::ofstream(Root / "loadavg") << text; }
  TMachineSources Sources(bool hypervisor = false) {
    return {Root.string(), (Root / "loadavg").string(), hypervisor};
  }
};

TEST_F(MachineWarningsTest, QuietMachineGivesNone) {
  Governor(0, "performance");
  Governor(1, "performance");
  Load("0.42 0.30 0.10 1/100 123\n");
  EXPECT_TRUE(MachineWarnings(Sources()).empty());
}

TEST_F(MachineWarningsTest, GovernorLoadAndHypervisorEachWarnOnce) {
  Governor(0, "performance");
  Governor(1, "powersave");
  Governor(2, "powersave");
  Load("3.50 2.00 1.00 4/200 123\n");
  const auto w = MachineWarnings(Sources(true));
  // Two CPUs on powersave still give a single governor warning; the order is governor, load,
  // hypervisor.
  ASSERT_EQ(w.size(), 3u);
  EXPECT_NE(w[0].find("governor is \"powersave\""), std::string::npos);
  EXPECT_NE(w[1].find("load average 3.5"), std::string::npos);
  EXPECT_NE(w[2].find("hypervisor"), std::string::npos);
}

TEST_F(MachineWarningsTest, UnreadableSourcesGiveNoWarning) {
  EXPECT_TRUE(MachineWarnings(Sources()).empty());  // no cpufreq, no loadavg file
  // A negative result marks an unreadable file, which a real load average, being zero or more,
  // can't be confused with.
  EXPECT_LT(LoadAverage1((Root / "missing").string()), 0);
}

TEST(Pinning, ToTheCurrentCpuAndNotToANonexistentOne) {
  const testing_cpu::TAffinityGuard affinity;
  // If the mask wasn't read, the guard has nothing to put back, so the test stops before pinning
  // could carry over into later tests.
  ASSERT_TRUE(affinity.Held());
  const int cpu = CurrentCpu();
  EXPECT_TRUE(PinToCpu(cpu));
  EXPECT_EQ(CurrentCpu(), cpu);
  EXPECT_FALSE(PinToCpu(-1));
  // This is the highest number a cpu_set_t can hold, so it fits the mask and is refused only
  // because no such CPU is available.
  EXPECT_FALSE(PinToCpu(CPU_SETSIZE - 1));
}
