// SPDX-License-Identifier: MIT
// compare's core: the U test against scipy's figures, documents of both kinds, the verdicts.
#include <gtest/gtest.h>

#include "rtl/Exceptions.h"
#include "output/CompareOutput.h"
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
  EXPECT_FALSE(AnySlowerThan(small, 0.0)) << "the gate keeps the resolutions";
  EXPECT_EQ(CompareBenchDocuments(BenchDocument(old), BenchDocument(drifted), {0.1, 0.1}).Rows[0].Verdict,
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
  EXPECT_NE(r.Warnings[0].find("NEW was taken in a slow state, or the two documents come from different processors"),
            std::string::npos);
}

// A change must be sure and large enough, in per cent and in cycles: between two processes of
// one build a figure moves by a tenth of a cycle at p < 0.05; one instruction more, by a cycle.
TEST(CompareDocuments, PracticalSignificanceInPerCentAndInCycles) {
  const std::vector<double> base = {12, 12.02, 11.98, 12, 12.04, 11.96, 12, 12.02, 11.98, 12};
  struct TCase {
    const char* Name;
    double Shift;  // cycles added to every repetition of NEW
    TCompareResolution Resolution;
    TCompareVerdict Verdict;
  };
  const std::vector<TCase> cases = {
      {"0.4 cycles (3.3 %): sure, above 1 %, below half a cycle", 0.4, {}, TCompareVerdict::NoDifference},
      {"the same with no cycle resolution", 0.4, {1.0, 0.0}, TCompareVerdict::Slower},
      {"0.6 cycles (5 %)", 0.6, {}, TCompareVerdict::Slower},
      {"0.6 cycles against a 6 % resolution", 0.6, {6.0, 0.5}, TCompareVerdict::NoDifference},
      {"a cycle less", -1.0, {}, TCompareVerdict::Faster},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<double> shifted = base;
    for (double& v : shifted) v += c.Shift;
    const TCompareRow row = CompareBenchDocuments(BenchDocument(base), BenchDocument(shifted), c.Resolution).Rows[0];
    EXPECT_LT(*row.PValue, 0.001);
    EXPECT_EQ(row.Verdict, c.Verdict);
  }
  // In ns (a Google Benchmark program's document) only the per cent counts.
  json old = BenchDocument(base), shifted = BenchDocument(std::vector<double>(10, 12.4));
  for (json* d : {&old, &shifted})
    for (json& b : (*d)["benchmarks"]) b.erase("cycles");
  EXPECT_EQ(CompareBenchDocuments(old, shifted).Rows[0].Verdict, TCompareVerdict::Slower);
}

// Two documents of one machine: their probes are held against the fastest of both, so a run
// spent wholly in the slow state (its own marks none) is left out, not read as slower.
TEST(CompareDocuments, OneMachinesDocumentsAreJudgedAgainstTheirProbesTogether) {
  auto document = [](const std::vector<double>& cycles, const std::vector<double>& probes, const char* host) {
    json d = BenchDocument(cycles);
    d["context"]["host_name"] = host;
    d["context"]["cpu_model"] = "AMD EPYC";
    d["context"]["calibration_cycles_per_pass"] = probes;
    int i = 0;
    for (json& b : d["benchmarks"])
      if (b["run_type"] == "iteration" && b["slow"] == 0) b["probe_cycles"] = probes[i++ / 2];
    return d;
  };
  const std::vector<double> fast(10, 12.0), fastCycles = {30, 30.1, 29.9, 30, 30.2, 29.8, 30, 30.1, 29.9, 30};
  std::vector<double> slowProbes(10, 22.0), slowCycles = fastCycles;
  for (double& c : slowCycles) c *= 1.3;
  slowProbes[0] = slowProbes[1] = 14.0;  // two repetitions in the fast state still
  slowCycles[0] = fastCycles[0], slowCycles[1] = fastCycles[1];

  const TCompareResult r = CompareBenchDocuments(document(fastCycles, fast, "vm"), document(slowCycles, slowProbes, "vm"));
  ASSERT_EQ(r.Rows.size(), 2u);
  EXPECT_EQ(r.Rows[0].New.size(), 2u) << "the eight repetitions above 1.25 x 12 left out";
  EXPECT_EQ(r.Rows[0].NewSlow, 1 + 8) << "the one the run marked itself, and the eight";
  EXPECT_EQ(r.Rows[0].OldSlow, 1);
  EXPECT_EQ(r.Rows[0].Verdict, TCompareVerdict::NoDifference);
  ASSERT_EQ(r.Warnings.size(), 1u);
  EXPECT_NE(r.Warnings[0].find("NEW: 8 repetitions left out as taken in a slow state"), std::string::npos)
      << r.Warnings[0];
  EXPECT_NE(FormatCompareTable(r).find("left out as taken in a slow state: up to 1 repetitions of OLD, 9 of NEW\n"),
            std::string::npos)
      << FormatCompareTable(r);

  // Other machines: the probes are not comparable, every repetition counts.
  const TCompareResult other =
      CompareBenchDocuments(document(fastCycles, fast, "vm"), document(slowCycles, slowProbes, "other"));
  EXPECT_EQ(other.Rows[0].New.size(), 10u);
  EXPECT_EQ(other.Rows[0].Verdict, TCompareVerdict::Slower);
  EXPECT_TRUE(other.Warnings.empty()) << "the fastest probes 14 and 12 are within 1.25 of each other";

  // Every repetition marked slow by the run: the kernel is still named, with too few to judge.
  json allSlow = BenchDocument(fastCycles);
  for (json& b : allSlow["benchmarks"]) b["slow"] = 1;
  const TCompareResult none = CompareBenchDocuments(BenchDocument(fastCycles), allSlow);
  EXPECT_TRUE(none.OnlyInOld.empty());
  ASSERT_EQ(none.Rows.size(), 2u);
  EXPECT_EQ(none.Rows[0].Verdict, TCompareVerdict::TooFewRepetitions);
  EXPECT_NE(FormatCompareTable(none).find("FloorDoubleQVM1/latency    cycles     30.00         -                  -"
                                          "       -       -  too few repetitions\n"),
            std::string::npos)
      << FormatCompareTable(none);
}

// Holm's correction, as R's p.adjust(p, "holm") gives it.
TEST(CompareDocuments, HolmsCorrectionOverTheRows) {
  const std::vector<double> adjusted = HolmAdjusted({0.01, 0.04, 0.03, 0.005});
  const std::vector<double> expected = {0.03, 0.06, 0.06, 0.02};
  ASSERT_EQ(adjusted.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(adjusted[i], expected[i], 1e-12) << i;
  EXPECT_EQ(HolmAdjusted({0.5, 0.9}), (std::vector<double>{1.0, 1.0})) << "at most 1";
  EXPECT_TRUE(HolmAdjusted({}).empty());

  // Fifteen kernels unchanged and one whose repetitions sit a little higher (p about 0.03): alone
  // it would be called slower; among sixteen rows it is no difference.
  auto document = [](double shift) {
    json benchmarks = json::array();
    for (int k = 0; k < 16; ++k)
      for (int i = 0; i < 10; ++i) {
        const double wobble = 0.1 * ((i * 7 + k) % 10);
        benchmarks.push_back(BenchEntry("K" + std::to_string(k) + "/latency", i, 10, 30 + wobble + (k == 0 ? shift : 0)));
      }
    return json{{"benchmarks", benchmarks}};
  };
  const TCompareResolution none{0, 0};  // the correction alone
  const TCompareResult r = CompareBenchDocuments(document(0), document(0.45), none);
  ASSERT_EQ(r.Rows.size(), 16u);
  EXPECT_LT(*r.Rows[0].PValue, 0.05);
  EXPECT_GT(*r.Rows[0].HolmPValue, 0.05);
  EXPECT_EQ(r.Rows[0].Verdict, TCompareVerdict::NoDifference);
  const TCompareResult clear = CompareBenchDocuments(document(0), document(1.0), none);
  EXPECT_LT(*clear.Rows[0].HolmPValue, 0.05);
  EXPECT_EQ(clear.Rows[0].Verdict, TCompareVerdict::Slower);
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
  EXPECT_NE(table.find("BM_Floor    ns       1100.00   1100.00     +0.00 (+0.0 %)       -       -  too few repetitions\n"),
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
