// SPDX-License-Identifier: MIT
// floorbench-cli compare on bench documents, and Google Benchmark's own compare.py on the same
// documents, so that the schema bench writes stays one that tool reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/RunProgram.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testing_process::RunProgram;
using testing_process::TRun;

namespace {

class CompareCli : public ::testing::Test {
 protected:
  fs::path Dir = fs::temp_directory_path() / ("floorbench-compare-" + std::to_string(getpid()));
  void SetUp() override { fs::create_directories(Dir); }
  void TearDown() override { fs::remove_all(Dir); }
  std::string Path(const char* name) const { return (Dir / name).string(); }

  // A bench document of two kernels, six repetitions: six against six can reach p < 0.05 over
  // eight rows under Holm's correction (five against five cannot).
  std::string Bench(const char* name) {
    ::setenv("FLOORBENCH_NO_WARNINGS", "1", 1);
    const TRun run = RunProgram({FLOORBENCH_CLI, "bench", "-q", "FloorDoubleQVM1", "FloorSingleZRW", "--repetitions",
                                 "6", "--json", Path(name)});
    ::unsetenv("FLOORBENCH_NO_WARNINGS");
    EXPECT_EQ(run.Status, 0) << run.Err;
    return Path(name);
  }
  void Write(const char* name, const json& document) { std::ofstream(Path(name)) << document.dump(); }
  static json Read(const std::string& path) { return json::parse(std::ifstream(path)); }
};

}  // namespace

TEST_F(CompareCli, TwoBenchRunsKernelByKernelAndTheFailOnSlowerGate) {
  const std::string a = Bench("a.json"), b = Bench("b.json");
  const TRun run = RunProgram({FLOORBENCH_CLI, "compare", a, b, "--json", Path("cmp.json")});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out.rfind("kernel/mode", 0), 0u) << run.Out;
  const json cmp = Read(Path("cmp.json"));
  std::vector<std::string> names;
  for (const json& row : cmp["comparisons"]) {
    names.push_back(row["name"]);
    EXPECT_EQ(row["unit"], "cycles");
    // Each repetition judged or left out as slow (on a machine in a slow state, every one may be).
    EXPECT_EQ(row["old_repetitions"].get<int>() + row["old_slow_repetitions"].get<int>(), 6);
    EXPECT_EQ(row["new_repetitions"].get<int>() + row["new_slow_repetitions"].get<int>(), 6);
    EXPECT_NE(run.Out.find(row["name"].get<std::string>() + " "), std::string::npos);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"FloorDoubleEmpty/throughput", "FloorDoubleEmpty/latency",
                                              "FloorSingleEmpty/throughput", "FloorSingleEmpty/latency",
                                              "FloorDoubleQVM1/throughput", "FloorDoubleQVM1/latency",
                                              "FloorSingleZRW/throughput", "FloorSingleZRW/latency"}));

  // '-' is standard output, the document in place of the table, never a file named "-".
  fs::remove("-");
  const TRun toStdout = RunProgram({FLOORBENCH_CLI, "compare", a, b, "--json", "-"});
  ASSERT_EQ(toStdout.Status, 0) << toStdout.Err;
  EXPECT_EQ(json::parse(toStdout.Out)["comparisons"].size(), names.size()) << toStdout.Out;
  EXPECT_FALSE(fs::exists("-"));

  // The gate: a document whose every repetition took twice as long (none left out as slow, so
  // that six against six can reach p < 0.05).
  json steady = Read(a);
  for (json& e : steady["benchmarks"]) {
    e["slow"] = 0;
    e.erase("probe_cycles");
  }
  json slower = steady;
  for (json& e : slower["benchmarks"])
    if (e["run_type"] == "iteration") e["cycles"] = 2 * e["cycles"].get<double>();
  Write("steady.json", steady);
  Write("slower.json", slower);
  const std::string base = Path("steady.json");
  const TRun gate = RunProgram({FLOORBENCH_CLI, "compare", base, Path("slower.json"), "--fail-on-slower", "50"});
  EXPECT_EQ(gate.Status, 1) << gate.Out;
  EXPECT_NE(gate.Out.find("slower"), std::string::npos);
  const TRun loose = RunProgram({FLOORBENCH_CLI, "compare", base, Path("slower.json"), "--fail-on-slower", "150"});
  EXPECT_EQ(loose.Status, 0) << "100 % slower is not more than 150 %";
  EXPECT_EQ(RunProgram({FLOORBENCH_CLI, "compare", Path("slower.json"), base, "--fail-on-slower", "0"}).Status, 0)
      << "faster everywhere";
}

TEST_F(CompareCli, AFileThatIsNoBenchDocumentIsAnError) {
  const std::string a = Bench("a.json");
  std::ofstream(Path("text.json")) << "not json";
  Write("other.json", json{{"program", "floorbench-cli"}});
  json renamed = Read(a), negative = Read(a);
  for (json& b : renamed["benchmarks"]) b["name"] = "Elsewhere" + b["name"].get<std::string>(), b.erase("run_name");
  Write("renamed.json", renamed);
  negative["benchmarks"][0]["cycles"] = -182.0;
  Write("negative.json", negative);
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {"missing", {a, Path("missing.json")}, Path("missing.json") + ": cannot be read: No such file or directory"},
      {"a folder", {a, Dir.string()}, Dir.string() + ": not a regular file"},
      {"a device without end", {a, "/dev/zero"}, "/dev/zero: not a regular file"},
      {"not JSON", {Path("text.json"), a}, Path("text.json") + ": not a JSON document"},
      {"no benchmarks", {a, Path("other.json")}, Path("other.json") + " is no benchmark document"},
      {"an empty JSON name", {a, a, "--json", ""}, "--json: needs a file name ('-' for standard output)"},
      {"a JSON file in no folder", {a, a, "--json", Path("missing/cmp.json")},
       "--json: '" + Path("missing/cmp.json") + "' cannot be written: there is no folder"},
      {"one file", {a}, "compare: the argument NEW is required"},
      {"no kernel in common, under a gate", {a, Path("renamed.json"), "--fail-on-slower", "5"},
       "OLD and NEW have no kernel in common"},
      {"negative cycles", {Path("negative.json"), a}, "OLD: the cycles of"},
      {"a gate of nan", {a, a, "--fail-on-slower", "nan"}, "--fail-on-slower: 'nan' is not a decimal number"},
      {"a resolution in hex", {a, a, "--resolution", "0x10"}, "--resolution: '0x10' is not a decimal number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> args = {FLOORBENCH_CLI, "compare"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const TRun run = RunProgram(args);
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out, "");
  }
}

// A name with control characters is shown escaped: a document cannot clear the screen or forge
// a line of the table.
TEST_F(CompareCli, NamesAreShownEscaped) {
  json document = Read(Bench("a.json"));
  for (json& b : document["benchmarks"]) {
    b["name"] = "\x1b[2J" + b["name"].get<std::string>() + "\nforged";
    b.erase("run_name");
  }
  Write("odd.json", document);
  const TRun run = RunProgram({FLOORBENCH_CLI, "compare", Path("odd.json"), Path("odd.json")});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out.find('\x1b'), std::string::npos);
  EXPECT_NE(run.Out.find("\\x1b[2J"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("\\x0aforged"), std::string::npos) << run.Out;
}

// Debian's compare.py (libbenchmark-tools, with python3-scipy) reads two bench documents, and on
// documents without cycles its U test's p-value is ours.
TEST_F(CompareCli, GoogleBenchmarksComparePyReadsBenchDocumentsAndAgreesOnThePValue) {
  if (!fs::exists(COMPARE_PY)) GTEST_SKIP() << COMPARE_PY << " is not installed (libbenchmark-tools)";
  json a = Read(Bench("a.json")), b = Read(Bench("b.json"));
  // compare.py knows no slow repetitions: none are marked nor probed, so both take every one.
  for (json* d : {&a, &b})
    for (json& e : (*d)["benchmarks"]) {
      e.erase("cycles");
      e.erase("probe_cycles");
      e["slow"] = 0;
    }
  Write("a-ns.json", a);
  Write("b-ns.json", b);
  const TRun theirs = RunProgram({COMPARE_PYTHON, COMPARE_PY, "--no-color", "-d", Path("theirs.json"), "benchmarks",
                                  Path("a-ns.json"), Path("b-ns.json")});
  ASSERT_EQ(theirs.Status, 0) << theirs.Err;
  EXPECT_NE(theirs.Out.find("FloorDoubleQVM1/latency_pvalue"), std::string::npos) << theirs.Out;
  const TRun ours = RunProgram({FLOORBENCH_CLI, "compare", Path("a-ns.json"), Path("b-ns.json"), "--json",
                                Path("ours.json")});
  ASSERT_EQ(ours.Status, 0) << ours.Err;
  std::map<std::string, double> pOurs;
  const json oursDocument = Read(Path("ours.json")), theirsDocument = Read(Path("theirs.json"));
  for (const json& row : oursDocument["comparisons"]) {
    EXPECT_EQ(row["unit"], "ns");
    pOurs[row["name"].get<std::string>()] = row["p_value"].get<double>();
  }
  int compared = 0;
  for (const json& row : theirsDocument) {
    if (!row.contains("utest") || !row["utest"].contains("time_pvalue")) continue;
    SCOPED_TRACE(row["name"].get<std::string>());
    const std::string name = row["name"];
    ASSERT_TRUE(pOurs.count(name));
    EXPECT_NEAR(row["utest"]["time_pvalue"].get<double>(), pOurs[name], 1e-9);
    ++compared;
  }
  EXPECT_EQ(compared, 8) << "every kernel and mode";
}
