// SPDX-License-Identifier: MIT
// floorbench-cli verify as a script runs it: lines, statuses, the seed, the JSON, narrowing by
// --precision / --rounding, a fault on a worker as a result, errors and Ctrl-C.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <iterator>
#include <sstream>
#include <thread>

#include "support/CpuAffinity.h"
#include "support/RunProgram.h"

using nlohmann::json;
using testing_process::ReadFile;
using testing_process::RunProgram;
using testing_process::TRun;

namespace fs = std::filesystem;

namespace {

const std::string Cli = FLOORBENCH_CLI;
const std::string Planted = FLOORBENCH_CLI_PLANTED;  // with FloorDoubleTruncating and FloorSingleFaulting

// Small value sets so that each run takes a moment.
const std::vector<std::string> Small = {"--samples", "2000", "--threads", "4", "--quiet"};

// The kernels' lines of a run's text, without the grid that ends it.
std::string KernelLines(const std::string& out) {
  return out.substr(0, out.find("Failed values per setting"));
}

std::vector<std::string> Args(std::vector<std::string> head, const std::vector<std::string>& tail = Small) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(VerifyCli, PassingKernelsGiveOneLineEachAndStatusZero) {
  const TRun run = RunProgram(Args({Cli, "verify", "FloorDoubleZRW", "FloorSingleQVM1", "--range", "4503599627370495",
                                    "4503599627370497", "--seed",
                                    "11", "--precision", "double"}));
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(KernelLines(run.Out), "FloorDoubleZRW\tPassed\nFloorSingleQVM1\tPassed\n");
  EXPECT_NE(run.Err.find("seed 11"), std::string::npos) << run.Err;
}

TEST(VerifyCli, AFailureNamesTheFirstFailingValueAndSettingAndTheJsonHasItAll) {
  const TRun run = RunProgram(Args({Planted, "verify", "FloorDoubleTruncating", "--seed", "3", "--json", "-"}));
  EXPECT_EQ(run.Status, 1) << run.Err;
  const json document = json::parse(run.Out);
  EXPECT_EQ(document["command"], "verify");
  EXPECT_EQ(document["exit_status"], 1);
  EXPECT_EQ(document["verify"]["seed"], 3);
  EXPECT_EQ(document["verify"]["samples"], 2000);
  EXPECT_EQ(document["verify"]["settings"].size(), 12u);
  ASSERT_EQ(document["kernels"].size(), 1u);
  const json& record = document["kernels"][0];
  EXPECT_EQ(record["label"], "FloorDoubleTruncating");
  EXPECT_EQ(record["verdict"], "Failed");
  ASSERT_EQ(record["verify"]["settings"].size(), 12u);
  const json& first = record["verify"]["settings"][0];
  EXPECT_EQ(first["setting"]["precision"], "Single");
  EXPECT_EQ(first["setting"]["rounding"], "rmNearest");
  ASSERT_FALSE(first["first_failures"].empty());
  const json& failure = first["first_failures"][0];
  // Truncation is wrong first for the smallest negative denormal: 0 instead of -1.
  EXPECT_EQ(failure["bits"], "0x8000000000000001");
  EXPECT_EQ(failure["expected"], -1);
  EXPECT_EQ(failure["got"], 0);
  EXPECT_EQ(failure["set"], "boundary");
  EXPECT_EQ(failure["kind"], "wrong result");
  EXPECT_EQ(record["failing_value"], failure["value"]);

  const TRun lines = RunProgram(Args({Planted, "verify", "FloorDoubleTruncating", "--seed", "3"}));
  EXPECT_EQ(lines.Status, 1);
  std::string expected = "FloorDoubleTruncating\tFailed: " + failure["text"].get<std::string>() + "\n";
  for (const json& s : record["verify"]["settings"]) expected += "FloorDoubleTruncating\t" + s["simplest"]["text"].get<std::string>() + "\n";
  EXPECT_EQ(KernelLines(lines.Out), expected);
  EXPECT_NE(lines.Out.find("under precision Single, rounding rmNearest"), std::string::npos) << lines.Out;
}

// The grid ends the text: a column per setting, the failed count of each run one (the JSON's),
// "-" for those not run; --wide adds the simplest failing value; Markdown and HTML for a review.
TEST(VerifyCli, TheGridShowsEverySettingsCountAndTheSimplestFailingValue) {
  const fs::path folder = fs::temp_directory_path() / ("floorbench-grid-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string md = (folder / "grid.md").string(), html = (folder / "grid.html").string();
  const std::vector<std::string> head = {Planted, "verify", "FloorDoubleTruncating", "FloorDoubleZRW", "--precision",
                                         "double", "--seed", "5", "--range", "-1.0000000000001", "-1"};
  const TRun run = RunProgram(Args(head, {"--quiet", "--wide", "--grid-markdown", md, "--grid-html", html}));
  EXPECT_EQ(run.Status, 1) << run.Err;
  const TRun document = RunProgram(Args(head, {"--quiet", "--json", "-"}));
  const json kernels = json::parse(document.Out)["kernels"];
  const std::string grid = run.Out.substr(run.Out.find("Failed values per setting"));
  std::istringstream in(grid);
  std::vector<std::vector<std::string>> words;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    words.emplace_back(std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>());
  }
  ASSERT_EQ(words.size(), 4u) << grid;
  EXPECT_EQ(words[1], (std::vector<std::string>{"Kernel", "S/N", "S/D", "S/U", "S/T", "D/N", "D/D", "D/U", "D/T",
                                                "E/N", "E/D", "E/U", "E/T"}));
  // A truncating kernel's row: four "-", then "count (-0.5)" four times, then four "-".
  const std::vector<std::string>& truncating = words[2];
  ASSERT_EQ(truncating.size(), 1u + 4 + 8 + 4) << grid;
  EXPECT_EQ(truncating[0], "FloorDoubleTruncating");
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(truncating[1 + c], "-");
    EXPECT_EQ(truncating[1 + 4 + 2 * c], kernels[0]["verify"]["settings"][c]["failed"].dump());
    EXPECT_EQ(truncating[1 + 5 + 2 * c], "(-0.5)");
    EXPECT_EQ(truncating[13 + c], "-");
  }
  EXPECT_EQ(words[3], (std::vector<std::string>{"FloorDoubleZRW", "-", "-", "-", "-", "0", "0", "0", "0", "-", "-", "-", "-"}));

  const std::string markdown = ReadFile(md);
  EXPECT_NE(markdown.find("| Kernel | S/N |"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("| FloorDoubleTruncating | - | - | - | - | **" +
                          kernels[0]["verify"]["settings"][0]["failed"].dump() + "** -0.5 |"),
            std::string::npos)
      << markdown;
  const std::string page = ReadFile(html);
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("title=\"simplest failing value -0.5 (0xBFE0000000000000) under precision Double, rounding "
                      "rmNearest: expected -1, got 0\""),
            std::string::npos)
      << page;
  fs::remove_all(folder);
}

TEST(VerifyCli, TheSameSeedGivesTheSameFindings) {
  auto findings = [](const char* seed) {
    const TRun run = RunProgram(Args({Planted, "verify", "FloorDoubleTruncating", "--precision", "extended", "--rounding",
                                      "down", "--seed", seed, "--json", "-"}));
    const json settings = json::parse(run.Out)["kernels"][0]["verify"]["settings"];
    EXPECT_EQ(settings.size(), 1u) << "--precision and --rounding leave one setting";
    return settings[0]["first_failures"].dump() + settings[0]["failed"].dump();
  };
  EXPECT_EQ(findings("99"), findings("99"));
  EXPECT_NE(findings("99"), findings("100"));
}

// A kernel that faults in the domain under one setting: the fault is a result, the run goes on.
TEST(VerifyCli, AFaultOnAWorkerIsAResult) {
  const TRun run = RunProgram(Args({Planted, "verify", "FloorSingleFaulting", "FloorSingleZRW", "--precision", "double",
                                    "--range", "1", "1.001"}));
  EXPECT_EQ(run.Status, 1) << run.Err;
  EXPECT_NE(run.Out.find("FloorSingleFaulting\tFailed: 0 (0x00000000) under precision Double, rounding rmNearest, "
                         "boundary set: expected 0, got the fault \"Invalid floating point operation\""),
            std::string::npos)
      << run.Out;
  EXPECT_NE(run.Out.find("\nFloorSingleZRW\tPassed\n"), std::string::npos) << run.Out;
}

// Loaded kernels are verified in a child: a crash is the kernel's Failed line and the run goes
// on; a wrong one comes back with its first failing value.
TEST(VerifyCli, LoadedKernelsRunInAChildWhereACrashIsAResult) {
  const std::string fixtures = FLOORBENCH_LOAD_FIXTURES;
  const TRun run = RunProgram(Args({Cli, "verify", "--load", fixtures + "/crash.so", "--load", fixtures + "/wrong.so",
                                    "FloorDoubleCrashesBelowZero", "FloorDoubleTruncates", "FloorDoubleZRW",
                                    "--precision", "extended", "--rounding", "nearest", "--json", "-"}));
  EXPECT_EQ(run.Status, 1) << run.Err;
  EXPECT_NE(run.Err.find("FloorDoubleCrashesBelowZero: crashed: Segmentation fault"), std::string::npos) << run.Err;
  const json kernels = json::parse(run.Out)["kernels"];
  ASSERT_EQ(kernels.size(), 3u);
  EXPECT_EQ(kernels[0]["verdict"], "Failed");
  EXPECT_EQ(kernels[0]["crash"], "crashed: Segmentation fault");
  // The crashing worker's own value (below zero, where the kernel crashes; the other workers try
  // values of both signs), the set and the setting it was in.
  ASSERT_TRUE(kernels[0]["value_tried"].is_string()) << kernels[0].dump();
  EXPECT_LT(std::strtod(kernels[0]["value_tried"].get<std::string>().c_str(), nullptr), 0.0) << kernels[0]["value_tried"];
  EXPECT_EQ(kernels[0]["set"], "boundary");
  EXPECT_EQ(kernels[0]["setting"], json({{"precision", "Extended"}, {"rounding", "rmNearest"}}));
  EXPECT_NE(run.Err.find("FloorDoubleCrashesBelowZero: crashed: Segmentation fault (value being tried: " +
                         kernels[0]["value_tried"].get<std::string>() + ")"),
            std::string::npos)
      << run.Err;
  EXPECT_EQ(kernels[1]["verdict"], "Failed");
  EXPECT_EQ(kernels[1]["verify"]["settings"][0]["first_failures"][0]["bits"], "0x8000000000000001");
  // Shrunk in the runner, like the rest of its run: a truncation is first wrong at -1/2.
  EXPECT_EQ(kernels[1]["verify"]["settings"][0]["simplest"]["value"], "-0.5");
  EXPECT_EQ(kernels[2]["verdict"], "Passed");
  EXPECT_TRUE(kernels[2]["verify"]["settings"][0]["simplest"].is_null());

  const TRun lines = RunProgram(Args({Cli, "verify", "--load", fixtures + "/crash.so", "FloorDoubleCrashesBelowZero",
                                      "FloorDoubleZRW", "--precision", "double", "--rounding", "up"}));
  EXPECT_EQ(KernelLines(lines.Out), "FloorDoubleCrashesBelowZero\tFailed\nFloorDoubleZRW\tPassed\n");
}

// A hang on one worker names its value, set and setting: the setting verify had begun, the set
// the worker was in, the value it was given.
TEST(VerifyCli, ALoadedKernelsHangNamesItsValueSetAndSetting) {
  const std::string fixtures = FLOORBENCH_LOAD_FIXTURES;
  const TRun run = RunProgram({Cli, "verify", "--load", fixtures + "/hang.so", "FloorDoubleHangs", "--timeout", "0.5",
                               "--threads", "1", "--precision", "double", "--rounding", "up", "--samples", "10",
                               "--quiet", "--json", "-"});
  EXPECT_EQ(run.Status, 1) << run.Err;
  const json kernel = json::parse(run.Out)["kernels"][0];
  EXPECT_EQ(kernel["crash"], "timed out after 0.5 s");
  EXPECT_EQ(kernel["set"], "boundary");
  EXPECT_EQ(kernel["setting"], json({{"precision", "Double"}, {"rounding", "rmUp"}}));
  EXPECT_TRUE(kernel["value_tried"].is_string()) << kernel.dump();
}

// A hang on one of several workers names its value too: the others finish the set and clear
// their slots, so the hung worker's value is the one left on the page.
TEST(VerifyCli, AHangOnOneOfSeveralWorkersNamesItsValue) {
  const std::string fixtures = FLOORBENCH_LOAD_FIXTURES;
  const TRun run = RunProgram({Cli, "verify", "--load", fixtures + "/hangone.so", "FloorDoubleHangsAtMinusOne",
                               "--timeout", "2", "--threads", "4", "--precision", "double", "--rounding", "up",
                               "--samples", "10", "--quiet", "--json", "-"});
  EXPECT_EQ(run.Status, 1) << run.Err;
  EXPECT_NE(run.Err.find("timed out after 2 s (value being tried: -1)"), std::string::npos) << run.Err;
  const json kernel = json::parse(run.Out)["kernels"][0];
  EXPECT_EQ(kernel["value_tried"], "-1") << kernel.dump();
  EXPECT_EQ(kernel["set"], "boundary");
}

// The report holds every line stdout had, a crashed loaded kernel's Failed line too.
TEST(VerifyCli, TheReportKeepsACrashedLoadedKernelsFailedLine) {
  const std::string fixtures = FLOORBENCH_LOAD_FIXTURES;
  const std::string report = (fs::temp_directory_path() / ("floorbench-verify-report-" + std::to_string(::getpid()))).string();
  const TRun run = RunProgram(Args({Cli, "verify", "--load", fixtures + "/crash.so", "FloorDoubleCrashesBelowZero",
                                    "FloorDoubleZRW", "--precision", "double", "--rounding", "up", "--report", report}));
  EXPECT_EQ(run.Status, 1) << run.Err;
  EXPECT_EQ(KernelLines(run.Out), "FloorDoubleCrashesBelowZero\tFailed\nFloorDoubleZRW\tPassed\n");
  std::string crlf = run.Out;
  for (std::size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) crlf.replace(at, 1, "\r\n");
  EXPECT_EQ(ReadFile(report), crlf) << "the grid too";
  fs::remove(report);
}

// The document says how many workers ran: by default one per CPU the process may run on (its
// affinity mask, which the child inherits), not the machine's count nor the 0 that asks for it.
TEST(VerifyCli, TheJsonRecordsTheNumberOfWorkersUsed) {
  const std::vector<std::string> common = {"verify", "FloorDoubleZRW", "--precision", "double", "--rounding", "up",
                                           "--samples", "100", "--quiet", "--json", "-"};
  std::vector<std::string> byDefault = {Cli};
  byDefault.insert(byDefault.end(), common.begin(), common.end());
  const testing_cpu::TAffinityGuard affinity;
  ASSERT_TRUE(affinity.Held());
  const TRun run = RunProgram(byDefault);
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(json::parse(run.Out)["verify"]["threads"], CPU_COUNT(&affinity.Saved()));
  if (affinity.PinToFirst()) {
    const TRun pinned = RunProgram(byDefault);
    affinity.Restore();
    ASSERT_EQ(pinned.Status, 0) << pinned.Err;
    EXPECT_EQ(json::parse(pinned.Out)["verify"]["threads"], 1) << "one allowed CPU, one worker";
  }
  byDefault.insert(byDefault.end(), {"--threads", "3"});
  EXPECT_EQ(json::parse(RunProgram(byDefault).Out)["verify"]["threads"], 3);
}

TEST(VerifyCli, BadArgumentsAreErrors) {
  const TRun empty = RunProgram(Args({Cli, "verify", "FloorDoubleZRW", "--range", "2", "1"}));
  EXPECT_EQ(empty.Status, 2);
  EXPECT_NE(empty.Err.find("--range: LO '2' is above HI '1'"), std::string::npos) << empty.Err;
  const TRun huge = RunProgram(Args({Cli, "verify", "FloorDoubleZRW", "--range", "-1", "1"}));
  EXPECT_EQ(huge.Status, 2);
  EXPECT_NE(huge.Err.find("can be swept"), std::string::npos) << huge.Err;
  EXPECT_EQ(RunProgram(Args({Cli, "verify", "FloorNone"})).Status, 2);
  EXPECT_EQ(RunProgram(Args({Cli, "verify", "FloorDoubleZRW", "--precision", "quad"})).Status, 2);
  EXPECT_EQ(RunProgram(Args({Cli, "verify", "FloorDoubleZRW", "--range", "1"})).Status, 2);
  EXPECT_EQ(RunProgram(Args({Cli, "verify", "FloorDoubleZRW", "--threads", "0"})).Status, 2);
}

// Ctrl-C in the middle of every binary32 value: the workers stop, the kernel cut short is
// printed as such, no file is written, the status is 130.
TEST(VerifyCli, CtrlCStopsEveryWorkerAndPrintsWhatWasDone) {
  const fs::path folder = fs::temp_directory_path() / ("floorbench-verify-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string out = (folder / "out").string(), err = (folder / "err").string();
  const std::string jsonFile = (folder / "result.json").string();
  const pid_t pid = testing_process::Spawn(
      {Cli, "verify", "FloorSingleQVM1", "FloorSingleZRW", "--precision", "extended", "--rounding", "nearest",
       "--threads", "2", "--json", jsonFile, "--quiet"},
      out, err);
  ASSERT_GT(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ReadFile(err).find("seed") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto interrupted = std::chrono::steady_clock::now();
  kill(pid, SIGINT);
  EXPECT_EQ(testing_process::Wait(pid), 130);
  EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(5));  // the run has minutes left
  EXPECT_EQ(ReadFile(out), "FloorSingleQVM1\tIncomplete\n");
  EXPECT_FALSE(fs::exists(jsonFile));
  fs::remove_all(folder);
}

}  // namespace
