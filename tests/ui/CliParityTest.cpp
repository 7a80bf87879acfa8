// SPDX-License-Identifier: MIT
// The window and floorbench-cli run the same commands: on one case, the same verdict lines, the
// same score lines' labels and the same check values.
#include <nlohmann/json.hpp>

#include "WindowDriver.h"
#include "support/RunProgram.h"
#include "validation/SlotFixtures.h"

using namespace testing_ui;

namespace {

class CliParity : public TMainFormTest {
 protected:
  fixture::TSlotGuard Slots;
};

// "Double" with "rmDown", FloorDoubleZRW: Validate Double and Benchmark Double in the window,
// validate and score in the program.
TEST_F(CliParity, TheWindowAndTheProgramGiveTheSameResultsForTheSameSettings) {
  Form->ControlWordCheckPauseMs = 0;
  ClickItem(Form->Set8087PrecisionRadioGroup, 1);
  ClickItem(Form->SetRoundModeRadioGroup, 1);
  ClickItem(Form->FunctionDoubleSelectionRadioGroup, 2);
  Click(Form->ValidateDoubleButton);
  Click(Form->BenchmarkDoubleButton);
  const QStringList windowLines = Form->ReportRichEdit->Text().split("\r\n", Qt::SkipEmptyParts);
  ASSERT_EQ(windowLines.size(), 2);

  const auto validate = testing_process::RunProgram(
      {FLOORBENCH_CLI, "validate", "FloorDoubleZRW", "--precision", "double", "--rounding", "down"});
  EXPECT_EQ(validate.Status, 0);
  EXPECT_EQ(QString::fromStdString(validate.Out), windowLines[0] + "\n");

  const auto score = testing_process::RunProgram(
      {FLOORBENCH_CLI, "score", "FloorDoubleZRW", "--precision", "double", "--rounding", "down", "--json", "-"});
  ASSERT_EQ(score.Status, 0);
  const auto kernel = nlohmann::json::parse(score.Out)["kernels"][0];
  EXPECT_EQ(QString::number(kernel["check_value"].get<long long>()), Form->IEdit->Text());
  EXPECT_TRUE(windowLines[1].startsWith("FloorDoubleZRW\t"));
  EXPECT_EQ(kernel["label"], "FloorDoubleZRW");
  EXPECT_TRUE(Dialogs.Seen().empty());
}

}  // namespace
