// score --repetitions: the selection run N times over, then each kernel's median and spread;
// the report lines and the report file stay the window's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/RunProgram.h"

namespace fs = std::filesystem;
using nlohmann::json;
using testing_process::ReadFile;
using testing_process::RunProgram;
using testing_process::TRun;

namespace {

class ScoreRepetitions : public ::testing::Test {
 protected:
  fs::path Folder = fs::temp_directory_path() / ("floorbench-score-" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(Folder); }
  void TearDown() override { fs::remove_all(Folder); }
  std::string File(const char* name) const { return (Folder / name).string(); }
};

}  // namespace

TEST_F(ScoreRepetitions, RoundByRoundThenMedianAndSpread) {
  const TRun run = RunProgram({FLOORBENCH_CLI, "score", "FloorSingleQVM1", "FloorSingleRTL", "--repetitions", "3",
                               "--report", File("report.txt"), "--json", File("result.json")});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const json document = json::parse(ReadFile(File("result.json")));
  const json& records = document["kernels"];
  ASSERT_EQ(records.size(), 6u);
  std::string lines;
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i]["label"], i % 2 ? "FloorSingleRTL" : "FloorSingleQVM1") << "round by round";
    lines += records[i]["label"].get<std::string>() + "\t" +
             std::to_string(static_cast<long long>(std::llround(records[i]["score"].get<double>()))) + "\n";
  }
  std::string report = lines;
  for (std::size_t at = 0; (at = report.find('\n', at)) != std::string::npos; at += 2) report.replace(at, 1, "\r\n");
  EXPECT_EQ(ReadFile(File("report.txt")), report) << "the summary is no report line";

  const json& summaries = document["score_repetitions"];
  ASSERT_EQ(summaries.size(), 2u);
  std::string expectedOut = lines;
  for (std::size_t k = 0; k < 2; ++k) {
    const json& s = summaries[k];
    std::vector<double> scores = {records[k]["score"], records[k + 2]["score"], records[k + 4]["score"]};
    EXPECT_EQ(s["label"], records[k]["label"]);
    EXPECT_EQ(s["scores"], json(scores));
    std::sort(scores.begin(), scores.end());
    EXPECT_DOUBLE_EQ(s["median"].get<double>(), scores[1]);
    EXPECT_DOUBLE_EQ(s["min"].get<double>(), scores[0]);
    EXPECT_DOUBLE_EQ(s["max"].get<double>(), scores[2]);
    // The document holds the spread without the noise of the subtraction.
    EXPECT_NEAR(s["mad"].get<double>(), std::min(scores[1] - scores[0], scores[2] - scores[1]), 1e-9);
    char line[200];
    std::snprintf(line, sizeof line, "%s\tmedian %.1f (min %.1f, max %.1f, MAD %.1f; 3 runs)\n",
                  s["label"].get<std::string>().c_str(), scores[1], scores[0], scores[2], s["mad"].get<double>());
    expectedOut += line;
  }
  EXPECT_EQ(run.Out, expectedOut);
}

TEST_F(ScoreRepetitions, OneRunByDefaultAndNoSummary) {
  const TRun run = RunProgram({FLOORBENCH_CLI, "score", "FloorSingleQVM1", "--json", File("result.json")});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out.find("median"), std::string::npos);
  EXPECT_FALSE(json::parse(ReadFile(File("result.json"))).contains("score_repetitions"));
  EXPECT_EQ(RunProgram({FLOORBENCH_CLI, "score", "FloorSingleQVM1", "--repetitions", "0"}).Status, 2);
}
