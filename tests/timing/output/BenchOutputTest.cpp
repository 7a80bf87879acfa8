// SPDX-License-Identifier: MIT
// The table, the JSON (checked against what libbenchmark itself writes), the CSV and the chart.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

#include "output/BenchOutput.h"

namespace {

// A report with known figures: one kernel and its empty kernel, three repetitions.
TBenchReport KnownReport() {
  // Every expected number in the tests below is traced from these inputs. At 2 ticks per ns and
  // 1.25 cycles per tick, a call of 20 ticks is 10 ns and 25 cycles, so changing one input here
  // changes expectations throughout the file.
  TBenchReport r;
  r.TicksPerNs = 2.0;
  r.Settings.Repetitions = 3;
  r.Settings.Calls = 1000;
  r.Settings.Values = {-1.5L, 2.0L};
  r.CyclesPerTick = {1.25, 1.25, 1.25};
  r.CalibrationCycles = {12, 12.5, 12.25};
  r.Slow = {0, 0, 0};
  // Builds one timing mode's figure from raw ticks, with cycles derived from them and the summary
  // computed from both. The net ticks are passed in rather than worked out from the empty kernel's
  // entry.
  auto figure = [](std::vector<double> ticks, std::vector<double> net) {
    TBenchFigure f;
    f.Ticks = ticks;
    f.NetTicks = net;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
      f.Cycles.push_back(1.25 * ticks[i]);
      f.NetCycles.push_back(1.25 * net[i]);
    }
    // The slow marks go in before the summary is taken, because repetitions marked slow are left
    // out of it. Here all three count.
    f.Slow = {0, 0, 0};
    SummarizeFigure(f);
    // The second copy is 1.2 times the others, which agrees with the spread of 0.2 that the tables
    // print as 20.0 %. The spread and the flag are set by hand, so the two must be kept in step
    // with this line.
    f.CopyMedianTicks = {ticks[1], ticks[1] * 1.2, ticks[1], ticks[1]};
    f.PlacementSpread = 0.2;
    f.PlacementDependent = true;
    return f;
  };
  // The order matters: later tests reach the empty kernel as Results[0] and FloorDoubleQVM1 as
  // Results[1] or Results.back().
  r.Results.push_back({EmptyBenchKernel(TPrecision::Double), figure({4, 4, 4}, {0, 0, 0}), figure({8, 8, 8}, {0, 0, 0}), {}});
  // In cycles the throughput is 12.5, 15 and 13.75 (net 7.5, 10, 8.75) and the latency 25, 27.5
  // and 30 (net 15, 17.5, 20). The throughput ticks are deliberately not ascending, so their
  // median, 11, is the third repetition and not the second.
  r.Results.push_back({{"FloorDoubleQVM1", TPrecision::Double, TPrecision::Double, nullptr},
                       figure({10, 12, 11}, {6, 8, 7}),
                       figure({20, 22, 24}, {12, 14, 16}), {}});
  return r;
}

// What libbenchmark writes with its JSON reporter for a benchmark with repetitions.
nlohmann::json LibbenchmarkJson() {
  // The static initializer runs once per process, so a second call returns a copy of the parsed
  // result and does not register and run the probe again in libbenchmark's global list.
  static nlohmann::json parsed = [] {
    // Two repetitions are the least that make libbenchmark write aggregates beside the iteration
    // entries, and both kinds are compared. The fixed iteration count keeps it from searching for
    // a suitable one and so keeps the run short.
    benchmark::RegisterBenchmark("Probe/throughput", [](benchmark::State& s) {
      for (auto _ : s) benchmark::DoNotOptimize(s.iterations());
    })->Repetitions(2)->Iterations(10);
    // Initialize reads its flags from an argument vector. This one holds a program name and the
    // closing null, so the test program's own arguments do not reach libbenchmark here.
    int argc = 1;
    char name[] = "probe";
    char* argv[] = {name, nullptr};
    benchmark::Initialize(&argc, argv);
    // The reporter writes to these streams instead of standard output, so the JSON can be parsed
    // without test output mixed into it.
    std::ostringstream out, err;
    benchmark::JSONReporter reporter;
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&err);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return nlohmann::json::parse(out.str());
  }();
  return parsed;
}

// Collects an object's keys in sorted order, so two objects compare equal whatever order their
// fields were written in.
std::set<std::string> Keys(const nlohmann::json& object) {
  std::set<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.insert(it.key());
  return keys;
}

// Returns the first entry with that name, or null. Repetitions of a figure share one name, so a
// search for the plain run name gives repetition 0. The pointer leads into the array passed in,
// which must outlive it.
const nlohmann::json* Find(const nlohmann::json& benchmarks, const std::string& name) {
  for (const auto& b : benchmarks)
    if (b["name"] == name) return &b;
  return nullptr;
}

}  // namespace

TEST(BenchJson, EveryFieldLibbenchmarkWritesIsThereWithItsType) {
  const nlohmann::json reference = LibbenchmarkJson();
  // Going through text and back checks what a reader of the written file would get, and gives both
  // documents the same type.
  const nlohmann::json ours = nlohmann::json::parse(BenchJson(KnownReport(), TBenchContext{}).dump());
  // The set is exact: without a baseline there is no "comparisons" member.
  ASSERT_EQ(Keys(ours), (std::set<std::string>{"context", "benchmarks"}));
  // The order is read from the result before it is parsed: a plain nlohmann::json sorts its keys
  // and would put "benchmarks" first.
  EXPECT_EQ(BenchJson(KnownReport(), TBenchContext{}).begin().key(), "context") << "context comes first";
  // The loop runs over the reference's keys, so extra fields of ours are allowed but a missing one
  // fails.
  for (const auto& key : Keys(reference["context"])) {
    if (key == "warning") continue;  // written only when libbenchmark has something to say
    SCOPED_TRACE("context." + key);
    ASSERT_TRUE(ours["context"].contains(key));
    // type_name gives "number" for integers and floating-point values alike, so only a change of
    // kind, such as a string for a number, fails.
    EXPECT_EQ(ours["context"][key].type_name(), std::string(reference["context"][key].type_name()));
  }
  // Iteration and aggregate entries carry different fields, so the first of each kind stands for
  // its kind on both sides.
  for (const char* kind : {"iteration", "aggregate"}) {
    const nlohmann::json* ref = nullptr;
    const nlohmann::json* mine = nullptr;
    for (const auto& b : reference["benchmarks"])
      if (b["run_type"] == kind && !ref) ref = &b;
    for (const auto& b : ours["benchmarks"])
      if (b["run_type"] == kind && !mine) mine = &b;
    // Both pointers are dereferenced below, so a kind absent from either document has to end the
    // test here.
    ASSERT_TRUE(ref && mine) << kind;
    for (const auto& key : Keys(*ref)) {
      SCOPED_TRACE(std::string(kind) + "." + key);
      ASSERT_TRUE(mine->contains(key));
      const bool number = (*ref)[key].is_number() && (*mine)[key].is_number();
      if (!number) {
        EXPECT_EQ((*mine)[key].type_name(), std::string((*ref)[key].type_name()));
      }
    }
  }
  // Aggregates are named as libbenchmark names them (run name, underscore, aggregate), and
  // every aggregate it computes by default is among ours.
  std::set<std::string> theirs, mine;
  for (const auto& b : reference["benchmarks"])
    if (b["run_type"] == "aggregate") {
      EXPECT_EQ(b["name"], b["run_name"].get<std::string>() + "_" + b["aggregate_name"].get<std::string>());
      theirs.insert(b["aggregate_name"]);
    }
  for (const auto& b : ours["benchmarks"])
    if (b["run_type"] == "aggregate") {
      EXPECT_EQ(b["name"], b["run_name"].get<std::string>() + "_" + b["aggregate_name"].get<std::string>());
      mine.insert(b["aggregate_name"]);
    }
  // std::includes needs both ranges sorted, which std::set provides. Ours may hold more, such as
  // min, max and mad.
  EXPECT_TRUE(std::includes(mine.begin(), mine.end(), theirs.begin(), theirs.end()));
}

TEST(BenchJson, NamesFiguresAndAggregates) {
  const auto j = nlohmann::json::parse(BenchJson(KnownReport(), TBenchContext{}).dump());
  const auto& b = j["benchmarks"];
  // 2 kernels x 2 modes x (3 repetitions + 7 aggregates)
  EXPECT_EQ(b.size(), 2u * 2 * 10);
  // This is repetition 0 of the latency, the one with 20 ticks and 12 net ticks.
  const nlohmann::json* rep = Find(b, "FloorDoubleQVM1/latency");
  ASSERT_TRUE(rep);
  EXPECT_EQ((*rep)["run_type"], "iteration");
  EXPECT_EQ((*rep)["repetition_index"], 0);
  EXPECT_EQ((*rep)["repetitions"], 3);
  EXPECT_EQ((*rep)["iterations"], 1000);
  EXPECT_DOUBLE_EQ((*rep)["real_time"].get<double>(), 10.0);  // 20 ticks at 2 ticks per ns
  EXPECT_DOUBLE_EQ((*rep)["cpu_time"].get<double>(), 10.0);
  EXPECT_EQ((*rep)["time_unit"], "ns");
  EXPECT_DOUBLE_EQ((*rep)["ticks"].get<double>(), 20.0);
  // 12 net ticks at 2 ticks per ns.
  EXPECT_DOUBLE_EQ((*rep)["net_ns"].get<double>(), 6.0);
  // 20 ticks at 1.25 cycles per tick; the net figure below is 12 x 1.25 = 15.
  EXPECT_DOUBLE_EQ((*rep)["cycles"].get<double>(), 25.0);
  EXPECT_DOUBLE_EQ((*rep)["net_cycles"].get<double>(), 15.0);
  EXPECT_EQ((*rep)["slow"], 0);
  // The latencies are 10, 11 and 12 ns. The deviation is the sample one, sqrt((1 + 0 + 1) / 2) =
  // 1; dividing by 3 instead would give about 0.816. The deviations from the median are 1, 0 and
  // 1, so the MAD is 1. The cv is a ratio, 1 / 11, yet it too is read from real_time.
  const std::vector<std::pair<const char*, double>> aggregates = {
      {"median", 11}, {"min", 10}, {"max", 12}, {"mean", 11}, {"stddev", 1}, {"mad", 1}, {"cv", 1.0 / 11}};
  for (const auto& [name, ns] : aggregates) {
    SCOPED_TRACE(name);
    const nlohmann::json* a = Find(b, std::string("FloorDoubleQVM1/latency_") + name);
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)["run_type"], "aggregate");
    EXPECT_EQ((*a)["aggregate_name"], name);
    EXPECT_EQ((*a)["run_name"], "FloorDoubleQVM1/latency");
    EXPECT_NEAR((*a)["real_time"].get<double>(), ns, 1e-12);
    EXPECT_EQ((*a)["placement_dependent"], 1);
  }
  EXPECT_TRUE(Find(b, "FloorDoubleQVM1/throughput_median"));
}

TEST(BenchCsv, OneRowPerRepetitionAndFigure) {
  const std::string csv = BenchCsv(KnownReport());
  std::istringstream in(csv);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  // A header, then 2 kernels x 2 modes x 3 repetitions, which makes 13 lines.
  ASSERT_EQ(lines.size(), 1u + 2 * 2 * 3);
  EXPECT_EQ(lines[0], "label,mode,repetition,ns,ticks,net_ns,net_ticks,copy,cycles,net_cycles,slow");
  EXPECT_EQ(lines[8], "FloorDoubleQVM1,throughput,1,6.0000,12.0000,4.0000,8.0000,0,15.0000,10.0000,0");
}

TEST(BenchTable, OneLinePerFigureWithMedianNetAndPlacement) {
  // The second argument asks for the wide layout, which adds the tick, net ns, min and max columns
  // to the narrow one.
  const std::string table = FormatBenchTable(KnownReport(), true);
  // Cycles first: median, net, then ns, ticks, net ns, net ticks, then min, max and MAD in cycles.
  EXPECT_NE(table.find("FloorDoubleQVM1        latency       27.50    17.50    11.00    22.00     7.00    14.00    25.00    "
                       "30.00   2.500 "
                       "20.0 % DEPENDS"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("net: what a call costs more than an empty call"), std::string::npos);
  EXPECT_EQ(table.find("paired by repetition"), std::string::npos) << "no baseline, no comparison";
  const std::string header = FormatBenchHeader(KnownReport(), 3);
  EXPECT_NE(header.find("TSC: 2.0000 GHz"), std::string::npos);
  EXPECT_NE(header.find("CPU: 3"), std::string::npos);
  EXPECT_NE(header.find("values: -1.5 2\n"), std::string::npos);
  // The core clock is 2.0 ticks per ns x 1.25 cycles per tick. The three cycles-per-tick values
  // are equal, so their spread is 0.
  EXPECT_NE(header.find("core clock: 2.500 GHz, 1.2500 cycles per tick (spread 0.0 %"), std::string::npos) << header;
  EXPECT_EQ(header.find("slow state"), std::string::npos);
}

// A repetition taken in a slow state: marked in its entry, out of the aggregates, counted in the
// context and the header; a baseline's comparisons in the table and the document.
TEST(BenchJson, SlowRepetitionsAndComparisons) {
  TBenchReport r = KnownReport();
  r.Slow = {0, 0, 1};
  r.CalibrationCycles = {12, 12.5, 20};
  for (auto& result : r.Results)
    for (TBenchFigure* f : {&result.Throughput, &result.Latency}) {
      // Each figure keeps its own slow marks and probes, so the report's are copied into all of
      // them; the summary is then taken again, since the one from KnownReport still counts the
      // third repetition.
      f->Slow = r.Slow;
      f->Probes = r.CalibrationCycles;
      SummarizeFigure(*f);
    }
  // A copy of the baseline under another label makes every paired difference exactly 0. It is
  // taken after the loop above so that it carries the slow marks too.
  r.Results.push_back(r.Results[1]);
  r.Results[2].Kernel.Label = "FloorDoubleZRW";
  // This fills in the comparisons that the JSON and the tables print, so it has to run before
  // either is made.
  ASSERT_TRUE(AddPairedDifferences(r, "FloorDoubleQVM1"));
  const auto j = nlohmann::json::parse(BenchJson(r, TBenchContext{}).dump());
  EXPECT_EQ(j["context"]["slow_repetitions"], 1);
  // One slow repetition out of three does not put the run as a whole in the slow state.
  EXPECT_EQ(j["context"]["slow_state"], false);
  EXPECT_EQ(j["context"]["baseline"], "FloorDoubleQVM1");
  const nlohmann::json* median = Find(j["benchmarks"], "FloorDoubleQVM1/latency_median");
  ASSERT_TRUE(median);
  EXPECT_DOUBLE_EQ((*median)["real_time"].get<double>(), 10.5) << "20 and 22 ticks; the slow 24 left out";
  // The median of the 20 and 22 ticks kept is 21, and 21 x 1.25 = 26.25.
  EXPECT_DOUBLE_EQ((*median)["cycles"].get<double>(), 26.25);
  // In an aggregate, iterations counts the repetitions that went into it, not the calls per
  // repetition.
  EXPECT_EQ((*median)["iterations"], 2);
  EXPECT_EQ((*median)["slow_repetitions"], 1);
  int slowEntries = 0;
  for (const auto& b : j["benchmarks"]) {
    if (b["run_type"] != "iteration") continue;
    // The slow repetition keeps its own entry, so the probes can be checked against all three
    // repetition indices.
    EXPECT_DOUBLE_EQ(b["probe_cycles"].get<double>(), r.CalibrationCycles[b["repetition_index"].get<int>()]);
    if (b["slow"] == 1) {
      EXPECT_EQ(b["repetition_index"], 2);
      ++slowEntries;
    }
  }
  // Three kernels in two modes, each with its one slow repetition.
  EXPECT_EQ(slowEntries, 3 * 2);
  // Neither the baseline itself nor the empty kernel is compared, which leaves the two modes of
  // FloorDoubleZRW, throughput first.
  ASSERT_EQ(j["comparisons"].size(), 2u);
  const auto& c = j["comparisons"][1];
  EXPECT_EQ(c["name"], "FloorDoubleZRW/latency");
  EXPECT_EQ(c["baseline"], "FloorDoubleQVM1/latency");
  // A repetition marked slow gives no pair, so two of the three remain.
  EXPECT_EQ(c["pairs"], 2);
  EXPECT_DOUBLE_EQ(c["difference_cycles"].get<double>(), 0);
  EXPECT_TRUE(c["ci95_cycles"].is_null()) << "two pairs give no 95 % interval";
  EXPECT_EQ(c["verdict"], "no difference at this resolution");
  EXPECT_NE(FormatBenchHeader(r, 0).find("1 of 3 repetitions taken in a slow state, left out\n"), std::string::npos);
  const std::string table = FormatBenchTable(r);
  // With too few pairs for an interval, the brackets hold the smallest and largest difference, and
  // a note below says so.
  EXPECT_NE(table.find("vs FloorDoubleQVM1, paired by repetition (cycles per call, 95 % interval):\n"
                       "FloorDoubleZRW         throughput  +0.00   +0.0 % [ +0.00,  +0.00] no difference\n"
                       "  (too few repetitions for a 95 % interval: min to max)\n"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("no difference: the 95 % interval holds 0, so none at this resolution\n"), std::string::npos);
  EXPECT_NE(FormatBenchTable(r, true).find("FloorDoubleZRW         throughput   +0.00 (+0.0 %) [+0.00, +0.00] "
                                           "no difference at this resolution\n"),
            std::string::npos)
      << "wide: the long verdict in line";
}

TEST(BenchTable, FitsEightyColumnsWithALongLabelOnALineOfItsOwn) {
  TBenchReport report = KnownReport();
  report.Results[1].Kernel.Label = "FloorDoubleAVeryLongLoadedKernelName";
  // Against a baseline, with differences as wide as they come: paired lines fit too.
  report.Results.push_back(report.Results[1]);
  report.Results[2].Kernel.Label = "FloorDoubleZRW";
  // Just the raw cycles are scaled and the summaries are left alone, so the medians below stay
  // 13.75 and 27.50 while the pairs see the scaled values. For throughput these are 62.5, 75 and
  // 68.75 against 12.5, 15 and 13.75: differences of 50, 60 and 55, the median being 400 % of
  // 13.75.
  for (TBenchFigure* f : {&report.Results[1].Throughput, &report.Results[1].Latency})
    for (double& c : f->Cycles) c *= 5;
  ASSERT_TRUE(AddPairedDifferences(report, "FloorDoubleZRW"));
  // Added after the pairing, this copy brings its source's comparisons along, so both are cleared
  // to leave a kernel without a pair.
  report.Results.push_back(report.Results[1]);
  report.Results[3].Kernel.Label = "FloorDoubleAnotherLongLoadedKernelName";
  report.Results[3].Throughput.VsBaseline.reset();  // timed in another process than the baseline
  report.Results[3].Latency.VsBaseline.reset();
  const std::string table = FormatBenchTable(report);
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  // The label is wider than its column, so it takes a line of its own and the figures follow,
  // indented by 23 characters to stay aligned with the other rows.
  EXPECT_NE(table.find("\nFloorDoubleAVeryLongLoadedKernelName\n                       throughput +55.00 +400.0 % [+50.00, +60.00] no difference\n"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("FloorDoubleAnotherLongLoadedKernelName: not paired with FloorDoubleZRW\n"
                       "  (timed in another process)\n"),
            std::string::npos)
      << table;
  // The narrow columns are median, net, ns and MAD. For throughput, 11 ticks are 13.75 cycles and
  // 5.50 ns, and the deviations 1.25, 1.25 and 0 give a MAD of 1.250.
  EXPECT_NE(table.find("\nFloorDoubleAVeryLongLoadedKernelName\n                       throughput   13.75    8.75    5.50   "
                       "1.250 20.0 % DEPENDS\n                       latency      27.50   17.50   11.00   2.500 20.0 % "
                       "DEPENDS\n"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("FloorDoubleEmpty       throughput    5.00    0.00    2.00   0.000 20.0 % DEPENDS\n"), std::string::npos)
      << table;
  // The wide layout has no 80-column limit, so a long label stays on the line of its figures.
  EXPECT_NE(FormatBenchTable(report, true).find("FloorDoubleAVeryLongLoadedKernelName latency       27.50    17.50"),
            std::string::npos);
}

TEST(BenchJson, OneRepetitionHasNoAggregates) {
  TBenchReport report = KnownReport();
  // The setting and the tick vectors are cut down together, so the report agrees with itself on
  // the number of repetitions.
  report.Settings.Repetitions = 1;
  for (auto& r : report.Results)
    for (TBenchFigure* f : {&r.Throughput, &r.Latency}) {
      f->Ticks.resize(1);
      f->NetTicks.resize(1);
    }
  const auto j = nlohmann::json::parse(BenchJson(report, TBenchContext{}).dump());
  // 2 kernels x 2 modes x 1 repetition, with nothing added for aggregates.
  EXPECT_EQ(j["benchmarks"].size(), 2u * 2);
  for (const auto& b : j["benchmarks"]) EXPECT_EQ(b["run_type"], "iteration");
}

TEST(BenchJson, TimesCarryNoDigitsBeyondTheirResolution) {
  TBenchReport report = KnownReport();
  report.TicksPerNs = 2.5961213231029414;
  // Find returns repetition 0, so 13.89852 is the value checked below.
  report.Results[1].Latency.Ticks = {13.89852, 13.9, 14.0000001};
  const std::string text = BenchJson(report, TBenchContext{}).dump();
  const auto j = nlohmann::json::parse(text);
  // The comparisons are made on dump() text because it prints as many digits as a double needs to
  // be read back exactly: surplus digits would show there, but could pass a comparison with a
  // tolerance.
  EXPECT_EQ(j["context"]["tsc_ghz"].dump(), "2.596121");
  const nlohmann::json* rep = Find(j["benchmarks"], "FloorDoubleQVM1/latency");
  ASSERT_TRUE(rep);
  EXPECT_EQ((*rep)["real_time"].dump(), "5.3536");  // 13.89852 ticks / 2.5961213 ticks per ns = 5.353599...
  EXPECT_EQ((*rep)["ticks"].dump(), "13.8985");
}

TEST(BenchSvg, SelfContainedWithABarAndWhiskerPerFigure) {
  const std::string svg = BenchSvg(KnownReport());
  // Searching backwards from position 0 can match at the very start only, so this is a test for a
  // prefix.
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
  EXPECT_EQ(svg.find("href"), std::string::npos) << "nothing outside the file";
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (auto at = svg.find(what); at != std::string::npos; at = svg.find(what, at + 1)) ++n;
    return n;
  };
  // One bar for each of the two kernels, the empty one included.
  EXPECT_EQ(count(std::string("fill=\"") + ThroughputColour + "\""), 2u + 1);  // bars and the legend
  EXPECT_EQ(count(std::string("fill=\"") + LatencyColour + "\""), 2u + 1);
  // One whisker for each of the 2 kernels x 2 modes.
  EXPECT_EQ(count("<path d=\"M"), 4u);
  // In cycles, the value beside each bar, the net figure inside the kernel's bars only.
  EXPECT_NE(svg.find("<title>FloorDoubleQVM1/latency: 27.50 cycles</title>"), std::string::npos) << svg;
  EXPECT_NE(svg.find(">27.50</text>"), std::string::npos);
  EXPECT_EQ(count(std::string("fill=\"") + NetColour + "\""), 2u + 1);
  EXPECT_NE(svg.find("<title>FloorDoubleQVM1/latency net: 17.50 cycles</title>"), std::string::npos);
}

// Each repetition a dot beside the bars: a slow one in its colour, the first after a CPU move ringed.
TEST(BenchSvg, TheRepetitionsAsDotsSlowOnesAndMovesMarked) {
  TBenchReport r = KnownReport();
  TBenchFigure& latency = r.Results.back().Latency;
  // The other three figures keep their zero marks and get no CPUs, so every slow dot or ring
  // counted below comes from this figure or the legend.
  latency.Slow = {0, 1, 0};
  latency.Cpus = {4, 4, 9};
  const std::string svg = BenchSvg(r);
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (auto at = svg.find(what); at != std::string::npos; at = svg.find(what, at + 1)) ++n;
    return n;
  };
  // That makes 14 circles: 12 dots, the ring and one in the legend.
  EXPECT_EQ(count("<circle cx="), 4u * 3 + 1 + 1) << "a dot per repetition of the four figures, one ring, the legend's";
  EXPECT_EQ(count(std::string("fill=\"") + SlowRepetitionColour + "\""), 1u + 1);  // the slow dot and the legend
  // Titles count repetitions from 1, unlike repetition_index in the JSON, so the mark at index 1
  // appears as repetition 2.
  EXPECT_NE(svg.find("<title>FloorDoubleQVM1/latency repetition 2 on CPU 4: 27.50 cycles, slow</title>"), std::string::npos)
      << svg;
  EXPECT_EQ(count(std::string("stroke=\"") + CpuMoveColour + "\""), 1u + 1) << "repetition 3 moved to CPU 9";
  EXPECT_NE(svg.find("<title>FloorDoubleQVM1/latency repetition 3 on CPU 9: 30.00 cycles</title>"), std::string::npos);
}

// The numbers in the axis' tick labels.
std::vector<double> TickValues(const std::string& svg) {
  std::vector<double> ticks;
  // Other centred text may use the same anchor, so the labels are told apart by their first
  // character, which must be a digit.
  const std::string marker = "text-anchor=\"middle\">";
  for (auto at = svg.find(marker); at != std::string::npos; at = svg.find(marker, at + 1)) {
    // The marker holds no '<', so the first one found from its start is the tag that closes the
    // label.
    const std::string text = svg.substr(at + marker.size(), svg.find('<', at) - at - marker.size());
    if (!text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])))) ticks.push_back(std::stod(text));
  }
  return ticks;
}

// 5 to 10 ticks whatever the range; a logarithmic axis when one bar dwarfs the rest; a label
// column wide enough for the longest label; the paired differences beside the bars.
TEST(BenchSvg, TicksLogarithmicAxisLabelsAndComparisons) {
  for (double top : {0.7, 3.0, 11.0, 27.5, 99.0, 140.0, 1234.0}) {
    SCOPED_TRACE(top);
    // A fresh report for each range keeps the scaling from building up from one pass to the next.
    TBenchReport r = KnownReport();
    for (auto& result : r.Results)
      for (TBenchFigure* f : {&result.Throughput, &result.Latency}) {
        // The longest latency is 30 cycles, so this factor brings the largest value in the report
        // to top.
        for (double& c : f->Cycles) c *= top / 30;
        // The summary is taken again so that its maximum, which the axis is checked against below,
        // follows the scaled cycles.
        SummarizeFigure(*f);
      }
    const std::vector<double> ticks = TickValues(BenchSvg(r));
    EXPECT_GE(ticks.size(), 5u);
    EXPECT_LE(ticks.size(), 11u);  // 0 and up to 10 steps
    EXPECT_GE(ticks.back(), r.Results[1].Latency.CyclesSummary.Max) << "the axis holds the longest whisker";
  }
  TBenchReport r = KnownReport();
  // With 5 to 30 cycles the axis stays linear, which shows that the long bar added next is what
  // changes it.
  EXPECT_EQ(BenchSvg(r).find("logarithmic"), std::string::npos);
  r.Results.push_back(r.Results[1]);
  r.Results[2].Kernel.Label = "FloorExtendedAVeryLongLoadedKernelWithAWideName";
  // The latency alone grows, to a median of 27.5 x 40 = 1100 cycles. The throughput stays equal to
  // the baseline's, which gives the zero difference looked for at the end.
  for (double& c : r.Results[2].Latency.Cycles) c *= 40;
  SummarizeFigure(r.Results[2].Latency);
  ASSERT_TRUE(AddPairedDifferences(r, "FloorDoubleQVM1"));
  const std::string svg = BenchSvg(r);
  EXPECT_NE(svg.find("logarithmic axis"), std::string::npos) << "1100 cycles against 14 to 30";
  const std::vector<double> ticks = TickValues(svg);
  EXPECT_GT(ticks.front(), 0) << "no zero on a logarithmic axis";
  EXPECT_GE(ticks.size(), 3u);
  // The label is right-aligned at the column's edge, which leaves room for it from x = 0.
  const std::string anchor = "text-anchor=\"end\">FloorExtendedAVeryLongLoadedKernelWithAWideName<";
  const auto at = svg.find(anchor);
  ASSERT_NE(at, std::string::npos);
  // The last x attribute before the anchor is taken as the label's own position, and stod stops at
  // the closing quote. The text ends at that x, so the value is also the room to its left.
  const auto xAt = svg.rfind("x=\"", at);
  const double labelEnd = std::stod(svg.substr(xAt + 3));
  // This comes to about 372 units; a smaller x would let the start of the label run off the left
  // edge.
  EXPECT_GE(labelEnd, 12 * 0.66 * 47) << "47 characters of about two thirds of an em each";
  EXPECT_NE(svg.find("vs FloorDoubleQVM1, paired"), std::string::npos);
  EXPECT_NE(svg.find(">+0.00 cycles, no difference at this resolution</text>"), std::string::npos);
}
