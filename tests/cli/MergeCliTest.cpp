// SPDX-License-Identifier: MIT
// verify --shard K/N and merge: the shards of a run, merged, give the document the whole run
// writes, field by field; shards of different runs, a missing shard and one given twice are
// refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "support/RunProgram.h"

using nlohmann::json;
using testing_process::ReadFile;
using testing_process::RunProgram;
using testing_process::TRun;

namespace fs = std::filesystem;

namespace {

const std::string Planted = FLOORBENCH_CLI_PLANTED;  // with FloorDoubleTruncating

class MergeCli : public testing::Test {
 protected:
  MergeCli() : Folder(fs::temp_directory_path() / ("floorbench-merge-" + std::to_string(::getpid()))) {
    fs::create_directories(Folder);
  }
  ~MergeCli() override { fs::remove_all(Folder); }

  std::string Path(const std::string& name) const { return (Folder / name).string(); }

  // verify with the run's arguments and, if given, one shard of it, its document into `name`.
  TRun Verify(const std::vector<std::string>& run, const std::string& name, const std::string& shard = "") {
    std::vector<std::string> args = {Planted, "verify"};
    args.insert(args.end(), run.begin(), run.end());
    if (!shard.empty()) args.insert(args.end(), {"--shard", shard});
    args.insert(args.end(), {"--quiet", "--threads", "3", "--json", Path(name)});
    const TRun result = RunProgram(args);
    EXPECT_LE(result.Status, 1) << result.Err;
    return result;
  }
  json Document(const std::string& name) const { return json::parse(ReadFile(Path(name))); }

  TRun Merge(const std::vector<std::string>& files, const std::string& out = "") {
    std::vector<std::string> args = {Planted, "merge"};
    args.insert(args.end(), files.begin(), files.end());
    if (!out.empty()) args.insert(args.end(), {"--json", out});
    return RunProgram(args);
  }

  fs::path Folder;
};

// Every field of a against b, naming the first that differs.
void ExpectSameDocument(const json& a, const json& b, const std::string& path = "") {
  ASSERT_EQ(a.type(), b.type()) << path;
  if (a.is_object()) {
    for (const auto& [key, value] : a.items()) {
      ASSERT_TRUE(b.contains(key)) << path << "/" << key << " missing from the merge";
      ExpectSameDocument(value, b[key], path + "/" + key);
    }
    for (const auto& [key, value] : b.items()) ASSERT_TRUE(a.contains(key)) << path << "/" << key << " extra";
  } else if (a.is_array()) {
    ASSERT_EQ(a.size(), b.size()) << path;
    for (std::size_t i = 0; i < a.size(); ++i) ExpectSameDocument(a[i], b[i], path + "[" + std::to_string(i) + "]");
  } else {
    ASSERT_EQ(a, b) << path;
  }
}

}  // namespace

// The random set, with more failures than are kept, and an interval whose failures fall in
// every shard (the non-integers below -2^52 for a kernel that truncates): four shards merged in
// any order are the single run's document, its lines and its status.
TEST_F(MergeCli, FourShardsMergedAreTheSingleRunsDocument) {
  const std::vector<std::vector<std::string>> runs = {
      {"FloorDoubleTruncating", "FloorDoubleZRW", "--samples", "3000", "--seed", "5", "--precision", "double"},
      {"FloorDoubleTruncating", "FloorSingleQVM1", "--range", "-4503599627370500", "-4503599627370490", "--seed", "6",
       "--precision", "extended", "--rounding", "nearest"},
      // A loaded kernel that crashes in every part: Failed, with the crash of the whole run's first part.
      {"--load", std::string(FLOORBENCH_LOAD_FIXTURES) + "/crash.so", "FloorDoubleCrashesBelowZero",
       "FloorDoubleTruncating", "--samples", "3000", "--seed", "8", "--precision", "double", "--rounding", "up"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run[2]);
    const TRun single = Verify(run, "single.json");
    std::vector<std::string> shards;
    const bool crashes = run[0] == "--load";
    std::vector<std::uint64_t> bulkFailures;  // a failing kernel, setting 0, the bulk set, per shard
    for (const char* k : {"3", "1", "4", "2"}) {
      const std::string name = std::string("s") + k + ".json";
      Verify(run, name, std::string(k) + "/4");
      shards.push_back(Path(name));
      bulkFailures.push_back(Document(name)["kernels"][crashes ? 1 : 0]["verify"]["settings"][0]["sets"][2]["failed"]);
    }
    EXPECT_GE(std::count_if(bulkFailures.begin(), bulkFailures.end(), [](std::uint64_t n) { return n > 0; }), 3)
        << "the failures must fall in several shards for the merge to order them";
    const TRun merged = Merge(shards, Path("merged.json"));
    EXPECT_EQ(merged.Status, single.Status) << merged.Err;
    EXPECT_EQ(merged.Out, single.Out);
    json one = Document("single.json"), whole = Document("merged.json");
    if (crashes) {
      // Which worker crashes first, and so the value it was trying, varies from run to run; each
      // is one the kernel crashes on.
      for (json* d : {&one, &whole}) {
        json& crashed = (*d)["kernels"][0];
        ASSERT_TRUE(crashed["value_tried"].is_string()) << crashed.dump();
        EXPECT_LT(std::strtod(crashed["value_tried"].get<std::string>().c_str(), nullptr), 0.0);
        crashed.erase("value_tried");
      }
    }
    ExpectSameDocument(one, whole);
    if (crashes) {
      EXPECT_EQ(Document("merged.json")["kernels"][0]["crash"], "crashed: Segmentation fault");
    }
  }
}

// A loaded kernel that passes: each shard's runner checks its part alone, so the merge counts
// every value once and is the single run's document.
TEST_F(MergeCli, FourShardsOfALoadedKernelCountEachValueOnce) {
  const std::vector<std::string> run = {"--load", std::string(FLOORBENCH_LOAD_FIXTURES) + "/good.so",
                                        "FloorDoubleRoundDown", "--samples", "20000", "--seed", "5",
                                        "--precision", "double", "--rounding", "down"};
  const TRun single = Verify(run, "single.json");
  std::vector<std::string> shards;
  for (const char* k : {"2", "4", "1", "3"}) {
    const std::string name = std::string("s") + k + ".json";
    Verify(run, name, std::string(k) + "/4");
    shards.push_back(Path(name));
  }
  const TRun merged = Merge(shards, Path("merged.json"));
  EXPECT_EQ(merged.Status, single.Status) << merged.Err;
  EXPECT_EQ(merged.Out, single.Out);
  const json one = Document("single.json"), whole = Document("merged.json");
  EXPECT_EQ(whole["kernels"][0]["verify"]["settings"][0]["sets"][2]["checked"], 20000);
  ExpectSameDocument(one, whole);
}

struct TRefusal {
  const char* Name;
  std::vector<std::string> Files;  // of s1..s4 (seed 5), t2 (seed 7), h1 h2 (of 2)
  const char* Message;
};

// The parts of one run, each once, or nothing.
TEST_F(MergeCli, RefusesShardsOfDifferentRunsMissingOrTwice) {
  const std::vector<std::string> run = {"FloorDoubleZRW", "--samples", "100", "--seed", "5", "--precision", "single",
                                        "--rounding", "down"};
  for (const char* k : {"1", "2", "3", "4"}) Verify(run, std::string("s") + k + ".json", std::string(k) + "/4");
  std::vector<std::string> other = run;
  other[4] = "7";
  Verify(other, "t2.json", "2/4");
  Verify(run, "h1.json", "1/2");
  const TRefusal rows[] = {
      {"missing", {"s1", "s2", "s4"}, "Shard 3/4 is missing"},
      {"twice", {"s1", "s2", "s3", "s4", "s2"}, "Shard 2/4 is given twice"},
      {"another seed", {"s1", "t2", "s3", "s4"}, "are not of the same run: their \"verify\" \"seed\" differ"},
      {"another count", {"s1", "s2", "s3", "s4", "h1"}, "is a shard of 2"},
  };
  for (const TRefusal& row : rows) {
    SCOPED_TRACE(row.Name);
    std::vector<std::string> files;
    for (const std::string& f : row.Files) files.push_back(Path(f + ".json"));
    const TRun result = Merge(files, Path("never.json"));
    EXPECT_EQ(result.Status, 2);
    EXPECT_NE(result.Err.find(row.Message), std::string::npos) << result.Err;
    EXPECT_FALSE(fs::exists(Path("never.json")));
  }
  const TRun notVerify = RunProgram({Planted, "list", "--json", Path("list.json")});
  ASSERT_EQ(notVerify.Status, 0);
  const TRun list = Merge({Path("list.json")});
  EXPECT_EQ(list.Status, 2);
  EXPECT_NE(list.Err.find("not a verify document"), std::string::npos) << list.Err;
}

// A shard of a run without a seed could not be merged with the others: refused before it runs.
TEST_F(MergeCli, AShardNeedsTheSeedAndAShardInRange) {
  const TRun unseeded = RunProgram({Planted, "verify", "FloorDoubleZRW", "--shard", "1/2"});
  EXPECT_EQ(unseeded.Status, 2);
  EXPECT_NE(unseeded.Err.find("--shard: needs --seed"), std::string::npos) << unseeded.Err;
  for (const char* bad : {"0/2", "3/2", "2", "1/2x", "-1/2"}) {
    const TRun result = RunProgram({Planted, "verify", "FloorDoubleZRW", "--seed", "1", "--shard", bad});
    EXPECT_EQ(result.Status, 2) << bad;
    EXPECT_NE(result.Err.find("is not K/N with 1 <= K <= N"), std::string::npos) << result.Err;
  }
}

// A hand-edited shard whose counts do not add up is refused, naming the file and the field,
// before anything is summed.
TEST_F(MergeCli, RefusesAShardWhoseCountsDoNotAddUp) {
  const std::vector<std::string> run = {"FloorDoubleTruncating", "--samples", "400", "--seed", "5", "--precision",
                                        "double"};
  for (const char* k : {"1", "2"}) Verify(run, std::string("s") + k + ".json", std::string(k) + "/2");
  const json good = Document("s2.json");
  struct TRow {
    const char* Name;
    std::function<void(json&)> Damage;
    const char* Message;
  };
  auto set = [](json& d, std::size_t setting, std::size_t s) -> json& {
    return d["kernels"][0]["verify"]["settings"][setting]["sets"][s];
  };
  const TRow rows[] = {
      {"failed above checked", [&](json& d) { set(d, 0, 2)["failed"] = 1000000; },
       "set \"random\": \"failed\" is more than \"checked\""},
      {"a negative count", [&](json& d) { set(d, 0, 2)["checked"] = -5; },
       "set \"random\": \"checked\" is not a whole number of 0 or more"},
      {"a fractional count", [&](json& d) { set(d, 0, 2)["checked"] = 2.5; },
       "set \"random\": \"checked\" is not a whole number of 0 or more"},
      {"a setting's total not its sets' sum", [&](json& d) { set(d, 1, 2)["checked"] = 100000; },
       "setting 2: \"checked\" is not the sum of its parts"},
      {"a setting missing but marked complete", [](json& d) { d["kernels"][0]["verify"]["settings"].erase(3); },
       "complete, but 1 of 4 settings are missing"},
      {"the sets in another order",
       [&](json& d) { std::swap(set(d, 0, 0), set(d, 0, 1)); }, "FloorDoubleTruncating's sets differ"},
      {"a label with a line feed", [](json& d) { d["kernels"][0]["label"] = "FloorDoubleTruncating\nPassed"; },
       "a kernel's \"label\" holds a control character"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    json damaged = good;
    row.Damage(damaged);
    std::ofstream(Path("s2.json")) << damaged.dump();
    const TRun result = Merge({Path("s1.json"), Path("s2.json")}, Path("never.json"));
    EXPECT_EQ(result.Status, 2);
    EXPECT_NE(result.Err.find(row.Message), std::string::npos) << result.Err;
    EXPECT_NE(result.Err.find(Path("s2.json")), std::string::npos) << "the file is named: " << result.Err;
    EXPECT_FALSE(fs::exists(Path("never.json")));
  }
}
