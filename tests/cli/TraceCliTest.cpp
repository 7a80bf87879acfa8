// SPDX-License-Identifier: MIT
// floorbench-cli trace: the verdict as the exit status, the document, the step limit as an error.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "load/LoadFixtures.h"
#include "support/RunProgram.h"

namespace {

using testing_process::RunProgram;
const std::string Cli = FLOORBENCH_CLI;
const std::string WrongFloor = std::string(FLOORBENCH_EXAMPLES) + "/wrongfloor.so";

// The example's store under the caller's rounding is the instruction that makes it wrong: its
// whole 8-byte store shows, though only two of the bytes differ from what was there.
TEST(TraceCli, AWrongLoadedKernelFailsAtItsStoreAndTheDocumentSaysSo) {
  const auto run = RunProgram({Cli, "trace", "--load", WrongFloor, "FloorDoubleRoundNearest", "--json", "-", "--",
                               "-0.5"});
  EXPECT_EQ(run.Status, 1) << run.Err;
  const nlohmann::json doc = nlohmann::json::parse(run.Out);
  EXPECT_EQ(doc["command"], "trace");
  EXPECT_EQ(doc["exit_status"], 1);
  const auto& t = doc["trace"];
  EXPECT_EQ(t["verdict"], "Failed");
  EXPECT_EQ(t["detail"], "expected -1, got 0");
  EXPECT_EQ(t["expected"], -1);
  EXPECT_EQ(t["result"], 0);
  ASSERT_EQ(t["steps"].size(), 5u);
  const auto& store = t["steps"][2];
  EXPECT_EQ(store["text"], "fistpll -0x8(%rsp)");
  EXPECT_EQ(store["bytes"], "df 7c 24 f8");
  EXPECT_EQ(store["st0"], "empty");
  EXPECT_EQ(store["status_text"], "TOP 0, C3 0 C2 0 C1 0 C0 0, flags PE");
  ASSERT_EQ(store["memory"].size(), 1u);
  EXPECT_EQ(store["memory"][0]["offset"], -8);
  EXPECT_EQ(store["memory"][0]["bytes"], "00 00 00 00 00 00 00 00");
  EXPECT_EQ(doc["kernels"][0]["verdict"], "Failed");
  EXPECT_EQ(doc["kernels"][0]["text"], "-0.5");
  // Rounding down, the same kernel is right on the same value.
  const auto down = RunProgram({Cli, "trace", "--load", WrongFloor, "FloorDoubleRoundNearest", "--rounding", "down",
                                "--", "-0.5"});
  EXPECT_EQ(down.Status, 0) << down.Err;
  EXPECT_NE(down.Out.find("FloorDoubleRoundNearest\tPassed\n"), std::string::npos) << down.Out;
}

TEST(TraceCli, ASpinningKernelEndsAtTheStepLimitAsAnError) {
  const auto run = RunProgram({Cli, "trace", "--load", fixture::LoadFixture("hang.so"), "FloorDoubleHangs", "1",
                               "--max-steps", "40"});
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(run.Err, "floorbench-cli: FloorDoubleHangs did not return within 40 steps (--max-steps): it spins, or "
                     "needs a higher limit.\n");
  EXPECT_NE(run.Out.find("\t  40  +0x0 "), std::string::npos) << run.Out;
}

TEST(TraceCli, BadArgumentsAreErrorsBeforeAnyTrace) {
  struct TRow {
    const char* Name;
    std::vector<std::string> Arguments;
    const char* Error;
  };
  const TRow rows[] = {
      {"no step", {"FloorDoubleQVM1", "1", "--max-steps", "0"}, "--max-steps: '0' is not a whole number from 1 to 50000"},
      {"all", {"all", "1"}, "trace takes one catalogue label, not 'all'"},
      {"not a number", {"FloorDoubleQVM1", "x"}, "'x' is not a valid floating point value"},
      // Narrowed here, as floor narrows: not left pending for the kernel's first x87 instruction.
      {"too large for the width", {"FloorSingleQVM1", "1e300"}, "floorbench-cli: Floating point overflow.\n"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    std::vector<std::string> arguments = {Cli, "trace"};
    arguments.insert(arguments.end(), row.Arguments.begin(), row.Arguments.end());
    const auto run = RunProgram(arguments);
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find(row.Error), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out, "");
  }
}

}  // namespace
