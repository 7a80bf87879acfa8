// SPDX-License-Identifier: MIT
// Tools › Trace…: opened from the menu on the form's kernel and X, the steps in a table with the
// changed cells highlighted, the text as floorbench-cli trace prints it; and the entry that a
// failing verify cell calls.
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTableWidget>

#include "ReportPaneDriver.h"
#include "WindowDriver.h"
#include "kernels/Kernels.h"
#include "command/RunnerClient.h"
#include "load/KernelLibrary.h"
#include "load/LoadFixtures.h"
#include "support/RunProgram.h"
#include "ui/MainWindow.h"
#include "ui/TraceWindow.h"
#include "ui/VerifyGridView.h"
#include "ui/VerifyWindow.h"

using namespace testing_ui;
using namespace testing_report;

namespace {

QStringList ReportLines(const TMainForm& form) { return form.ReportRichEdit->Text().split("\r\n", Qt::SkipEmptyParts); }

// The lines without the stack pointer's values and the flags, which the caller leaves and which
// differ from process to process.
std::string WithoutStackPointer(const std::string& text) {
  std::string out, line;
  std::istringstream in(text);
  while (std::getline(in, line))
    if (line.find("rsp = ") == std::string::npos && line.find("rflags = ") == std::string::npos) out += line + "\n";
  return out;
}

class TTraceWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    Libraries.Load(fixture::LoadFixture("wrong.so"));
    Libraries.Load(fixture::LoadFixture("hang.so"));
    AddLoadedKernels(Libraries);
    Window = std::make_unique<TMainWindow>(std::make_unique<TMainForm>(), Libraries);
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  }
  void TearDown() override {
    Window.reset();
    RemoveAddedFloorKernels();
  }
  TMainForm& Form() { return static_cast<TMainForm&>(Window->Form()); }

  testing_x87::TStartupWordGuard StartupWord;
  fixture::TSlotGuard Slots;
  TDecimalSeparatorGuard Separator{'.'};
  TDialogWatcher Dialogs;
  TKernelLibraries Libraries;
  std::unique_ptr<TMainWindow> Window;
};

}  // namespace

TEST_F(TTraceWindowTest, AltTROpensTraceOnTheFormsKernelAndXAndReturnTracesIt) {
  ClickItem(Form().FunctionExtendedSelectionRadioGroup, 0);
  Form().XEdit->SetText("-2.5");
  QTest::keyClick(Window.get(), Qt::Key_T, Qt::AltModifier);
  QWidget* popup = QApplication::activePopupWidget();
  ASSERT_NE(popup, nullptr);
  QTest::keyClick(popup, Qt::Key_R);
  QApplication::processEvents();
  TTraceWindow* trace = Window->TraceWindow();
  ASSERT_NE(trace, nullptr);
  EXPECT_EQ(trace->windowTitle(), "Trace");
  EXPECT_EQ(trace->KernelCombo->currentText(), "FloorExtendedQVM1");
  EXPECT_EQ(trace->ValueEdit->text(), "-2.5");
  trace->KernelCombo->setCurrentText("FloorDoubleQVM1");
  trace->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(trace));
  QTest::keyClick(trace->ValueEdit, Qt::Key_Return);
  trace->WaitUntilDone();
  ASSERT_TRUE(trace->Record());
  const TTraceRecord& record = *trace->Record();
  ASSERT_EQ(trace->StepTable->rowCount(), static_cast<int>(record.Steps.size()));

  // The load of the argument changes ST(0) and nothing below it; the rounding word, CW.
  int load = -1, word = -1;
  for (int row = 0; row < trace->StepTable->rowCount(); ++row) {
    const QString text = trace->StepTable->item(row, TTraceWindow::InstructionColumn)->text();
    if (text.startsWith("fldl")) load = row;
    if (text.startsWith("fldcw") && word < 0) word = row;
  }
  ASSERT_GE(load, 0);
  ASSERT_GE(word, 0);
  EXPECT_TRUE(trace->Highlighted(load, TTraceWindow::StColumn));
  EXPECT_FALSE(trace->Highlighted(load, TTraceWindow::StColumn + 1));
  EXPECT_FALSE(trace->Highlighted(load, TTraceWindow::ControlColumn));
  EXPECT_TRUE(trace->StepTable->item(load, TTraceWindow::StColumn)->text().startsWith("-2.5  0xc000a000000000000000"));
  EXPECT_TRUE(trace->Highlighted(word, TTraceWindow::ControlColumn));
  EXPECT_TRUE(trace->StepTable->item(word, TTraceWindow::ControlColumn)->toolTip().contains("RC down"));

  // The text is floorbench-cli trace's, and the verdict line is in the report.
  const auto cli = testing_process::RunProgram({FLOORBENCH_CLI, "trace", "FloorDoubleQVM1", "--", "-2.5"});
  EXPECT_EQ(cli.Status, 0);
  EXPECT_EQ(WithoutStackPointer(trace->TraceText->toPlainText().toStdString() + "\n"), WithoutStackPointer(cli.Out));
  EXPECT_EQ(ReportLines(Form()).join("\n").toStdString(), "FloorDoubleQVM1\tPassed");
}

// What a failing verify cell's Trace… calls: the kernel, the exact value and the setting.
TEST_F(TTraceWindowTest, OpenTraceWindowTracesAFailingValueAtOnce) {
  TTraceWindow& trace = Window->OpenTraceWindow("FloorDoubleTruncates", -2.5L, verify::TSetting{2, 1});
  trace.WaitUntilDone();
  EXPECT_EQ(&trace, Window->TraceWindow());
  EXPECT_EQ(trace.PrecisionCombo->currentText(), "Double");
  EXPECT_EQ(trace.RoundingCombo->currentText(), "rmDown");
  ASSERT_TRUE(trace.Record());
  EXPECT_TRUE(trace.Record()->Loaded);
  EXPECT_EQ(trace.Record()->Why, "expected -3, got -2");
  ASSERT_EQ(trace.StepTable->rowCount(), 2);
  EXPECT_TRUE(trace.Highlighted(0, TTraceWindow::RegistersColumn)) << "rax";
  EXPECT_EQ(trace.StepTable->item(0, TTraceWindow::InstructionColumn)->text(), "cvttsd2si %xmm0,%rax");
  EXPECT_EQ(ReportLines(Form()).join("\n").toStdString(), "FloorDoubleTruncates\tFailed (expected -3, got -2)");
  // The same window again for the next cell.
  EXPECT_EQ(&Window->OpenTraceWindow("FloorDoubleQVM1", -0.5L, verify::TSetting{3, 0}), &trace);
  trace.WaitUntilDone();
  EXPECT_TRUE(trace.Record()->Passed);
}

// A failing cell of Verify's grid hands its simplest value, as the grid writes it, to the trace.
TEST_F(TTraceWindowTest, VerifyGridsTraceOpensTheTraceOnTheCellsValue) {
  TVerifyWindow& verify = Window->ShowVerifyWindow();
  ASSERT_TRUE(verify.GridView->TraceHook);
  verify.GridView->TraceHook("FloorDoubleTruncates", "-0.5", verify::TSetting{2, 1});
  ASSERT_NE(Window->TraceWindow(), nullptr);
  TTraceWindow& trace = *Window->TraceWindow();
  trace.WaitUntilDone();
  EXPECT_EQ(trace.PrecisionCombo->currentText(), "Double");
  EXPECT_EQ(trace.RoundingCombo->currentText(), "rmDown");
  ASSERT_TRUE(trace.Record());
  EXPECT_EQ(trace.Record()->Why, "expected -1, got 0");
}

// A spinning kernel: the steps that ran are in the table, then the step limit's dialog.
TEST_F(TTraceWindowTest, ASpinningKernelShowsItsStepsThenTheStepLimitsMessage) {
  TTraceWindow& trace = Window->ShowTraceWindow();
  trace.KernelCombo->setCurrentText("FloorDoubleHangs");
  trace.ValueEdit->setText("1");
  trace.MaxStepsEdit->setText("25");
  QTest::mouseClick(trace.TraceButton, Qt::LeftButton);
  trace.WaitUntilDone();
  EXPECT_EQ(trace.StepTable->rowCount(), 25);
  EXPECT_EQ(Dialogs.Texts().join(" | ").toStdString(),
            "FloorDoubleHangs did not return within 25 steps (--max-steps): it spins, or needs a higher limit.");
  Dialogs.Forget();
  trace.MaxStepsEdit->setText("0");
  QTest::mouseClick(trace.TraceButton, Qt::LeftButton);
  EXPECT_EQ(Dialogs.Texts().join(" | ").toStdString(), "Most steps: '0' is not a whole number from 1 to 50000.");
}
