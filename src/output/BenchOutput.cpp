// SPDX-License-Identifier: MIT
#include "output/BenchOutput.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <numeric>
#include <sstream>

namespace {

// Turns a finished benchmark report into its written forms: a header and a table for the terminal,
// JSON in libbenchmark's layout, CSV and an SVG chart. Each form walks the report's results in
// order and, within a kernel, the modes of this array, so throughput comes before latency
// throughout; the narrow table's label rule and the chart's colours rely on that order. The report
// is only read, and the public functions can be called in any order. CurrentBenchContext asks the
// system for the facts that BenchJson then writes next to the figures.
constexpr std::array<TTimingMode, 2> Modes = {TTimingMode::Throughput, TTimingMode::Latency};

// The arguments go through C varargs, so a std::string has to be passed as c_str() and each type
// must match its conversion. snprintf cuts the result at 511 characters, so text that may grow,
// such as the header's list of values, is joined from pieces instead.
std::string Format(const char* format, auto... args) {
  char text[512];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// An empty series gives 0 instead of a division by zero. The 0.0 matters: an integer start value
// would make accumulate sum in integers.
double Mean(const std::vector<double>& v) {
  return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// The sample deviation, divided by n - 1, so fewer than two values give 0. For {1, 3} the mean is
// 2, the squares sum to 2, and the result is sqrt(2 / 1), about 1.414.
double StdDev(const std::vector<double>& v) {
  if (v.size() < 2) return 0;
  const double m = Mean(v);
  double sum = 0;
  for (double x : v) sum += (x - m) * (x - m);
  return std::sqrt(sum / static_cast<double>(v.size() - 1));
}

// A ratio, not a time: 0.02 means a deviation of 2 % of the mean. A mean of 0, as net figures can
// have, gives 0 rather than infinity or NaN.
double Cv(const std::vector<double>& v) {
  const double m = Mean(v);
  return m != 0 ? StdDev(v) / m : 0;
}

// One pass over the input, so the ampersand of an entity just written is not escaped again.
// Apostrophes stay as they are, which is enough for element text and for attributes in double
// quotes.
std::string XmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A measured figure to 1e-4 (ns, ticks): the digits beyond are rounding noise of the division,
// not measurement.
double Tidy(double x, int decimals = 4) {
  const double scale = std::pow(10.0, decimals);  // exact, so the quotient is the nearest double
  // With 4 decimals 1.23456 becomes 12345.6, rounds to 12346 and returns as 1.2346. Infinities and
  // NaN pass through unchanged.
  return std::isfinite(x) ? std::round(x * scale) / scale : x;
}

// Takes its vector by value, so the rounding works on a copy and the report keeps its full digits.
std::vector<double> TidyAll(std::vector<double> v, int decimals = 4) {
  for (double& x : v) x = Tidy(x, decimals);
  return v;
}

// 21 significant digits are enough to read an 80-bit extended value back to the same bits; a
// double's 17 would not be.
std::string ValueText(long double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.21Lg", v);
  return text;
}

}  // namespace

// Fills in only what the system and the two arguments tell. CpuModel, ProgramVersion,
// CpuScalingEnabled and Warnings, which ContextJson writes too, are not set here and are left to
// the caller.
TBenchContext CurrentBenchContext(const std::string& executable, int cpu) {
  TBenchContext c;
  char date[64];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S%z", &local);
  c.Date = date;
  if (c.Date.size() > 5) c.Date.insert(c.Date.size() - 2, ":");  // +0000 -> +00:00
  char host[256] = {};
  // The length passed is one less than the array, which starts zeroed, so the name is terminated
  // even when gethostname has to cut it.
  gethostname(host, sizeof host - 1);
  c.HostName = host;
  c.Executable = executable;
  c.NumCpus = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  c.Cpu = cpu;
  double load[3] = {};
  // getloadavg returns how many averages it got; with fewer than three LoadAverage is left
  // untouched rather than filled with zeros that look like an idle machine.
  if (getloadavg(load, 3) == 3) c.LoadAverage = {load[0], load[1], load[2]};
#ifdef NDEBUG
  c.BuildType = "release";
#else
  c.BuildType = "debug";
#endif
  return c;
}

// Lines whose data is missing are left out rather than printed empty: the core clock without cycle
// readings, the survey line and the slow line when their texts are empty, and the decided line
// unless repetitions were automatic.
std::string FormatBenchHeader(const TBenchReport& report, int cpu) {
  // Wrapped before column 80, continued under the first value.
  std::string values;
  std::size_t column = 8;  // after "values: "
  for (long double v : report.Settings.Values) {
    const std::string text = ValueText(v);
    // The 1 is the space before the value. At column 70 a value of 9 characters ends at 80 and
    // stays, and one of 10 starts a new line. The first value is never wrapped, however long,
    // since values is still empty then.
    if (!values.empty() && column + 1 + text.size() > 80) {
      values += "\n        ";
      column = 8;
    } else if (!values.empty()) {
      values += ' ';
      ++column;
    }
    values += text;
    column += text.size();
  }
  std::string out = Format("TSC: %.4f GHz (calibrated against CLOCK_MONOTONIC_RAW)\n", report.TicksPerNs);
  // The median needs at least one reading, so a run that did not measure the core clock prints no
  // such line.
  if (!report.CyclesPerTick.empty())
    out += Format("core clock: %.3f GHz, %.4f cycles per tick (spread %.1f %% across repetitions;\n"
                  "            a chain of dependent adds around each)\n",
                  report.CoreGhz(), Median(report.CyclesPerTick), 100 * report.CoreGhzSpread());
  // The casts make the seed and the call count match %llu whatever integer types the settings use.
  out += Format("CPU: %d   repetitions: %d   seed: %llu   calls per sample: %llu   loop copies: %d\n", cpu,
                report.Settings.Repetitions, static_cast<unsigned long long>(report.Settings.Seed),
                static_cast<unsigned long long>(report.Settings.Calls), TimingLoopCopies);
  out += "values: " + values + "\n";
  const std::string where = SurveyText(report.Surveys, cpu, report.FixedCpu);
  if (!where.empty()) {
    out += where;
    // The moves continue the survey line, so they are printed only when there is one.
    if (report.Moves > 0)
      out += Format("; moved %d time%s after a slow repetition", report.Moves, report.Moves == 1 ? "" : "s");
    out += "\n";
  }
  // The inner Format returns a temporary string that lives until the whole statement ends, so its
  // c_str() is still valid while the outer call reads it.
  if (report.Settings.AutoRepetitions)
    out += Format("repetitions until every 95 %% interval is within \u00b1%.2f cycles: %d in %.1f s%s\n", DecidedCycles,
                  report.Settings.Repetitions, report.Seconds,
                  report.Undecided.empty() ? "" : Format(", %zu figures not decided", report.Undecided.size()).c_str());
  const std::string slow = SlowRepetitionsText(report.SlowCount(), static_cast<int>(report.Slow.size()));
  if (!slow.empty()) out += slow + "\n";
  return out;
}

// Builds three parts in order: the figures, the notes on what net means and on children's slow
// repetitions, and the comparisons with the baseline. The narrow form is laid out for 80 columns;
// the wide one adds columns and lets lines run longer.
std::string FormatBenchTable(const TBenchReport& report, bool wide) {
  constexpr std::size_t LabelColumn = 22;
  std::string out = wide ? Format("%-22s %-10s %8s %8s %8s %8s %8s %8s %8s %8s %7s %s\n", "kernel", "mode", "cycles",
                                  "net cyc", "ns", "ticks", "net ns", "net tck", "min cyc", "max cyc", "MAD cyc",
                                  "placement")
                         : Format("%-22s %-10s %7s %7s %7s %7s %s\n", "kernel", "mode", "cycles", "net cyc", "ns",
                                  "MAD cyc", "placement");
  std::string childNotes;
  for (const auto& r : report.Results) {
    // %-22s pads but does not cut, so a longer label would push the columns out of line. The
    // narrow table puts such a label on its own line and leaves the column blank; the wide table
    // accepts the shift.
    const bool ownLine = !wide && r.Kernel.Label.size() > LabelColumn;
    if (ownLine) out += r.Kernel.Label + "\n";
    const char* label = ownLine ? "" : r.Kernel.Label.c_str();
    for (TTimingMode mode : Modes) {
      // A failed kernel still gets a line for each mode, and its figures are not read.
      if (!r.Failure.empty()) {
        out += Format("%-22s %-10s failed: %s\n", label, TimingModeName(mode), r.Failure.c_str());
        continue;
      }
      const TBenchFigure& f = r.Figure(mode);
      const TSummary& c = f.CyclesSummary;
      const std::string placement = Format("%.1f %%%s", 100 * f.PlacementSpread, f.PlacementDependent ? " DEPENDS" : "");
      if (wide) {
        out += Format("%-22s %-10s %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %7.3f %s\n", label,
                      TimingModeName(mode), c.Median, f.NetCyclesSummary.Median, report.TicksToNs(f.TicksSummary.Median),
                      f.TicksSummary.Median, report.TicksToNs(f.NetTicksSummary.Median), f.NetTicksSummary.Median,
                      c.Min, c.Max, c.Mad, placement.c_str());
      } else {
        out += Format("%-22s %-10s %7.2f %7.2f %7.2f %7.3f %s\n", label, TimingModeName(mode), c.Median,
                      f.NetCyclesSummary.Median, report.TicksToNs(f.TicksSummary.Median), c.Mad, placement.c_str());
      }
    }
    // A loaded kernel's repetitions ran in a child, with their own probes.
    if (r.Kernel.Loaded && r.Failure.empty() && r.Latency.SlowCount() > 0) {
      const std::vector<int>& cpus = r.Latency.Cpus;
      int moves = 0;
      // Counts changes between neighbours, not distinct CPUs: for 2, 2, 5, 2 it gives 2 moves, one
      // away and one back.
      for (std::size_t i = 1; i < cpus.size(); ++i) moves += cpus[i] != cpus[i - 1];
      // Collected here and added after the loop, so that the notes do not break up the table's
      // rows.
      childNotes += r.Kernel.Label + " (timed in a child): " +
                    SlowRepetitionsText(r.Latency.SlowCount(), static_cast<int>(r.Latency.Slow.size())) +
                    (moves > 0 ? Format("; moved %d time%s", moves, moves == 1 ? "" : "s") : std::string()) + "\n";
    }
  }
  out += childNotes;
  out += "net: what a call costs more than an empty call of the same width from the same\n"
         "loop copy (never below 0). Out of order, the call's own work overlaps the\n"
         "kernel's: net is not the kernel's own cost.\n";
  bool first = true, anyNone = false;
  for (const auto& r : report.Results)
    for (TTimingMode mode : Modes) {
      const auto& d = r.Figure(mode).VsBaseline;
      if (!d) continue;
      // The heading waits for the first figure that has a comparison, so a run without a baseline
      // prints none.
      if (first) out += "vs " + d->Baseline + ", paired by repetition (cycles per call, 95 % interval):\n";
      first = false;
      if (wide) {
        out += Format("%-22s %-10s %+7.2f (%+.1f %%) [%+.2f, %+.2f] %s\n", r.Kernel.Label.c_str(),
                      TimingModeName(mode), d->Cycles, d->Percent, d->LowCycles, d->HighCycles,
                      DifferenceVerdictText(d->Verdict));
      } else {
        // Within 80 columns: the table's label rule, fixed columns, the short verdict (the legend
        // below gives the long one).
        const bool ownLine = r.Kernel.Label.size() > LabelColumn;
        // Throughput is the first mode, so a long label is printed once, above the lines of both
        // modes.
        if (ownLine && mode == TTimingMode::Throughput) out += r.Kernel.Label + "\n";
        const bool none = d->Verdict == TDifferenceVerdict::NoDifference;
        // With every number within its field this text is 66 characters wide: 22 and 10 for the
        // names, four numbers of 6, and the signs and spaces between.
        const std::string figures = Format("%-22s %-10s %+6.2f %+6.1f %% [%+6.2f, %+6.2f]",
                                           ownLine ? "" : r.Kernel.Label.c_str(), TimingModeName(mode), d->Cycles,
                                           d->Percent, d->LowCycles, d->HighCycles);
        // The short verdict has 13 characters, so after 66 of figures and a space the line ends at
        // exactly 80. Widening a column by one would push that verdict onto the next line.
        const std::string verdict = none ? "no difference" : DifferenceVerdictText(d->Verdict);
        // Differences of a hundred cycles and more push the verdict onto a line of its own.
        out += figures + (figures.size() + 1 + verdict.size() <= 80 ? " " : "\n" + std::string(LabelColumn + 1, ' ')) +
               verdict + "\n";
        // Set only in the narrow form, so the legend that explains the short verdict appears only
        // where it was used.
        anyNone = anyNone || none;
      }
      // Without an interval the bounds printed above are the lowest and highest difference, and
      // this line keeps them from being read as a confidence interval.
      if (!d->HasInterval) out += "  (too few repetitions for a 95 % interval: min to max)\n";
    }
  if (anyNone) out += "no difference: the 95 % interval holds 0, so none at this resolution\n";
  // A built-in kernel and a loaded baseline run in different processes: nothing to pair.
  for (const auto& r : report.Results)
    if (!report.Baseline.empty() && !r.Kernel.Empty && r.Failure.empty() && r.Kernel.Label != report.Baseline &&
        !r.Latency.VsBaseline) {
      const std::string line = r.Kernel.Label + ": not paired with " + report.Baseline;
      // The 27 is the length of the closing remark with the space before it: a line of 53
      // characters still takes it within 80, and a longer one puts it on the next line.
      out += line + (wide || line.size() + 27 <= 80 ? " " : "\n  ") + "(timed in another process)\n";
    }
  return out;
}

namespace {

using ordered_json = nlohmann::ordered_json;

// The context section: libbenchmark's fields first, then the run's own.
ordered_json ContextJson(const TBenchReport& report, const TBenchContext& context) {
  // ordered_json keeps the keys in the order they are added, so changing the order here changes
  // the file. The MHz figure is the TSC's rate, not the core's: 2.9957 ticks per ns is written as
  // 2996.
  ordered_json ctx = {
      {"date", context.Date},
      {"host_name", context.HostName},
      {"executable", context.Executable},
      {"num_cpus", context.NumCpus},
      {"mhz_per_cpu", static_cast<int>(std::lround(report.TicksPerNs * 1000))},
      {"cpu_scaling_enabled", context.CpuScalingEnabled},
      {"caches", ordered_json::array()},
      {"load_avg", context.LoadAverage},
      {"library_build_type", context.BuildType},
      {"cpu_model", context.CpuModel},
      {"program_version", context.ProgramVersion},
      {"tsc_ghz", Tidy(report.TicksPerNs, 6)},
      {"cpu", context.Cpu},
      {"repetitions", report.Settings.Repetitions},
      {"seed", report.Settings.Seed},
      {"calls_per_sample", report.Settings.Calls},
      {"loop_copies", TimingLoopCopies},
      {"warnings", context.Warnings},
      {"core_ghz", Tidy(report.CoreGhz(), 6)},
      {"core_ghz_spread", Tidy(report.CoreGhzSpread(), 6)},
      {"cycles_per_tick", TidyAll(report.CyclesPerTick, 6)},
      {"calibration_cycles_per_pass", TidyAll(report.CalibrationCycles)},
      {"slow_ratio", report.Settings.SlowRatio},
      {"slow_repetitions", report.SlowCount()},
      {"slow_state", report.MostlySlow()},
  };
  // Present only when the run had a baseline, the same condition under which BenchJson adds the
  // comparisons.
  if (!report.Baseline.empty()) ctx["baseline"] = report.Baseline;
  // Where the run was timed: each survey of the CPUs (the x87 probe on each), the CPU of each
  // repetition, the moves; with repetitions until decided, what was not.
  ordered_json surveys = ordered_json::array();
  for (const TCpuSurvey& survey : report.Surveys) {
    ordered_json readings = ordered_json::array();
    // The outer braces make a one-element list holding an object for each reading, which push_back
    // adds as a single object.
    for (const TCpuReading& r : survey.Readings) readings.push_back({{"cpu", r.Cpu}, {"probe_cycles", Tidy(r.ProbeCycles)}});
    surveys.push_back({{"before_repetition", survey.BeforeRepetition},
                       {"fastest_cpu", survey.FastestCpu()},
                       {"cpus", readings}});
  }
  ctx["cpu_surveys"] = surveys;
  ctx["started_on_cpu"] = report.StartedOnCpu;
  ctx["repetition_cpus"] = report.RepetitionCpus;
  ctx["cpu_moves"] = report.Moves;
  ctx["cpu_fixed"] = report.FixedCpu;
  ctx["auto_repetitions"] = report.Settings.AutoRepetitions;
  // The time limit and the undecided figures mean something only when the run chose its own number
  // of repetitions, so a reader has to expect both keys to be absent.
  if (report.Settings.AutoRepetitions) {
    ctx["max_time"] = report.Settings.MaxSeconds;
    ctx["undecided"] = report.Undecided;
  }
  ctx["seconds"] = Tidy(report.Seconds);
  ordered_json values = ordered_json::array();
  // Written as strings, because the JSON library holds numbers as double and would drop the lower
  // bits of an extended value.
  for (long double v : report.Settings.Values) values.push_back(ValueText(v));
  ctx["values"] = values;
  return ctx;
}

// A kernel that could not be measured, as libbenchmark marks a benchmark that failed.
ordered_json FailedEntryJson(const std::string& name, int family, const std::string& failure) {
  // The times of 0 are placeholders that keep the entry's usual fields; error_occurred is what
  // tells a reader to ignore them. A failed kernel gets no aggregates.
  return {{"name", name},
          {"family_index", family},
          {"per_family_instance_index", 0},
          {"run_name", name},
          {"run_type", "iteration"},
          {"repetitions", 0},
          {"repetition_index", 0},
          {"threads", 1},
          {"iterations", 0},
          {"real_time", 0},
          {"cpu_time", 0},
          {"time_unit", "ns"},
          {"error_occurred", true},
          {"error_message", failure}};
}

// The entries of one kernel in one mode: every repetition, then (from two on) the aggregates.
class TFigureEntries {
 public:
  // Keeps references to the report and the figure, so it must not outlive them; BenchmarksJson
  // uses it as a temporary within one statement. The number of repetitions is that of the figure's
  // own ticks, not of the settings.
  TFigureEntries(const TBenchReport& report, const TBenchFigure& figure, std::string name, int family)
      : FReport(report), FFigure(figure), FName(std::move(name)), FFamily(family),
        FRepetitions(static_cast<int>(figure.Ticks.size())) {}

  // Ticks sets the count, so NetTicks, Cycles, NetCycles and Slow must be at least as long. Probes
  // and Cpus may be shorter or empty; the keys are then left out for those repetitions.
  void AppendTo(ordered_json& benchmarks) const {
    for (int i = 0; i < FRepetitions; ++i) {
      ordered_json e = Entry(FName, FFigure.Ticks[i], FFigure.NetTicks[i], FFigure.Cycles[i], FFigure.NetCycles[i]);
      e["run_type"] = "iteration";
      e["repetition_index"] = i;
      e["slow"] = FFigure.Slow[i] ? 1 : 0;  // taken in a slow state: left out of the aggregates
      // The probe around this repetition, in the process that timed it (a loaded kernel's child).
      if (static_cast<std::size_t>(i) < FFigure.Probes.size()) e["probe_cycles"] = Tidy(FFigure.Probes[i]);
      if (static_cast<std::size_t>(i) < FFigure.Cpus.size()) e["cpu"] = FFigure.Cpus[i];
      benchmarks.push_back(e);
    }
    if (FRepetitions >= 2) AppendAggregates(benchmarks);  // as libbenchmark: one repetition has none
  }

 private:
  // Shared by repetitions and aggregates. An aggregate passes a name with a suffix, while run_name
  // stays the plain one, which ties it to its repetitions. real_time and cpu_time get the same
  // figure, since only one time is measured.
  ordered_json Entry(const std::string& entryName, double ticks, double netTicks, double cycles,
                     double netCycles) const {
    const double ns = FReport.TicksToNs(ticks);
    return {{"name", entryName},
            {"family_index", FFamily},
            {"per_family_instance_index", 0},
            {"run_name", FName},
            {"repetitions", FRepetitions},
            {"threads", 1},
            {"iterations", FReport.Settings.Calls},
            {"real_time", Tidy(ns)},
            {"cpu_time", Tidy(ns)},
            {"time_unit", "ns"},
            {"ticks", Tidy(ticks)},
            {"net_ns", Tidy(FReport.TicksToNs(netTicks))},
            {"net_ticks", Tidy(netTicks)},
            {"cycles", Tidy(cycles)},
            {"net_cycles", Tidy(netCycles)}};
  }

  // The series without the repetitions taken in a slow state (all of them when every one was).
  std::vector<double> Kept(const std::vector<double>& series) const {
    // With slow flags 1, 0, 0 the last two values are kept; with 1, 1, 1 all three are, so that
    // the aggregates have something to work on. All four series go by the same flags and so keep
    // the same repetitions.
    const int slowCount = FFigure.SlowCount();
    std::vector<double> kept;
    for (int i = 0; i < FRepetitions; ++i)
      if (!FFigure.Slow[i] || slowCount == FRepetitions) kept.push_back(series[i]);
    return kept;
  }

  // The aggregates, as the table's figures, over the repetitions not taken in a slow state.
  void AppendAggregates(ordered_json& benchmarks) const {
    // The order ticks, net ticks, cycles, net cycles is that of Entry's parameters and of v[0] to
    // v[3] below; the three must change together.
    const std::array<std::vector<double>, 4> kept = {Kept(FFigure.Ticks), Kept(FFigure.NetTicks),
                                                     Kept(FFigure.Cycles), Kept(FFigure.NetCycles)};
    auto all = [&](auto statistic) {
      return std::array<double, 4>{statistic(kept[0]), statistic(kept[1]), statistic(kept[2]), statistic(kept[3])};
    };
    // Picks one field of the summary by member pointer, so that median, min, max and MAD share
    // this code. Each use summarizes all four series anew.
    auto summary = [&](double TSummary::*field) {
      return all([&](const std::vector<double>& v) { return Summarize(v).*field; });
    };
    const std::vector<std::pair<const char*, std::array<double, 4>>> aggregates = {
        {"mean", all(Mean)},       {"median", summary(&TSummary::Median)}, {"stddev", all(StdDev)},
        {"min", summary(&TSummary::Min)}, {"max", summary(&TSummary::Max)}, {"mad", summary(&TSummary::Mad)},
        {"cv", all(Cv)}};
    for (const auto& [aggregate, v] : aggregates) {
      ordered_json e = Entry(FName + "_" + aggregate, v[0], v[1], v[2], v[3]);
      e["run_type"] = "aggregate";
      e["aggregate_name"] = aggregate;
      e["aggregate_unit"] = "time";
      // aggregate is a const char*, so it is made a string first; comparing it directly would
      // compare addresses.
      if (std::string(aggregate) == "cv") {  // a ratio, as libbenchmark writes it
        e["aggregate_unit"] = "percentage";
        // Entry has put the ratio through TicksToNs as if it were a time and rounded it to four
        // decimals. Here the plain ratios replace those values, the tick ratio serving for the
        // times as well, since a change of unit does not alter it.
        e["real_time"] = e["cpu_time"] = e["ticks"] = v[0];
        e["net_ns"] = e["net_ticks"] = v[1];
        e["cycles"] = v[2];
        e["net_cycles"] = v[3];
      }
      // For an aggregate this is the number of repetitions it was taken over, replacing the calls
      // per sample that Entry wrote.
      e["iterations"] = static_cast<int>(kept[0].size());
      e["slow_repetitions"] = FFigure.SlowCount();
      e["placement_spread"] = FFigure.PlacementSpread;
      e["placement_dependent"] = FFigure.PlacementDependent ? 1 : 0;
      benchmarks.push_back(e);
    }
  }

  const TBenchReport& FReport;
  const TBenchFigure& FFigure;
  std::string FName;
  int FFamily;
  int FRepetitions;
};

// The family number goes up for each kernel and mode, failed ones included: the first kernel has 0
// and 1, the second 2 and 3. A failure therefore does not shift the numbers of the kernels after
// it.
ordered_json BenchmarksJson(const TBenchReport& report) {
  ordered_json benchmarks = ordered_json::array();
  int family = 0;
  for (const auto& r : report.Results)
    for (TTimingMode mode : Modes) {
      const std::string name = r.Kernel.Label + "/" + TimingModeName(mode);
      if (!r.Failure.empty()) {
        benchmarks.push_back(FailedEntryJson(name, family++, r.Failure));
        continue;
      }
      TFigureEntries(report, r.Figure(mode), name, family++).AppendTo(benchmarks);
    }
  return benchmarks;
}

// Each kernel against the baseline, paired by repetition (bench A B C, --baseline).
ordered_json ComparisonsJson(const TBenchReport& report) {
  ordered_json comparisons = ordered_json::array();
  for (const auto& r : report.Results)
    for (TTimingMode mode : Modes) {
      const auto& d = r.Figure(mode).VsBaseline;
      if (!d) continue;
      ordered_json c = {{"name", r.Kernel.Label + "/" + TimingModeName(mode)},
                        {"baseline", d->Baseline + "/" + TimingModeName(mode)},
                        {"pairs", d->Pairs},
                        {"difference_cycles", d->Cycles},
                        {"difference_pct", d->Percent}};
      // Without an interval the bounds are only the lowest and highest difference, so null is
      // written in place of something a reader would take for 95 %. Both branches are ordered_json
      // because the conditional needs one common type.
      c["ci95_cycles"] = d->HasInterval ? ordered_json::array({d->LowCycles, d->HighCycles}) : ordered_json(nullptr);
      c["ci95_pct"] = d->HasInterval ? ordered_json::array({d->LowPercent, d->HighPercent}) : ordered_json(nullptr);
      c["verdict"] = DifferenceVerdictText(d->Verdict);
      comparisons.push_back(c);
    }
  return comparisons;
}

}  // namespace

// The comparisons key is present whenever a baseline was named, even if nothing could be paired
// and the list is empty.
nlohmann::ordered_json BenchJson(const TBenchReport& report, const TBenchContext& context) {
  ordered_json doc = {{"context", ContextJson(report, context)}, {"benchmarks", BenchmarksJson(report)}};
  if (!report.Baseline.empty()) doc["comparisons"] = ComparisonsJson(report);
  return doc;
}

// Raw data, one row per repetition: slow ones are included and flagged in the last column, and no
// aggregates are written. Repetitions count from 0. A figure without ticks gives no rows.
std::string BenchCsv(const TBenchReport& report) {
  std::string out = "label,mode,repetition,ns,ticks,net_ns,net_ticks,copy,cycles,net_cycles,slow\n";
  for (const auto& r : report.Results)
    for (TTimingMode mode : Modes) {
      const TBenchFigure& f = r.Figure(mode);
      for (std::size_t i = 0; i < f.Ticks.size(); ++i)
        out += Format("%s,%s,%zu,%.4f,%.4f,%.4f,%.4f,%d,%.4f,%.4f,%d\n", r.Kernel.Label.c_str(), TimingModeName(mode),
                      i, report.TicksToNs(f.Ticks[i]), f.Ticks[i], report.TicksToNs(f.NetTicks[i]), f.NetTicks[i],
                      f.BestCopy, f.Cycles[i], f.NetCycles[i], f.Slow[i] ? 1 : 0);
    }
  return out;
}

namespace {

// Width of text at 12 px in a sans-serif face, from generous per-character advances (DejaVu
// Sans, the widest common default), so that a label measured with it is never cut.
double TextWidth(const std::string& text) {
  double em = 0;
  // Read as unsigned char because isupper is undefined for negative values. Each byte of a
  // multi-byte UTF-8 character counts by itself, which errs on the wide side. "Mi" gives 1.0 + 0.4
  // em, or 16.8 px.
  for (unsigned char c : text) {
    if (c == 'M' || c == 'W' || c == 'm' || c == 'w') em += 1.0;
    else if (std::isupper(c)) em += 0.78;
    else if (c == 'i' || c == 'l' || c == 'j' || c == 'I' || c == '.' || c == ',' || c == ' ' || c == '/') em += 0.4;
    else em += 0.66;
  }
  return 12 * em;
}

// Between 5 and 10 round steps from 0 to at least top: 1, 2, 2.5 or 5 times a power of ten.
std::vector<double> LinearTicks(double top) {
  // Written as a negation so that NaN is caught along with 0 and negative values, none of which
  // log10 could use below.
  if (!(top > 0)) top = 1;
  // Starts two decades below top, where there are far too many steps, and takes the first step
  // that needs 10 or fewer. For top 23 the steps 0.1 to 2 need 230 down to 12, and 2.5 needs 10:
  // the ticks run from 0 to 25.
  for (double decade = std::pow(10.0, std::floor(std::log10(top)) - 2);; decade *= 10)
    for (double m : {1.0, 2.0, 2.5, 5.0}) {
      const double step = m * decade;
      // The small subtraction keeps a quotient that rounding left a hair above a whole number from
      // adding an empty step.
      const int steps = static_cast<int>(std::ceil(top / step - 1e-9));
      if (steps <= 10) {
        std::vector<double> ticks;
        for (int i = 0; i <= std::max(steps, 5); ++i) ticks.push_back(i * step);
        return ticks;
      }
    }
}

// 1-2-5 ticks from below lo to above hi; decades alone when those are 5 or more.
std::vector<double> LogTicks(double lo, double hi) {
  // Both ends must be above 0 for the logarithm; BenchSvg chooses this axis only when its smallest
  // median is.
  const double first = std::floor(std::log10(lo)), last = std::ceil(std::log10(hi));
  std::vector<double> ticks;
  // For 0.5 to 20000 the exponents run from -1 to 5, a span of 6, so only powers of ten are
  // marked; with 1-2-5 ticks the labels would crowd.
  const bool decades = last - first >= 5;
  for (double e = first; e <= last; ++e)
    for (double m : decades ? std::vector<double>{1} : std::vector<double>{1, 2, 5}) {
      const double t = m * std::pow(10.0, e);
      // Nothing more is added once the last tick has reached hi: for hi 300 the ticks end at 500,
      // although the loop goes on to 1000.
      if (t >= lo / 10 * 9.999 && (ticks.empty() || ticks.back() < hi)) ticks.push_back(t);
    }
  while (ticks.size() > 2 && ticks[1] <= lo) ticks.erase(ticks.begin());
  return ticks;
}

}  // namespace

// Works in two passes over the results: the first finds the widest texts and the range of values,
// from which the sizes and the axis follow, and the second draws. SVG paints in document order, so
// grid lines come first, then bars, net bars, whiskers and dots on top.
std::string BenchSvg(const TBenchReport& report) {
  // Cycles where the run measured the core clock, else ns.
  bool cycles = false;
  for (const auto& r : report.Results)
    if (r.Failure.empty() && r.Latency.CyclesSummary.Median > 0) cycles = true;
  const char* unit = cycles ? "cycles" : "ns";
  // All lengths and labels of the bars go through here, so the chart keeps to one unit; mixing
  // cycles and ns on one axis would make the bars incomparable.
  auto value = [&](const TBenchFigure& f, double TSummary::*field, bool net) {
    if (cycles) return (net ? f.NetCyclesSummary : f.CyclesSummary).*field;
    return report.TicksToNs((net ? f.NetTicksSummary : f.TicksSummary).*field);
  };

  double labelText = 0, noteText = 0;
  // Medians decide the kind of axis. With medians 4, 5 and 6 and a largest value of 50, 50 is more
  // than 8 times 5, so the axis is logarithmic. One value of 0 or less does not prevent this, as
  // minValue skips it.
  std::vector<double> medians;
  double maxValue = 0, minValue = 0;
  for (const auto& r : report.Results) {
    labelText = std::max(labelText, TextWidth(r.Kernel.Label));
    if (!r.Failure.empty()) continue;
    for (TTimingMode mode : Modes) {
      const TBenchFigure& f = r.Figure(mode);
      const double median = value(f, &TSummary::Median, false);
      medians.push_back(median);
      maxValue = std::max(maxValue, value(f, &TSummary::Max, false));
      // 0 stands for no value yet, and medians of 0 are passed over because a logarithmic axis has
      // no place for them.
      if (median > 0 && (minValue == 0 || median < minValue)) minValue = median;
      if (f.VsBaseline)
        noteText = std::max(noteText, TextWidth(Format("%+.2f cycles, %s", f.VsBaseline->Cycles,
                                                       DifferenceVerdictText(f.VsBaseline->Verdict))));
    }
  }
  // One bar dwarfs the rest: a logarithmic axis, so that the others stay readable.
  const bool logarithmic = !medians.empty() && minValue > 0 && maxValue > 8 * Median(medians);

  const int labelWidth = static_cast<int>(std::ceil(labelText)) + 16, plotWidth = 560;
  const int valueRoom = 70, noteWidth = noteText > 0 ? static_cast<int>(std::ceil(noteText)) + 16 : 0;
  // A row holds two bars of 16 with a gap of 2, starting 4 down, which ends at 38 of its 44. A
  // taller bar needs a taller row.
  const int top = 50, rowHeight = 44, bar = 16;
  const int rows = static_cast<int>(report.Results.size());
  const int width = labelWidth + plotWidth + valueRoom + noteWidth + 10;
  const int height = top + rows * rowHeight + 50;
  const std::vector<double> ticks =
      logarithmic ? LogTicks(minValue / 1.5, maxValue) : LinearTicks(maxValue > 0 ? maxValue : 1);
  const double axisLo = logarithmic ? ticks.front() : 0, axisHi = ticks.back();
  auto x = [&](double v) {
    // On an axis from 1 to 1000 the value 10 lies a third of the way along. Values below the axis
    // are raised to its start first, so that log10 is not given 0, and the clamp keeps everything
    // inside the plot.
    double f = logarithmic ? (std::log10(std::max(v, axisLo)) - std::log10(axisLo)) / (std::log10(axisHi) - std::log10(axisLo))
                           : v / axisHi;
    return labelWidth + std::clamp(f, 0.0, 1.0) * plotWidth;
  };

  std::ostringstream s;
  s << Format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
              "font-family=\"sans-serif\" font-size=\"12\">\n",
              width, height, width, height);
  s << Format("<rect x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n", width, height);
  s << Format("<text x=\"8\" y=\"20\" font-size=\"14\" font-weight=\"bold\">Median %s per call (whiskers: min to "
              "max of %d repetitions, each a dot%s)</text>\n",
              unit, report.Settings.Repetitions, logarithmic ? "; logarithmic axis" : "");
  int lx = 8;
  // Each call moves lx past its own entry, so the order of calls is the order on the line. The
  // first starts at 8, its text is 80 px wide by TextWidth, and the next starts at 8 + 16 + 80 +
  // 14 = 118.
  auto legend = [&](const char* colour, const char* text) {
    s << Format("<rect x=\"%d\" y=\"30\" width=\"12\" height=\"12\" fill=\"%s\"/><text x=\"%d\" y=\"40\">%s</text>\n",
                lx, colour, lx + 16, text);
    lx += 16 + static_cast<int>(std::ceil(TextWidth(text))) + 14;
  };
  legend(ThroughputColour, "throughput");
  legend(LatencyColour, "latency");
  legend(NetColour, "net: more than an empty call");
  const bool anyRepetitions = std::any_of(report.Results.begin(), report.Results.end(), [](const TBenchResult& r) {
    return r.Failure.empty() && !r.Latency.Ticks.empty();
  });
  if (anyRepetitions) {
    legend(RepetitionColour, "a repetition");
    legend(SlowRepetitionColour, "slow, left out");
    // Drawn by hand because its mark is a ring, not a square. It does not move lx on, so an entry
    // added after it would have to do that first.
    s << Format("<circle cx=\"%d\" cy=\"36\" r=\"5\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\"/><text x=\"%d\" "
                "y=\"40\">first on another CPU</text>\n",
                lx + 6, CpuMoveColour, lx + 16);
  }
  for (double t : ticks) {
    const double gx = x(t);
    s << Format("<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#dddddd\"/>\n", gx, top, gx,
                top + rows * rowHeight);
    s << Format("<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%g</text>\n", gx, top + rows * rowHeight + 16, t);
  }
  s << Format("<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">%s per call</text>\n", labelWidth + plotWidth / 2,
              top + rows * rowHeight + 36, unit);
  for (int row = 0; row < rows; ++row) {
    const auto& r = report.Results[row];
    const int y0 = top + row * rowHeight + 4;
    s << Format("<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>\n", labelWidth - 8, y0 + bar + 4,
                XmlEscape(r.Kernel.Label).c_str());
    // Only the label and the reason are drawn; the row keeps its height, so the rows below stay in
    // place.
    if (!r.Failure.empty()) {
      s << Format("<text x=\"%d\" y=\"%d\">failed: %s</text>\n", labelWidth + 4, y0 + bar + 4,
                  XmlEscape(r.Failure).c_str());
      continue;
    }
    for (int m = 0; m < 2; ++m) {
      const TBenchFigure& f = r.Figure(Modes[m]);
      const double median = value(f, &TSummary::Median, false), net = value(f, &TSummary::Median, true);
      const double lo = value(f, &TSummary::Min, false), hi = value(f, &TSummary::Max, false);
      const int y = y0 + m * (bar + 2);
      // The bar starts at the plot's left edge, so its length is the position less labelWidth. On
      // a logarithmic axis it shows the distance from the first tick, not from 0.
      s << Format("<rect x=\"%d\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"%s\"><title>%s/%s: %.2f %s</title></rect>\n",
                  labelWidth, y, x(median) - labelWidth, bar, m == 0 ? ThroughputColour : LatencyColour,
                  XmlEscape(r.Kernel.Label).c_str(), TimingModeName(Modes[m]), median, unit);
      // A thin bar over the middle of the wide one. The empty kernel gets none, since net is
      // measured against an empty call.
      if (net > 0 && !r.Kernel.Empty)
        s << Format("<rect x=\"%d\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"%s\"><title>%s/%s net: %.2f "
                    "%s</title></rect>\n",
                    labelWidth, y + bar / 2 - 2, x(net) - labelWidth, 5, NetColour, XmlEscape(r.Kernel.Label).c_str(),
                    TimingModeName(Modes[m]), net, unit);
      const double cy = y + bar / 2.0;
      // One path with three strokes: the line from min to max, then an upright cap of 8 px at each
      // end.
      s << Format("<path d=\"M%.1f %.1fH%.1fM%.1f %.1fV%.1fM%.1f %.1fV%.1f\" stroke=\"#000000\" fill=\"none\"/>\n",
                  x(lo), cy, x(hi), x(lo), cy - 4, cy + 4, x(hi), cy - 4, cy + 4);
      // Each repetition as a dot on the bar's line: slow ones in their colour, a move to another CPU ringed.
      for (std::size_t i = 0; i < f.Ticks.size(); ++i) {
        // The series may be shorter than Ticks, so each index is checked before use; a missing
        // cycle count is drawn at 0.
        const double v = cycles ? (i < f.Cycles.size() ? f.Cycles[i] : 0) : report.TicksToNs(f.Ticks[i]);
        const bool slow = i < f.Slow.size() && f.Slow[i];
        // Compared with the repetition before, so the ring marks the first one on the new CPU and
        // the first repetition of all has none.
        const bool moved = i > 0 && i < f.Cpus.size() && f.Cpus[i] != f.Cpus[i - 1];
        const std::string where = i < f.Cpus.size() ? Format(" on CPU %d", f.Cpus[i]) : std::string();
        // The tooltip counts repetitions from 1, while the JSON and the CSV count from 0.
        s << Format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2.5\" fill=\"%s\" fill-opacity=\"0.8\"><title>%s/%s repetition "
                    "%zu%s: %.2f %s%s</title></circle>\n",
                    x(v), cy, slow ? SlowRepetitionColour : RepetitionColour, XmlEscape(r.Kernel.Label).c_str(),
                    TimingModeName(Modes[m]), i + 1, where.c_str(), v, unit, slow ? ", slow" : "");
        if (moved)
          s << Format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"5\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\"/>\n", x(v), cy,
                      CpuMoveColour);
      }
      // Placed after whichever reaches further right, the whisker or the bar, so the number covers
      // neither.
      s << Format("<text x=\"%.1f\" y=\"%d\" font-size=\"11\">%.2f</text>\n", std::max(x(hi), x(median)) + 4,
                  y + bar - 4, median);
      // The difference is given in cycles even when the chart's unit is ns. The text has to match
      // the one measured for noteText above, or the column may be too narrow for it.
      if (f.VsBaseline)
        s << Format("<text x=\"%d\" y=\"%d\" font-size=\"11\">%s</text>\n", labelWidth + plotWidth + valueRoom,
                    y + bar - 4,
                    XmlEscape(Format("%+.2f cycles, %s", f.VsBaseline->Cycles,
                                     DifferenceVerdictText(f.VsBaseline->Verdict)))
                        .c_str());
    }
  }
  // The heading of the notes column, just above the first row and at the same x as the notes.
  if (!report.Baseline.empty())
    s << Format("<text x=\"%d\" y=\"%d\" font-size=\"11\">vs %s, paired</text>\n", labelWidth + plotWidth + valueRoom,
                top - 6, XmlEscape(report.Baseline).c_str());
  s << "</svg>\n";
  return s.str();
}
