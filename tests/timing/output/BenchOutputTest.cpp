// The table, the JSON (checked against what libbenchmark itself writes), the CSV and the chart.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "timing/BenchOutput.h"

namespace {

// A report with known figures: one kernel and its empty kernel, three repetitions.
TBenchReport KnownReport() {
  TBenchReport r;
  r.TicksPerNs = 2.0;
  r.Settings.Repetitions = 3;
  r.Settings.Calls = 1000;
  r.Settings.Values = {-1.5L, 2.0L};
  auto figure = [](std::vector<double> ticks, std::vector<double> net) {
    TBenchFigure f;
    f.Ticks = ticks;
    f.NetTicks = net;
    f.TicksSummary = Summarize(ticks);
    f.NetTicksSummary = Summarize(net);
    f.CopyMedianTicks = {ticks[1], ticks[1] * 1.2, ticks[1], ticks[1]};
    f.PlacementSpread = 0.2;
    f.PlacementDependent = true;
    return f;
  };
  r.Results.push_back({EmptyBenchKernel(TPrecision::Double), figure({4, 4, 4}, {0, 0, 0}), figure({8, 8, 8}, {0, 0, 0}), {}});
  r.Results.push_back({{"FloorDoubleQVM1", TPrecision::Double, TPrecision::Double, nullptr},
                       figure({10, 12, 11}, {6, 8, 7}),
                       figure({20, 22, 24}, {12, 14, 16}), {}});
  return r;
}

// What libbenchmark writes with its JSON reporter for a benchmark with repetitions.
nlohmann::json LibbenchmarkJson() {
  static nlohmann::json parsed = [] {
    benchmark::RegisterBenchmark("Probe/throughput", [](benchmark::State& s) {
      for (auto _ : s) benchmark::DoNotOptimize(s.iterations());
    })->Repetitions(2)->Iterations(10);
    int argc = 1;
    char name[] = "probe";
    char* argv[] = {name, nullptr};
    benchmark::Initialize(&argc, argv);
    std::ostringstream out, err;
    benchmark::JSONReporter reporter;
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&err);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return nlohmann::json::parse(out.str());
  }();
  return parsed;
}

std::set<std::string> Keys(const nlohmann::json& object) {
  std::set<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.insert(it.key());
  return keys;
}

const nlohmann::json* Find(const nlohmann::json& benchmarks, const std::string& name) {
  for (const auto& b : benchmarks)
    if (b["name"] == name) return &b;
  return nullptr;
}

}  // namespace

TEST(BenchJson, EveryFieldLibbenchmarkWritesIsThereWithItsType) {
  const nlohmann::json reference = LibbenchmarkJson();
  const nlohmann::json ours = nlohmann::json::parse(BenchJson(KnownReport(), TBenchContext{}).dump());
  ASSERT_EQ(Keys(ours), (std::set<std::string>{"context", "benchmarks"}));
  EXPECT_EQ(BenchJson(KnownReport(), TBenchContext{}).begin().key(), "context") << "context comes first";
  for (const auto& key : Keys(reference["context"])) {
    if (key == "warning") continue;  // written only when libbenchmark has something to say
    SCOPED_TRACE("context." + key);
    ASSERT_TRUE(ours["context"].contains(key));
    EXPECT_EQ(ours["context"][key].type_name(), std::string(reference["context"][key].type_name()));
  }
  for (const char* kind : {"iteration", "aggregate"}) {
    const nlohmann::json* ref = nullptr;
    const nlohmann::json* mine = nullptr;
    for (const auto& b : reference["benchmarks"])
      if (b["run_type"] == kind && !ref) ref = &b;
    for (const auto& b : ours["benchmarks"])
      if (b["run_type"] == kind && !mine) mine = &b;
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
  EXPECT_TRUE(std::includes(mine.begin(), mine.end(), theirs.begin(), theirs.end()));
}

TEST(BenchJson, NamesFiguresAndAggregates) {
  const auto j = nlohmann::json::parse(BenchJson(KnownReport(), TBenchContext{}).dump());
  const auto& b = j["benchmarks"];
  // 2 kernels x 2 modes x (3 repetitions + 7 aggregates)
  EXPECT_EQ(b.size(), 2u * 2 * 10);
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
  EXPECT_DOUBLE_EQ((*rep)["net_ns"].get<double>(), 6.0);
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
  ASSERT_EQ(lines.size(), 1u + 2 * 2 * 3);
  EXPECT_EQ(lines[0], "label,mode,repetition,ns,ticks,net_ns,net_ticks,copy");
  EXPECT_EQ(lines[8], "FloorDoubleQVM1,throughput,1,6.0000,12.0000,4.0000,8.0000,0");
}

TEST(BenchTable, OneLinePerFigureWithMedianNetAndPlacement) {
  const std::string table = FormatBenchTable(KnownReport(), true);
  EXPECT_NE(table.find("FloorDoubleQVM1        latency       11.00    22.00     7.00    14.00    10.00    12.00   1.000 "
                       "20.0 % DEPENDS"),
            std::string::npos)
      << table;
  const std::string header = FormatBenchHeader(KnownReport(), 3);
  EXPECT_NE(header.find("TSC: 2.0000 GHz"), std::string::npos);
  EXPECT_NE(header.find("CPU: 3"), std::string::npos);
  EXPECT_NE(header.find("values: -1.5 2\n"), std::string::npos);
}

TEST(BenchTable, FitsEightyColumnsWithALongLabelOnALineOfItsOwn) {
  TBenchReport report = KnownReport();
  report.Results[1].Kernel.Label = "FloorDoubleAVeryLongLoadedKernelName";
  const std::string table = FormatBenchTable(report);
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  EXPECT_NE(table.find("\nFloorDoubleAVeryLongLoadedKernelName\n                       throughput     5.50     3.50   0.500 "
                       "20.0 % DEPENDS\n                       latency       11.00     7.00   1.000 20.0 % DEPENDS\n"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("FloorDoubleEmpty       throughput     2.00     0.00   0.000 20.0 % DEPENDS\n"), std::string::npos)
      << table;
  EXPECT_NE(FormatBenchTable(report, true).find("FloorDoubleAVeryLongLoadedKernelName latency       11.00    22.00"),
            std::string::npos);
}

TEST(BenchJson, OneRepetitionHasNoAggregates) {
  TBenchReport report = KnownReport();
  report.Settings.Repetitions = 1;
  for (auto& r : report.Results)
    for (TBenchFigure* f : {&r.Throughput, &r.Latency}) {
      f->Ticks.resize(1);
      f->NetTicks.resize(1);
    }
  const auto j = nlohmann::json::parse(BenchJson(report, TBenchContext{}).dump());
  EXPECT_EQ(j["benchmarks"].size(), 2u * 2);
  for (const auto& b : j["benchmarks"]) EXPECT_EQ(b["run_type"], "iteration");
}

TEST(BenchJson, TimesCarryNoDigitsBeyondTheirResolution) {
  TBenchReport report = KnownReport();
  report.TicksPerNs = 2.5961213231029414;
  report.Results[1].Latency.Ticks = {13.89852, 13.9, 14.0000001};
  const std::string text = BenchJson(report, TBenchContext{}).dump();
  const auto j = nlohmann::json::parse(text);
  EXPECT_EQ(j["context"]["tsc_ghz"].dump(), "2.596121");
  const nlohmann::json* rep = Find(j["benchmarks"], "FloorDoubleQVM1/latency");
  ASSERT_TRUE(rep);
  EXPECT_EQ((*rep)["real_time"].dump(), "5.3536");  // 13.89852 ticks / 2.5961213 ticks per ns = 5.353599...
  EXPECT_EQ((*rep)["ticks"].dump(), "13.8985");
}

TEST(BenchSvg, SelfContainedWithABarAndWhiskerPerFigure) {
  const std::string svg = BenchSvg(KnownReport());
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
  EXPECT_EQ(svg.find("href"), std::string::npos) << "nothing outside the file";
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (auto at = svg.find(what); at != std::string::npos; at = svg.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(std::string("fill=\"") + ThroughputColour + "\""), 2u + 1);  // bars and the legend
  EXPECT_EQ(count(std::string("fill=\"") + LatencyColour + "\""), 2u + 1);
  EXPECT_EQ(count("<path d=\"M"), 4u);
  EXPECT_NE(svg.find("<title>FloorDoubleQVM1/latency: 11.00 ns</title>"), std::string::npos);
}
