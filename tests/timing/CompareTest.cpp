// compare's core: the U test against scipy's figures, documents of both kinds, the verdicts.
#include <gtest/gtest.h>

#include "rtl/Exceptions.h"
#include "timing/Compare.h"

namespace {

using json = nlohmann::json;

// p-values from scipy.stats.mannwhitneyu(a, b, alternative='two-sided') (scipy 1.10), which
// compare.py calls: exact below 9 values without ties, else normal with both corrections.
TEST(MannWhitneyU, AsScipyComputesIt) {
  struct TCase {
    const char* Name;
    std::vector<double> A, B;
    double P;
  };
  const std::vector<TCase> cases = {
      {"exact, fully apart", {1, 2, 3}, {4, 5, 6}, 0.1},
      {"exact, interleaved, clipped to 1", {1.5, 2.5, 3.5, 4.5}, {1, 2, 3, 4, 5}, 1.0},
      {"normal approximation from 9 on each side",
       {10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
       {12.5, 13.5, 14.5, 15.5, 16.5, 17.5, 18.5, 19.5, 20.5, 21.5},
       0.10410988966022681},
      {"ties force the normal approximation with the tie correction", {1, 2, 2, 3, 3, 3}, {2, 3, 4, 4, 5},
       0.08871369199677616},
      {"all equal", {5, 5, 5}, {5, 5, 5}, 1.0},
      {"nine each, shifted a little", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1.1, 2.1, 3.1, 4.1, 5.1, 6.1, 7.1, 8.1, 9.1},
       0.7239320396139757},
      {"exact with one small side", {3, 1, 2}, {30, 10, 20, 40, 50, 60, 70, 80, 90, 100, 110}, 0.005494505494505495},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_NEAR(MannWhitneyUPValue(c.A, c.B), c.P, 1e-12);
    EXPECT_NEAR(MannWhitneyUPValue(c.B, c.A), c.P, 1e-12) << "two-sided: the order does not matter";
  }
  EXPECT_EQ(MannWhitneyUPValue({}, {1, 2}), 1.0);
}

// A bench document's entries: iterations with ns and cycles, aggregates, a slow repetition.
json BenchEntry(const std::string& name, int index, double ns, double cycles, int slow = 0) {
  return {{"name", name},           {"run_name", name}, {"run_type", "iteration"}, {"repetition_index", index},
          {"real_time", ns},        {"cpu_time", ns},   {"time_unit", "ns"},       {"cycles", cycles},
          {"slow", slow}};
}

json BenchDocument(const std::vector<double>& latencyCycles, double probe = 12.0) {
  json benchmarks = json::array();
  for (std::size_t i = 0; i < latencyCycles.size(); ++i) {
    benchmarks.push_back(BenchEntry("FloorDoubleQVM1/latency", static_cast<int>(i), latencyCycles[i] / 3,
                                    latencyCycles[i]));
    benchmarks.push_back(BenchEntry("FloorDoubleQVM1/throughput", static_cast<int>(i), 4, 12));
  }
  benchmarks.push_back(BenchEntry("FloorDoubleQVM1/latency", 99, 1000, 3000, 1));  // slow: left out
  benchmarks.push_back({{"name", "FloorDoubleQVM1/latency_median"}, {"run_name", "FloorDoubleQVM1/latency"},
                        {"run_type", "aggregate"}, {"aggregate_name", "median"}, {"real_time", 1.0}});
  return {{"context", {{"calibration_cycles_per_pass", {probe, probe + 0.2}}}}, {"benchmarks", benchmarks}};
}

TEST(CompareDocuments, CyclesWhereBothHaveThemSlowRepetitionsLeftOutAndAVerdict) {
  const std::vector<double> old = {30, 30.1, 29.9, 30, 30.2, 29.8, 30, 30.1, 29.9, 30};
  std::vector<double> slower = old;
  for (double& c : slower) c += 1;  // one cycle more, every time
  const TCompareResult r = CompareBenchDocuments(BenchDocument(old), BenchDocument(slower));
  ASSERT_EQ(r.Rows.size(), 2u);
  const TCompareRow& latency = r.Rows[0];
  EXPECT_EQ(latency.Name, "FloorDoubleQVM1/latency");
  EXPECT_EQ(latency.Unit, "cycles");
  EXPECT_EQ(latency.Old.size(), 10u) << "the slow repetition and the aggregate are not repetitions";
  EXPECT_DOUBLE_EQ(latency.OldMedian, 30);
  EXPECT_DOUBLE_EQ(latency.Change, 1);
  EXPECT_NEAR(latency.Percent, 100.0 / 30, 1e-12);
  ASSERT_TRUE(latency.PValue);
  EXPECT_LT(*latency.PValue, 0.001);
  EXPECT_EQ(latency.Verdict, TCompareVerdict::Slower);
  EXPECT_EQ(r.Rows[1].Verdict, TCompareVerdict::NoDifference) << "equal throughput";
  EXPECT_TRUE(AnySlowerThan(r, 3.0));
  EXPECT_FALSE(AnySlowerThan(r, 3.5)) << "3.3 % is not more than 3.5 %";
  EXPECT_EQ(CompareBenchDocuments(BenchDocument(slower), BenchDocument(old)).Rows[0].Verdict, TCompareVerdict::Faster);
  EXPECT_TRUE(r.Warnings.empty());

  // Below the resolution a sure change is still no difference: drift between two processes.
  std::vector<double> drifted = old;
  for (double& c : drifted) c *= 1.005;
  const TCompareResult small = CompareBenchDocuments(BenchDocument(old), BenchDocument(drifted));
  EXPECT_LT(*small.Rows[0].PValue, 0.05);
  EXPECT_EQ(small.Rows[0].Verdict, TCompareVerdict::NoDifference);
  EXPECT_EQ(CompareBenchDocuments(BenchDocument(old), BenchDocument(drifted), 0.1).Rows[0].Verdict,
            TCompareVerdict::Slower);
}

TEST(CompareDocuments, AWholeRunInTheSlowStateShowsAgainstTheOther) {
  const std::vector<double> v = {30, 31, 29};
  // Three against three can never give p < 0.05 (at best 0.1): too few, not "no difference".
  EXPECT_EQ(CompareBenchDocuments(BenchDocument(v), BenchDocument({40, 41, 42})).Rows[0].Verdict,
            TCompareVerdict::TooFewRepetitions);
  const TCompareResult r = CompareBenchDocuments(BenchDocument(v, 12.0), BenchDocument(v, 20.0));
  ASSERT_EQ(r.Warnings.size(), 1u);
  EXPECT_NE(r.Warnings[0].find("NEW's x87 probe ran 1.67 times OLD's"), std::string::npos) << r.Warnings[0];
  EXPECT_NE(r.Warnings[0].find("NEW was taken in a slow state"), std::string::npos);
}

// A Google Benchmark program's document: no cycles, times in its own unit, no run_type in an
// old one; names only one side has are listed.
TEST(CompareDocuments, GoogleBenchmarkDocumentsInNanoseconds) {
  auto entry = [](const char* name, double time, const char* unit) {
    return json{{"name", name}, {"real_time", time}, {"cpu_time", time}, {"time_unit", unit}};
  };
  const json old = {{"benchmarks", {entry("BM_Floor", 1.0, "us"), entry("BM_Floor", 1.2, "us"),
                                     entry("BM_Gone", 5, "ns"), entry("BM_Gone", 5, "ns")}}};
  json newer = {{"benchmarks", {entry("BM_Floor", 1100, "ns"), entry("BM_New", 1, "ms")}}};
  newer["benchmarks"].push_back({{"name", "BM_Floor"}, {"error_occurred", true}, {"real_time", 0}});
  const TCompareResult r = CompareBenchDocuments(old, newer);
  ASSERT_EQ(r.Rows.size(), 1u);
  EXPECT_EQ(r.Rows[0].Unit, "ns");
  EXPECT_DOUBLE_EQ(r.Rows[0].OldMedian, 1100);
  EXPECT_DOUBLE_EQ(r.Rows[0].NewMedian, 1100);
  EXPECT_FALSE(r.Rows[0].PValue) << "one repetition on the new side: no U test, as compare.py";
  EXPECT_EQ(r.Rows[0].Verdict, TCompareVerdict::TooFewRepetitions);
  EXPECT_EQ(r.OnlyInOld, std::vector<std::string>{"BM_Gone"});
  EXPECT_EQ(r.OnlyInNew, std::vector<std::string>{"BM_New"});
  const std::string table = FormatCompareTable(r);
  EXPECT_NE(table.find("BM_Floor    ns       1100.00   1100.00     +0.00 (+0.0 %)       -  too few repetitions\n"),
            std::string::npos) << table;
  EXPECT_NE(table.find("BM_Gone: only in OLD\n"), std::string::npos);
  // A side without cycles makes the row ns, though the other has them.
  json withoutCycles = BenchDocument({30, 33});
  for (json& b : withoutCycles["benchmarks"]) b.erase("cycles");
  const TCompareResult mixed = CompareBenchDocuments(BenchDocument({30, 31}), withoutCycles);
  ASSERT_EQ(mixed.Rows.size(), 2u);
  EXPECT_EQ(mixed.Rows[0].Unit, "ns");
  EXPECT_DOUBLE_EQ(mixed.Rows[0].NewMedian, 10.5);

  EXPECT_THROW(CompareBenchDocuments(json::object(), old), EArgumentError);
  EXPECT_THROW(CompareBenchDocuments(old, json{{"benchmarks", 3}}), EArgumentError);
  EXPECT_THROW(CompareBenchDocuments(json{{"benchmarks", {entry("BM_Floor", 1, "fortnights")}}}, old), EArgumentError);
}

}  // namespace
