// SPDX-License-Identifier: MIT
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

// Runs floorbench-cli score as a child process and checks its outputs against each other: the text
// on stdout, the report file and the JSON document. Scores differ from run to run, so none is
// fixed here: the test reads them from the document and rebuilds from them the text the other two
// must hold. The fixture gives each test a folder to write in, named by process id so that test
// processes running at once do not collide, and removes it afterwards.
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
  // Two kernels times three repetitions. An assertion, as the indexes up to k + 4 below rely on
  // it.
  ASSERT_EQ(records.size(), 6u);
  std::string lines;
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i]["label"], i % 2 ? "FloorSingleRTL" : "FloorSingleQVM1") << "round by round";
    lines += records[i]["label"].get<std::string>() + "\t" +
             std::to_string(static_cast<long long>(std::llround(records[i]["score"].get<double>()))) + "\n";
  }
  std::string report = lines;
  // The step of 2 passes the whole "\r\n" just put in; a step of 1 would find the same '\n' again
  // and never end.
  for (std::size_t at = 0; (at = report.find('\n', at)) != std::string::npos; at += 2) report.replace(at, 1, "\r\n");
  EXPECT_EQ(ReadFile(File("report.txt")), report) << "the summary is no report line";

  const json& summaries = document["score_repetitions"];
  ASSERT_EQ(summaries.size(), 2u);
  std::string expectedOut = lines;
  for (std::size_t k = 0; k < 2; ++k) {
    const json& s = summaries[k];
    // Rounds alternate the kernels, so kernel 0 has records 0, 2 and 4, and kernel 1 has 1, 3 and
    // 5.
    const std::vector<double> all = {records[k]["score"], records[k + 2]["score"], records[k + 4]["score"]};
    EXPECT_EQ(s["label"], records[k]["label"]);
    EXPECT_EQ(s["scores"], json(all));
    // The statistics leave out the scores taken in a slow state (the machine decides which).
    ASSERT_EQ(s["slow"].size(), 3u);
    std::vector<double> scores;
    for (int i = 0; i < 3; ++i)
      if (s["slow"][i] == 0) scores.push_back(all[i]);
    EXPECT_EQ(s["slow_runs"].get<std::size_t>(), 3 - scores.size());
    // With all three runs slow nothing would be left to summarise, so the statistics take them
    // all, while slow_runs stays 3.
    if (scores.empty()) scores = all;
    std::sort(scores.begin(), scores.end());
    const double median = scores.size() % 2 ? scores[scores.size() / 2]
                                            : (scores[scores.size() / 2 - 1] + scores[scores.size() / 2]) / 2;
    // Scores in the document are to a tenth: the mean of two of them may differ by half of one.
    EXPECT_NEAR(s["median"].get<double>(), median, scores.size() % 2 ? 1e-9 : 0.051);
    EXPECT_DOUBLE_EQ(s["min"].get<double>(), scores.front());
    EXPECT_DOUBLE_EQ(s["max"].get<double>(), scores.back());
    // Of three sorted scores the deviations from the median are 0 and the two gaps, so their
    // median is the smaller gap: 10, 12, 17 gives 0, 2, 5 and a MAD of 2.
    if (scores.size() == 3) {
      // The document holds the spread without the noise of the subtraction.
      EXPECT_NEAR(s["mad"].get<double>(), std::min(scores[1] - scores[0], scores[2] - scores[1]), 1e-9);
    }
    const int slow = s["slow_runs"].get<int>();
    const std::string left = slow ? "; " + std::to_string(slow) + " of 3 taken in a slow state, left out" : "";
    char line[260];
    std::snprintf(line, sizeof line, "%s\tmedian %.1f (min %.1f, max %.1f, MAD %.1f; 3 runs%s)\n",
                  s["label"].get<std::string>().c_str(), s["median"].get<double>(), scores.front(), scores.back(),
                  s["mad"].get<double>(), left.c_str());
    std::string expected = line;
    // Scores 100.1 and 100.4 have a spread of 0.15, which may print as 0.1 or 0.2. So only the
    // number after "MAD " gets a tolerance; the text before it and from the ';' on must match
    // exactly.
    if (scores.size() == 2) {
      // Half a difference of two scores often ends in 5: the line rounds the unrounded spread.
      const std::string head = expected.substr(0, expected.find("MAD ") + 4);
      const auto at = run.Out.find(head);
      ASSERT_NE(at, std::string::npos) << run.Out;
      const std::string actual = run.Out.substr(at, run.Out.find('\n', at) + 1 - at);
      // stod stops at the ';' after the number.
      EXPECT_NEAR(std::stod(actual.substr(head.size())), s["mad"].get<double>(), 0.051);
      EXPECT_EQ(actual.substr(actual.find(';')), expected.substr(expected.find(';')));
      // The checked line stands in for the rebuilt one, so that the last digit cannot fail the
      // comparison of the whole output.
      expected = actual;
    }
    expectedOut += expected;
  }
  // Equality, not a search: the score lines come first, then one summary per kernel, and nothing
  // else.
  EXPECT_EQ(run.Out, expectedOut);
}

TEST_F(ScoreRepetitions, OneRunByDefaultAndNoSummary) {
  const TRun run = RunProgram({FLOORBENCH_CLI, "score", "FloorSingleQVM1", "--json", File("result.json")});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out.find("median"), std::string::npos);
  EXPECT_FALSE(json::parse(ReadFile(File("result.json"))).contains("score_repetitions"));
  EXPECT_EQ(RunProgram({FLOORBENCH_CLI, "score", "FloorSingleQVM1", "--repetitions", "0"}).Status, 2);
}
