// SPDX-License-Identifier: MIT
#include "timing/BenchRun.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <random>

#include "kernels/PrecisionTraits.h"
#include "rtl/Trunc.h"
#include "timing/CoreClock.h"
#include "timing/MachineCheck.h"
#include "timing/Tsc.h"

namespace {

// Times a set of kernels over shuffled repetitions and turns the raw ticks per call into medians,
// net costs, spreads and comparisons with a baseline. A run lays out one task per result, mode and
// loop copy, warms them up and repeats them; the figures are then recomputed from all the series
// gathered so far. Those series share the repetition as their index, so ticks, probes, clock
// ratios and slow marks must stay in step. The free functions further down work on a finished or
// partial report: they mark slow repetitions, pair kernels with the baseline, word warnings and
// tell which figures still need repetitions.
constexpr std::array<TTimingMode, 2> Modes = {TTimingMode::Throughput, TTimingMode::Latency};


// One timed unit: a kernel in one mode from one copy of the loop.
struct TTask {
  // Index into the report's results, where the empty kernels come first, so it is not the position
  // in the list the caller passed.
  std::size_t Kernel;
  TTimingMode Mode;
  int Copy;
};

}  // namespace

const char* TimingModeName(TTimingMode mode) { return mode == TTimingMode::Throughput ? "throughput" : "latency"; }

// Only the type of the visitor's argument matters here: it selects the catalogue of that
// precision. The reference entries all time the same RTLFloor through the Extended loop, and
// differ in the width their arguments are rounded to first.
std::vector<TBenchKernel> CatalogueBenchKernels() {
  std::vector<TBenchKernel> kernels;
  for (TPrecision p : AllPrecisions)
    VisitPrecision(p, [&](auto traits) {
      for (const auto& k : decltype(traits)::Catalogue())
        kernels.push_back({k.Label, p, p, reinterpret_cast<const void*>(k.Function), false, k.Loaded});
    });
  for (TPrecision p : AllPrecisions)
    kernels.push_back({std::string(ReferenceLabel(p)), TPrecision::Extended, p,
                       reinterpret_cast<const void*>(&RTLFloor), false});
  return kernels;
}

TBenchKernel EmptyBenchKernel(TPrecision width) {
  return {std::string(EmptyLabel(width)), width, width, EmptyKernel(width), true};
}

// Both signs, both zeros, whole numbers and exact halves. Rounding to a 24-bit significand leaves
// even the largest unchanged: 1000000.5 is 2000001 halves, which needs 21 bits.
std::vector<long double> DefaultBenchValues() {
  return {-1000000.5L, -1000.0L, -2.5L, -2.0L, -1.5L, -1.0L, -0.5L, -0.0L,
          0.0L,        0.5L,     1.0L,  1.5L,  2.0L,  2.5L,  1000.0L, 1000000.5L};
}

namespace {

// One RunBench: the results, the arguments they are timed on, the tasks and their figures so far.
class TBenchRun {
 public:
  // Calls and samples are raised to at least 1, since Measure divides by the one and needs a pass
  // of the other to have a result. The settings are held by reference and must outlive this
  // object.
  TBenchRun(const std::vector<TBenchKernel>& kernels, const TBenchSettings& settings, double ticksPerNs)
      : FSettings(settings), FCalls(std::max<std::uint64_t>(settings.Calls, 1)), FSamples(std::max(settings.Samples, 1)) {
    FReport.TicksPerNs = ticksPerNs;
    FReport.Settings = settings;
    // The report's copy of the settings drops the callbacks, so a report kept after the run holds
    // nothing that refers to the caller's objects.
    FReport.Settings.Progress = nullptr;
    FReport.Settings.Repetition = nullptr;
    // Order matters: the arguments and tasks are built per entry of the results, and from here on
    // refer to them by index, so no result may be added, removed or moved later.
    AddResults(kernels);
    BuildValues();
    for (std::size_t k = 0; k < FReport.Results.size(); ++k)
      for (TTimingMode mode : Modes)
        for (int copy = 0; copy < TimingLoopCopies; ++copy) FTasks.push_back({k, mode, copy});
    FPerCopy.resize(FTasks.size());
  }

  // Asked for 5 repetitions, the loop runs 0 to 4 unconditionally. With AutoRepetitions it then
  // decides before each further one whether to go on, so the time budget can end the run only
  // after those 5.
  TBenchReport Run() {
    const int repetitions = std::max(FSettings.Repetitions, 1);
    if (FSettings.Placement) {
      FMover.emplace(*FSettings.Placement);
      FMover->Start();  // before the warm-up, which then runs where the timing will
    }
    // Warm-up: every task once, untimed, so caches, predictors and the clock have settled.
    for (const auto& t : FTasks) Measure(t);
    FReport.StartCyclesPerTick = MeasureCyclesPerTick();
    // The same seed gives the same sequence of orders with the same standard library. Each
    // repetition shuffles the order left by the one before.
    std::mt19937_64 shuffle(FSettings.Seed);
    std::vector<TTask> order = FTasks;
    for (int rep = 0;; ++rep) {
      if (rep >= repetitions) {
        // Past the repetitions asked: more only until every figure is decided, or the budget ends.
        if (!FSettings.AutoRepetitions) break;
        // The decision reads the summaries, which do not yet include the repetition just measured,
        // so they are rebuilt first.
        Summarize();
        FReport.Undecided = UndecidedFigures(FReport);
        if (FReport.Undecided.empty() || Elapsed() >= FSettings.MaxSeconds) break;
        if (FSettings.Repetition) FSettings.Repetition(FReport);
      }
      // A total of 0 tells the callback that the number of repetitions is not known in advance.
      if (FSettings.Progress) FSettings.Progress(rep, FSettings.AutoRepetitions ? 0 : repetitions);
      Repeat(order, shuffle);
      MoveAfterSlow(rep, repetitions);
      // Between repetitions, outside any timed loop: the figures so far.
      if (FSettings.Repetition && rep + 1 < repetitions) {
        Summarize();
        FSettings.Repetition(FReport);
      }
    }
    // Takes the sink as an input the compiler cannot see through, so the value the loops leave
    // there counts as used.
    asm volatile("" ::"r"(FSink));
    // Brings in the last repetition. RecordPlacement has to follow, because it judges the
    // undecided figures from these summaries.
    Summarize();
    RecordPlacement();
    return FReport;
  }

 private:
  // An empty kernel for each loop width a kernel uses, then the kernels.
  void AddResults(const std::vector<TBenchKernel>& kernels) {
    // An empty kernel is added only for widths that a real kernel loops over. Each real kernel
    // therefore finds one of its own width when the net figures are made.
    for (TPrecision width : AllPrecisions) {
      const bool used = std::any_of(kernels.begin(), kernels.end(), [&](const TBenchKernel& k) {
        return !k.Empty && k.LoopWidth == width;
      });
      if (used) FReport.Results.push_back({EmptyBenchKernel(width), {}, {}, {}});
    }
    for (const auto& k : kernels) FReport.Results.push_back({k, {}, {}, {}});
  }

  // Arguments per (loop width, value width), built once.
  void BuildValues() {
    // Runs parallel to FValues: the position of a key here is the index of its arguments there.
    // Results with the same pair of widths share one entry, and indices stay valid while the
    // vector grows.
    std::vector<std::pair<TPrecision, TPrecision>> keys;
    for (const auto& r : FReport.Results) {
      const auto key = std::make_pair(r.Kernel.LoopWidth, r.Kernel.ValueWidth);
      auto at = std::find(keys.begin(), keys.end(), key);
      if (at == keys.end()) {
        std::vector<long double> rounded;
        if (key.first == key.second) {
          rounded = FSettings.Values;
        } else {  // a narrower value widened by the caller
          // Rounds to the value width first, then hands the rounded numbers to the wider loop. The
          // kernel thus sees arguments that the narrower type can hold.
          TTimingValues narrow(key.second, FSettings.Values);
          for (std::size_t i = 0; i < FSettings.Values.size(); ++i) rounded.push_back(narrow.At(i));
        }
        FValues.emplace_back(key.first, rounded);
        keys.push_back(key);
        at = keys.end() - 1;
      }
      FValuesOf.push_back(static_cast<std::size_t>(at - keys.begin()));
    }
  }

  // Returns ticks per call from the quickest of the samples, since interruptions only add time.
  // With 1000 calls and samples of 12400, 12000 and 15000 ticks the result is 12.0.
  double Measure(const TTask& t) {
    const auto& r = FReport.Results[t.Kernel];
    const TTimingValues& v = FValues[FValuesOf[t.Kernel]];
    const TTimingLoop loop = TimingLoop(r.Kernel.LoopWidth, t.Mode, t.Copy);
    std::uint64_t best = UINT64_MAX;
    for (int s = 0; s < FSamples; ++s) best = std::min(best, loop(r.Kernel.Function, v.Data(), v.Mask(), FCalls, &FSink));
    return static_cast<double>(best) / static_cast<double>(FCalls);
  }
  // Must give the order in which the constructor fills FTasks, which also requires the mode's
  // numeric value to match its place in Modes. With 4 copies, kernel 2, mode 1 and copy 3 would
  // give (2 * 2 + 1) * 4 + 3 = 23.
  std::size_t IndexOf(const TTask& t) const {
    return (t.Kernel * Modes.size() + static_cast<std::size_t>(t.Mode)) * TimingLoopCopies + t.Copy;
  }

  double Elapsed() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - FStarted).count(); }

  // One repetition: every task once in a new order, between two probes.
  void Repeat(std::vector<TTask>& order, std::mt19937_64& shuffle) {
    const TProbe before = MeasureProbe();
    FReport.RepetitionCpus.push_back(FMover ? FMover->Cpu() : CurrentCpu());
    std::shuffle(order.begin(), order.end(), shuffle);  // drift hits every kernel alike
    // The series is found by the task's canonical index, not its place in the shuffled order, so
    // entry i of each series belongs to repetition i.
    for (const auto& t : order) FPerCopy[IndexOf(t)].push_back(Measure(t));
    const TProbe after = MeasureProbe();
    // The clock ratio is the mean of the two probes, 1.1 and 1.3 giving 1.2, but the calibration
    // keeps the worse one: a slow state at either end is enough to count against the repetition.
    FReport.CyclesPerTick.push_back((before.CyclesPerTick + after.CyclesPerTick) / 2);
    FReport.CalibrationCycles.push_back(std::max(before.Cycles, after.Cycles));
  }

  // A slow repetition, against everything probed so far (the surveys included): find the quiet
  // core before the next one.
  void MoveAfterSlow(int rep, int repetitions) {
    // A move pays off only if another repetition may follow. With AutoRepetitions that is not
    // known yet, so it is assumed.
    const bool more = FSettings.AutoRepetitions || rep + 1 < repetitions;
    if (!FMover || !more) return;
    std::vector<double> known = FReport.CalibrationCycles;
    for (const TCpuSurvey& survey : FMover->Surveys()) known.push_back(survey.FastestCycles());
    if (ProbeIsSlow(FReport.CalibrationCycles.back(), FastestProbe(known), FSettings.SlowRatio))
      FMover->AfterSlowRepetition(rep + 1);
  }

  // How many repetitions ran, until what was decided, and where.
  void RecordPlacement() {
    FReport.Settings.Repetitions = static_cast<int>(FReport.CalibrationCycles.size());
    if (FSettings.AutoRepetitions) FReport.Undecided = UndecidedFigures(FReport);
    if (FMover) {
      FReport.Surveys = FMover->Surveys();
      FReport.Moves = FMover->Moves();
      FReport.StartedOnCpu = FMover->StartedOn();
      FReport.FixedCpu = FSettings.Placement->Fixed.has_value();
      FReport.CpuWarnings = FMover->Warnings();
    }
    FReport.Seconds = Elapsed();
  }

  // The figures over the repetitions measured so far.
  void Summarize() {
    FReport.Slow = SlowRepetitions(FReport.CalibrationCycles, FSettings.SlowRatio);
    SummarizeCopies();
    SummarizeNet();
    if (!FSettings.Baseline.empty()) AddPairedDifferences(FReport, FSettings.Baseline);
  }

  // Each figure from its copies: each copy's median of the fast repetitions, the best copy's
  // series, and how far the copies spread.
  void SummarizeCopies() {
    const std::vector<char>& slow = FReport.Slow;
    auto fastMedian = [&](const std::vector<double>& series) {
      std::vector<double> fast;
      for (std::size_t i = 0; i < series.size(); ++i)
        if (!slow[i]) fast.push_back(series[i]);
      // When all repetitions were slow, the whole series is used, so there is still a median to
      // compare copies by.
      return Median(fast.empty() ? series : fast);
    };
    for (std::size_t k = 0; k < FReport.Results.size(); ++k) {
      for (TTimingMode mode : Modes) {
        TBenchFigure& f = mode == TTimingMode::Throughput ? FReport.Results[k].Throughput : FReport.Results[k].Latency;
        for (int copy = 0; copy < TimingLoopCopies; ++copy) {
          f.CopyTicks[copy] = FPerCopy[IndexOf({k, mode, copy})];
          f.CopyMedianTicks[copy] = fastMedian(f.CopyTicks[copy]);
        }
        const auto fastest = std::min_element(f.CopyMedianTicks.begin(), f.CopyMedianTicks.end());
        const auto slowest = std::max_element(f.CopyMedianTicks.begin(), f.CopyMedianTicks.end());
        f.BestCopy = static_cast<int>(fastest - f.CopyMedianTicks.begin());
        // Relative to the fastest copy: medians of 10 and 12 ticks give 0.2. A fastest median of 0
        // counts as no spread instead of dividing by it.
        f.PlacementSpread = *fastest > 0 ? (*slowest - *fastest) / *fastest : 0;
        f.PlacementDependent = f.PlacementSpread > FSettings.PlacementThreshold;
        // The full series of the best copy, slow repetitions included. They are left out only when
        // summarising, through the marks stored beside it.
        f.Ticks = FPerCopy[IndexOf({k, mode, f.BestCopy})];
        f.Slow = slow;
        f.Probes = FReport.CalibrationCycles;
        f.Cpus = FReport.RepetitionCpus;
      }
    }
  }

  // Net figures: repetition by repetition, less the empty kernel of the same loop width timed
  // from the same loop copy, so both calls sit at the same place relative to their loop.
  void SummarizeNet() {
    for (auto& r : FReport.Results) {
      const auto empty = std::find_if(FReport.Results.begin(), FReport.Results.end(), [&](const TBenchResult& e) {
        return e.Kernel.Empty && e.Kernel.LoopWidth == r.Kernel.LoopWidth;
      });
      const std::size_t e = static_cast<std::size_t>(empty - FReport.Results.begin());
      for (TTimingMode mode : Modes) {
        TBenchFigure& f = mode == TTimingMode::Throughput ? r.Throughput : r.Latency;
        const std::vector<double>& emptyTicks = FReport.Results[e].Figure(mode).CopyTicks[f.BestCopy];
        // Cleared because this runs more than once per run; appending to the old values would put
        // them out of step with the repetitions.
        f.NetTicks.clear();
        f.Cycles.clear();
        f.NetCycles.clear();
        for (std::size_t i = 0; i < f.Ticks.size(); ++i) {
          // An empty call a little dearer than the kernel's is noise: nothing costs less than nothing.
          const double net = r.Kernel.Empty ? 0 : std::max(0.0, f.Ticks[i] - emptyTicks[i]);
          // For example, 14.0 ticks less 5.5 for the empty call leave 8.5 net, and at 1.2 cycles
          // per tick that is 10.2 net cycles.
          f.NetTicks.push_back(net);
          f.Cycles.push_back(f.Ticks[i] * FReport.CyclesPerTick[i]);
          f.NetCycles.push_back(net * FReport.CyclesPerTick[i]);
        }
        SummarizeFigure(f);
      }
    }
  }

  const TBenchSettings& FSettings;
  const std::uint64_t FCalls;
  const int FSamples;
  TBenchReport FReport;
  std::vector<TTimingValues> FValues;
  std::vector<std::size_t> FValuesOf;  // per result, its arguments in FValues
  std::vector<TTask> FTasks;
  // Raw ticks per call, and the source for each new summary. Repetitions are only ever appended.
  std::vector<std::vector<double>> FPerCopy;  // [task index in canonical order][repetition]
  std::int64_t FSink = 0;
  // Empty when the settings ask for no placement; the CPU of a repetition is then read directly
  // and no moves are made.
  std::optional<TCpuMover> FMover;
  // Set during construction, so the elapsed time that counts against the budget includes the
  // warm-up.
  const std::chrono::steady_clock::time_point FStarted = std::chrono::steady_clock::now();
};

}  // namespace

TBenchReport RunBench(const std::vector<TBenchKernel>& kernels, const TBenchSettings& settings, double ticksPerNs) {
  return TBenchRun(kernels, settings, ticksPerNs).Run();
}

// Marks are stored as 0 or 1, and only an exact 1 is counted.
int TBenchFigure::SlowCount() const { return static_cast<int>(std::count(Slow.begin(), Slow.end(), 1)); }
int TBenchReport::SlowCount() const { return static_cast<int>(std::count(Slow.begin(), Slow.end(), 1)); }

// Cycles per tick times ticks per nanosecond is cycles per nanosecond, that is GHz: 1.2 * 2.5 =
// 3.0.
double TBenchReport::CoreGhz() const { return Median(CyclesPerTick) * TicksPerNs; }

double TBenchReport::CoreGhzSpread() const { return Summarize(CyclesPerTick).RelativeSpread(); }

std::vector<char> SlowRepetitions(const std::vector<double>& calibrationCycles, double ratio, double absolute) {
  return SlowProbes(calibrationCycles, ratio, absolute);
}

// Summarises only the repetitions not marked slow, or all of them when each one is marked. Marks
// whose number does not match the ticks are discarded and every repetition counts as fast.
void SummarizeFigure(TBenchFigure& f) {
  if (f.Slow.size() != f.Ticks.size()) f.Slow.assign(f.Ticks.size(), 0);
  const bool anyFast = std::find(f.Slow.begin(), f.Slow.end(), 0) != f.Slow.end();
  auto fast = [&](const std::vector<double>& series) {
    std::vector<double> kept;
    for (std::size_t i = 0; i < series.size() && i < f.Slow.size(); ++i)
      if (!f.Slow[i] || !anyFast) kept.push_back(series[i]);
    return Summarize(kept);
  };
  f.TicksSummary = fast(f.Ticks);
  f.NetTicksSummary = fast(f.NetTicks);
  f.CyclesSummary = fast(f.Cycles);
  f.NetCyclesSummary = fast(f.NetCycles);
}

// A process that was slow throughout may have only its own slow probes to compare with. Pooling
// the probes of the program and its children lets the fastest of them all set the measure. Marks
// are only added, never taken back, and the best copy chosen earlier is kept.
void JudgeSlowAcrossProcesses(TBenchReport& report) {
  std::vector<double> all = report.CalibrationCycles;
  for (const auto& r : report.Results)
    if (r.Kernel.Loaded && r.Failure.empty()) all.insert(all.end(), r.Latency.Probes.begin(), r.Latency.Probes.end());
  const double fastest = FastestProbe(all);
  // Without a fastest probe there is nothing to compare with, so marks and summaries stay as they
  // are.
  if (fastest == 0) return;
  const double ratio = report.Settings.SlowRatio;
  auto slow = [&](double p) { return ProbeIsSlow(p, fastest, ratio); };
  report.Slow.resize(report.CalibrationCycles.size(), 0);
  for (std::size_t i = 0; i < report.CalibrationCycles.size(); ++i)
    report.Slow[i] = report.Slow[i] || slow(report.CalibrationCycles[i]);
  for (auto& r : report.Results) {
    if (!r.Failure.empty()) continue;
    for (TBenchFigure* f : {&r.Throughput, &r.Latency}) {
      // Kernels timed in this process share the report's marks. A loaded one has repetitions of
      // its own and is judged by its own probes, provided there is one for each mark.
      if (!r.Kernel.Loaded) {
        f->Slow = report.Slow;
      } else if (f->Probes.size() == f->Slow.size()) {
        for (std::size_t i = 0; i < f->Slow.size(); ++i) f->Slow[i] = f->Slow[i] || slow(f->Probes[i]);
      }
      SummarizeFigure(*f);
    }
  }
  // The program's pairs again over its new marks; a loaded kernel's were made in its child, and
  // a loaded baseline pairs with nothing here.
  const auto base = std::find_if(report.Results.begin(), report.Results.end(),
                                 [&](const TBenchResult& r) { return r.Kernel.Label == report.Baseline; });
  if (report.Baseline.empty() || base == report.Results.end() || base->Kernel.Loaded) return;
  // AddPairedDifferences overwrites the loaded kernels' differences too, so they are saved first.
  // There is one entry per figure, empty for kernels of this process, so that the second walk can
  // restore them by position alone.
  std::vector<std::optional<TPairedDifference>> children;
  for (const auto& r : report.Results)
    for (const TBenchFigure* f : {&r.Throughput, &r.Latency}) children.push_back(r.Kernel.Loaded ? f->VsBaseline : std::nullopt);
  AddPairedDifferences(report, report.Baseline);
  std::size_t at = 0;
  for (auto& r : report.Results)
    for (TBenchFigure* f : {&r.Throughput, &r.Latency}) {
      if (r.Kernel.Loaded) f->VsBaseline = children[at];
      ++at;
    }
}

const char* DifferenceVerdictText(TDifferenceVerdict verdict) {
  switch (verdict) {
    case TDifferenceVerdict::Faster: return "faster";
    case TDifferenceVerdict::Slower: return "slower";
    case TDifferenceVerdict::NoDifference: break;
  }
  return "no difference at this resolution";
}

namespace {

// The 95 % interval of a median from n sorted values: the k-th smallest and largest, k the
// greatest with P(Binomial(n, 1/2) < k) <= 2.5 %; 0 when n is too small for one.
int IntervalRank(int n) {
  double below = 0, term = std::ldexp(1.0, -n);  // P(X = 0)
  int k = 0;
  for (int j = 0; j < n; ++j) {
    if (below + term > 0.025) break;
    below += term;
    k = j + 1;
    // Steps from P(X = j) to P(X = j + 1) without computing factorials.
    term = term * (n - j) / (j + 1);
  }
  return k;
}

// Subtracts within the same repetition, so drift that hits both kernels alike cancels out. A
// repetition slow for either one is dropped. A negative difference means the kernel costs fewer
// cycles than the baseline.
TPairedDifference Paired(const TBenchFigure& kernel, const TBenchFigure& baseline, const std::string& label) {
  TPairedDifference d;
  d.Baseline = label;
  std::vector<double> differences;
  for (std::size_t i = 0; i < kernel.Cycles.size() && i < baseline.Cycles.size(); ++i)
    if (!kernel.Slow[i] && !baseline.Slow[i]) differences.push_back(kernel.Cycles[i] - baseline.Cycles[i]);
  d.Pairs = static_cast<int>(differences.size());
  if (differences.empty()) return d;
  std::sort(differences.begin(), differences.end());
  d.Cycles = Median(differences);
  const int k = IntervalRank(d.Pairs);
  d.HasInterval = k > 0;
  if (d.HasInterval) {
    // With 10 pairs and k = 2 these are the second smallest and second largest difference. A
    // verdict needs the whole interval on one side of zero.
    d.LowCycles = differences[k - 1];
    d.HighCycles = differences[d.Pairs - k];
    if (d.LowCycles > 0) d.Verdict = TDifferenceVerdict::Slower;
    if (d.HighCycles < 0) d.Verdict = TDifferenceVerdict::Faster;
  } else {
    // Too few pairs for an interval: the bounds are just the extremes, and no verdict is drawn
    // from them.
    d.LowCycles = differences.front();
    d.HighCycles = differences.back();
  }
  const double base = baseline.CyclesSummary.Median;
  if (base > 0) {
    // Relative to the baseline's median cycles: -1.5 cycles against 12 is -12.5 %.
    d.Percent = 100 * d.Cycles / base;
    d.LowPercent = 100 * d.LowCycles / base;
    d.HighPercent = 100 * d.HighCycles / base;
  }
  return d;
}

}  // namespace

// Returns false and leaves the report untouched when no result has that label or the one that has
// it failed. Needs cycles and their summaries, so the figures must be summarised first.
bool AddPairedDifferences(TBenchReport& report, const std::string& baseline) {
  const auto base = std::find_if(report.Results.begin(), report.Results.end(), [&](const TBenchResult& r) {
    return r.Kernel.Label == baseline && r.Failure.empty();
  });
  if (base == report.Results.end()) return false;
  report.Baseline = baseline;
  const TBenchResult b = *base;
  for (auto& r : report.Results) {
    if (r.Kernel.Empty || r.Kernel.Label == baseline || !r.Failure.empty()) continue;
    r.Throughput.VsBaseline = Paired(r.Throughput, b.Throughput, baseline);
    r.Latency.VsBaseline = Paired(r.Latency, b.Latency, baseline);
  }
  return true;
}

std::string SlowRepetitionsText(int slow, int repetitions) {
  if (slow == 0) return {};
  return std::to_string(slow) + " of " + std::to_string(repetitions) + " repetition" + (repetitions == 1 ? "" : "s") +
         " taken in a slow state, left out";
}

std::vector<std::string> SlowStateWarnings(const TBenchReport& report) {
  std::vector<std::string> warnings;
  const int repetitions = static_cast<int>(report.Slow.size());
  // An empty report has 0 slow out of 0 repetitions, hence the second test. This case comes before
  // the milder one, as a wholly slow run should get the stronger wording.
  if (report.SlowCount() == repetitions && repetitions > 0) {
    char text[160];
    std::snprintf(text, sizeof text, ": the x87 probe never ran below %.1f cycles per pass (no x86-64 needs %.0f)",
                  Summarize(report.CalibrationCycles).Min, SlowProbeCycles);
    warnings.push_back(SlowRepetitionsText(report.SlowCount(), repetitions) + text +
                       ": the whole run was taken in a slow state, so these timings are not to be trusted");
  } else if (report.MostlySlow()) {
    warnings.push_back(SlowRepetitionsText(report.SlowCount(), repetitions) +
                       ": the machine was in a slow state most of the run, so these timings are not to be trusted");
  }
  for (const auto& r : report.Results) {
    const TBenchFigure& f = r.Latency;  // a child's run: its own repetitions
    // More than half must be slow: 3 of 5 warns, 2 of 4 does not.
    if (r.Kernel.Loaded && r.Failure.empty() && 2 * f.SlowCount() > static_cast<int>(f.Slow.size()))
      warnings.push_back(r.Kernel.Label + ": " + SlowRepetitionsText(f.SlowCount(), static_cast<int>(f.Slow.size())) +
                         ": the machine was in a slow state most of its run");
  }
  return warnings;
}

std::vector<std::string> SpreadWarnings(const TBenchReport& report, double threshold) {
  std::vector<std::string> warnings;
  for (const auto& r : report.Results)
    for (TTimingMode mode : Modes) {
      if (!r.Failure.empty()) continue;
      const TSummary& s = r.Figure(mode).TicksSummary;
      if (s.RelativeSpread() > threshold) {
        char text[200];
        // The buffer bounds the message; a very long label cuts off its end.
        std::snprintf(text, sizeof text, "%s/%s: repetitions %.1f %% apart (min %.2f, max %.2f ticks): unstable",
                      r.Kernel.Label.c_str(), TimingModeName(mode), 100 * s.RelativeSpread(), s.Min, s.Max);
        warnings.push_back(text);
      }
    }
  return warnings;
}

std::vector<std::string> PlacementWarnings(const TBenchReport& report) {
  std::vector<std::string> warnings;
  for (const auto& r : report.Results)
    for (TTimingMode mode : Modes) {
      const TBenchFigure& f = r.Figure(mode);
      if (f.PlacementDependent) {
        char text[200];
        const auto [lo, hi] = std::minmax_element(f.CopyMedianTicks.begin(), f.CopyMedianTicks.end());
        std::snprintf(text, sizeof text,
                      "%s/%s: cost depends on code placement (%.2f to %.2f ticks across loop copies); "
                      "the fastest placement is reported",
                      r.Kernel.Label.c_str(), TimingModeName(mode), *lo, *hi);
        warnings.push_back(text);
      }
    }
  return warnings;
}

namespace {

// Half the width of the 95 % interval of the median of `series` (order statistics); infinite
// when too few values give none.
double HalfInterval(std::vector<double> series) {
  const int n = static_cast<int>(series.size());
  const int k = IntervalRank(n);
  if (k == 0) return HUGE_VAL;
  std::sort(series.begin(), series.end());
  return (series[n - k] - series[k - 1]) / 2;
}

}  // namespace

// A figure is decided once its half interval is within DecidedCycles. Slow repetitions are left
// out even if nothing else remains, unlike in the summaries, so a figure without enough fast ones
// stays undecided.
std::vector<std::string> UndecidedFigures(const TBenchReport& report) {
  std::vector<std::string> undecided;
  for (const TBenchResult& r : report.Results) {
    if (!r.Failure.empty()) continue;
    for (TTimingMode mode : Modes) {
      const TBenchFigure& f = r.Figure(mode);
      std::vector<double> fast;
      for (std::size_t i = 0; i < f.Cycles.size(); ++i)
        if (i >= f.Slow.size() || !f.Slow[i]) fast.push_back(f.Cycles[i]);
      double half = HalfInterval(fast);
      // With a baseline, the difference must be settled as well, and the wider of the two half
      // intervals counts: 0.1 for the median and 0.4 for the difference give 0.4.
      if (f.VsBaseline) half = std::max(half, f.VsBaseline->HasInterval
                                                  ? (f.VsBaseline->HighCycles - f.VsBaseline->LowCycles) / 2
                                                  : HUGE_VAL);
      if (half <= DecidedCycles) continue;
      char text[200];
      if (std::isfinite(half))
        std::snprintf(text, sizeof text, "%s/%s (\u00b1%.2f cycles)", r.Kernel.Label.c_str(), TimingModeName(mode), half);
      else
        std::snprintf(text, sizeof text, "%s/%s (too few fast repetitions)", r.Kernel.Label.c_str(), TimingModeName(mode));
      undecided.push_back(text);
    }
  }
  return undecided;
}
