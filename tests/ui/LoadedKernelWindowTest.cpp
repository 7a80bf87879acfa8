// SPDX-License-Identifier: MIT
// The window started with --load: loaded kernels as further items of their precision's group, the
// form grown to hold them, their commands run in a child, and a crash or hang as a Failed line
// and a dialog while the window stays.
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QToolTip>

#include <chrono>
#include <thread>

#include "WindowDriver.h"
#include "command/RunnerClient.h"
#include "kernels/Kernels.h"
#include "load/LoadFixtures.h"
#include "load/Runner.h"
#include "ui/Colors.h"
#include "ui/RunnerWait.h"

using namespace testing_ui;

namespace {

std::string Str(const QString& text) { return text.toStdString(); }
std::string Str(const QStringList& texts) { return texts.join(" | ").toStdString(); }

QStringList ReportLines(const TMainForm& form) {
  QStringList lines = form.ReportRichEdit->Text().split("\r\n");
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
  return lines;
}

// The form as `floorbench --load F ...` creates it: the files are loaded before the form.
class TLoadedWindowTest : public TMainFormTest {
 protected:
  explicit TLoadedWindowTest(std::vector<std::string> files) : FFiles(std::move(files)) {}
  void SetUp() override {
    for (const std::string& file : FFiles) FLibraries.Load(fixture::LoadFixture(file));
    AddLoadedKernels(FLibraries);
    Form = nullptr;
    TMainFormTest::SetUp();
    Form->ControlWordCheckPauseMs = 0;
  }
  void TearDown() override {
    TMainFormTest::TearDown();
    RemoveAddedFloorKernels();
    IsolationTimeoutSeconds = DefaultIsolationTimeout;
  }

 private:
  std::vector<std::string> FFiles;
  TKernelLibraries FLibraries;
};

class LoadedKernelWindow : public TLoadedWindowTest {
 protected:
  LoadedKernelWindow() : TLoadedWindowTest({"good.so", "crash.so", "hang.so"}) {}
};

class LoadedBlockingKernelWindow : public TLoadedWindowTest {
 protected:
  LoadedBlockingKernelWindow() : TLoadedWindowTest({"blocker.so"}) {}
  void SetUp() override {
    TLoadedWindowTest::SetUp();
    InstallRunnerWaitForWindow();
  }
  void TearDown() override {
    SetRunnerWaitHook(nullptr);
    ClearRunnersCancel();
    TLoadedWindowTest::TearDown();
  }
};

// Counts the paint events a widget gets.
class TPaintCounter final : public QObject {
 public:
  int Paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++Paints;
    return false;
  }
};

class LoadedFailingKernelsWindow : public TLoadedWindowTest {
 protected:
  LoadedFailingKernelsWindow() : TLoadedWindowTest({"crash.so", "leaky.so", "good.so"}) {}
};

class LoadedGoodKernelWindow : public TLoadedWindowTest {
 protected:
  LoadedGoodKernelWindow() : TLoadedWindowTest({"good.so"}) {}
};

}  // namespace

TEST_F(LoadedKernelWindow, LoadedKernelsFollowTheBuiltInItemsAndTheFormGrowsToHoldThem) {
  EXPECT_EQ(Str(Form->FunctionExtendedSelectionRadioGroup->Items()),
            "FloorExtendedQVM1 | FloorExtendedQVMPas1 | FloorExtendedZRW | FloorExtendedRoundDown");
  EXPECT_EQ(Str(Form->FunctionDoubleSelectionRadioGroup->Items()),
            "FloorDoubleQVM1 | FloorDoubleQVMPas1 | FloorDoubleZRW | FloorDoubleRoundDown | "
            "FloorDoubleCrashesBelowZero | FloorDoubleHangs");
  EXPECT_EQ(Str(Form->FunctionSingleSelectionRadioGroup->Items()),
            "FloorSingleQVM1 | FloorSingleQVMPas1 | FloorSingleZRW");

  // One item's height more per loaded kernel (28 pixels; three items fill 105).
  EXPECT_EQ(Form->FunctionExtendedSelectionRadioGroup->geometry(), QRect(184, 64, 185, 133));
  EXPECT_EQ(Form->FunctionDoubleSelectionRadioGroup->geometry(), QRect(184, 204, 185, 189));
  EXPECT_EQ(Form->FunctionSingleSelectionRadioGroup->geometry(), QRect(184, 400, 185, 105));
  EXPECT_EQ(Form->height(), 579 + 112);
  EXPECT_EQ(Form->ReportRichEdit->geometry(), QRect(384, 64, 281, 329 + 112));
  EXPECT_EQ(Form->CloseBitBtn->geometry(), QRect(592, 528 + 112, 75, 25));
  EXPECT_EQ(Form->ValidateExtendedButton->geometry().top(), 464 + 112);
  EXPECT_EQ(Form->Set8087PrecisionRadioGroup->geometry(), QRect(24, 176, 145, 105)) << "left column unchanged";

  // Every item's button lies inside its group, under the one before it.
  for (TRadioGroup* group : {Form->FunctionExtendedSelectionRadioGroup, Form->FunctionDoubleSelectionRadioGroup}) {
    SCOPED_TRACE(Str(group->title()));
    for (int index = 0; index < group->ItemCount(); ++index) {
      const QRect button = group->ItemButton(index)->geometry();
      EXPECT_LE(button.bottom(), group->height());
      if (index > 0) {
        EXPECT_GE(button.top(), group->ItemButton(index - 1)->geometry().bottom());
      }
    }
  }
}

TEST_F(LoadedKernelWindow, ALoadedKernelIsSelectedJudgedAndUsedByDevelopThroughItsItem) {
  ClickItem(Form->FunctionDoubleSelectionRadioGroup, 3);
  Click(Form->ValidateDoubleButton);
  EXPECT_EQ(Str(ReportLines(*Form)), "FloorDoubleRoundDown\tPassed");
  EXPECT_EQ(Form->ErrorEdit->Color(), clGreen);

  ClickItem(Form->FunctionExtendedSelectionRadioGroup, 3);
  Type(Form->XEdit, "-2.5");
  Click(Form->DevelopButton);
  EXPECT_EQ(Str(Form->IEdit->Text()), "-3");
  EXPECT_EQ(Str(Dialogs.Texts()), "");
}

TEST_F(LoadedKernelWindow, ACrashEndsTheCommandWithItsLineAndADialogAndTheWindowStays) {
  ClickItem(Form->FunctionDoubleSelectionRadioGroup, 4);
  Click(Form->ValidateDoubleButton);
  EXPECT_EQ(Str(ReportLines(*Form)), "FloorDoubleCrashesBelowZero\tFailed");
  EXPECT_EQ(Str(Dialogs.Texts()), "FloorDoubleCrashesBelowZero: crashed: Segmentation fault (value being tried: -1e-64)");
  EXPECT_EQ(Form->ErrorEdit->Color(), clRed);

  // Still here, and still working.
  ClickItem(Form->FunctionDoubleSelectionRadioGroup, 3);
  Click(Form->ValidateDoubleButton);
  EXPECT_EQ(Str(ReportLines(*Form)), "FloorDoubleCrashesBelowZero\tFailed | FloorDoubleRoundDown\tPassed");
}

// Validate All, as the command line does, writes a crashed or faulted kernel's Failed line and
// goes on with the next; one dialog at the end names each such kernel, its cause and value.
TEST_F(LoadedFailingKernelsWindow, ValidateAllGoesOnPastACrashAndAFault) {
  Form->ErrorEdit->SetColor(clGreen);
  Click(Form->ValidateAllButton);
  EXPECT_EQ(Str(ReportLines(*Form)),
            "FloorExtendedQVM1\tPassed | FloorExtendedQVMPas1\tPassed | FloorExtendedZRW\tPassed | "
            "FloorExtendedRoundDown\tPassed | FloorDoubleQVM1\tPassed | FloorDoubleQVMPas1\tPassed | "
            "FloorDoubleZRW\tPassed | FloorDoubleCrashesBelowZero\tFailed | FloorDoubleLeaks\tFailed | "
            "FloorDoubleRoundDown\tPassed | FloorSingleQVM1\tPassed | FloorSingleQVMPas1\tPassed | "
            "FloorSingleZRW\tPassed");
  const std::string dialogs = Str(Dialogs.Texts());
  EXPECT_TRUE(dialogs.starts_with("FloorDoubleCrashesBelowZero: crashed: Segmentation fault (value being tried: -1e-64)\n"
                                  "FloorDoubleLeaks: faulted: Invalid floating point operation"))
      << dialogs;
  EXPECT_EQ(Dialogs.Texts().size(), 1) << "one dialog, when the command ends";
  EXPECT_EQ(Form->ErrorEdit->Color(), clGreen) << "Validate All leaves the Error field as it was";
  EXPECT_EQ(Form->FunctionSingleSelectionRadioGroup->ItemIndex(), 2) << "it went on to the last kernel";
}

TEST_F(LoadedKernelWindow, AHangingKernelTimesOutInABenchmark) {
  IsolationTimeoutSeconds = 0.5;
  Form->BenchEdit->SetText("12");
  ClickItem(Form->FunctionDoubleSelectionRadioGroup, 5);
  Click(Form->BenchmarkDoubleButton);
  EXPECT_EQ(Str(ReportLines(*Form)), "FloorDoubleHangs\tFailed");
  EXPECT_EQ(Str(Dialogs.Texts()), "FloorDoubleHangs: timed out after 0.5 s.");
  EXPECT_EQ(Str(Form->BenchEdit->Text()), "12") << "no score";
}

TEST_F(LoadedGoodKernelWindow, BenchmarkAllTimesLoadedKernelsAfterTheBuiltInOnesOfTheirPrecision) {
  Click(Form->BenchmarkAllButton);
  QStringList labels;
  for (const QString& line : ReportLines(*Form)) labels << line.section('\t', 0, 0);
  EXPECT_EQ(Str(labels),
            "FloorExtendedRTL | FloorDoubleRTL | FloorSingleRTL | FloorExtendedQVM1 | FloorExtendedQVMPas1 | "
            "FloorExtendedZRW | FloorExtendedRoundDown | FloorDoubleQVM1 | FloorDoubleQVMPas1 | FloorDoubleZRW | "
            "FloorDoubleRoundDown | FloorSingleQVM1 | FloorSingleQVMPas1 | FloorSingleZRW");
  EXPECT_EQ(Str(Dialogs.Texts()), "");
  EXPECT_EQ(Form->FunctionDoubleSelectionRadioGroup->ItemIndex(), 3);
}

// While the runner works the form paints; Escape ends the run, and the command ends with the
// kernel's Failed line and the cause.
TEST_F(LoadedBlockingKernelWindow, TheFormPaintsWhileARunnerWorksAndEscapeCancelsIt) {
  ClickItem(Form->FunctionDoubleSelectionRadioGroup, 3);
  TPaintCounter counter;
  Form->installEventFilter(&counter);
  int paintsBeforeEscape = -1;
  QTimer::singleShot(100, Form.get(), [&] { Form->update(); });
  QTimer::singleShot(400, Form.get(), [&] {
    paintsBeforeEscape = counter.Paints;
    QTest::keyClick(Form.get(), Qt::Key_Escape);
  });
  const auto start = std::chrono::steady_clock::now();
  Click(Form->ValidateDoubleButton);
  Form->removeEventFilter(&counter);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_GT(paintsBeforeEscape, 0) << "the form painted while the runner worked";
  EXPECT_EQ(Str(ReportLines(*Form)), "FloorDoubleBlocksSignals\tFailed");
  EXPECT_EQ(Str(Dialogs.Texts()), "FloorDoubleBlocksSignals: cancelled (value being tried: 1e-64)");
}

// Keys typed while the runner works are refused with a hint, and never reach the field after the
// run (where the command may have moved the focus).
TEST_F(LoadedBlockingKernelWindow, KeysTypedWhileARunnerWorksAreRefusedWithAHintNotAppliedLater) {
  ClickItem(Form->FunctionDoubleSelectionRadioGroup, 3);
  Form->XEdit->setFocus();
  const QString before = Form->XEdit->text();
  QString hint;
  QTimer::singleShot(200, Form.get(), [&] {
    QTest::keyClicks(Form->XEdit, "123");
  });
  QTimer::singleShot(350, Form.get(), [&] { hint = ShownRunnerBusyHint(); });
  QTimer::singleShot(400, Form.get(), [&] { QTest::keyClick(Form.get(), Qt::Key_Escape); });
  Click(Form->ValidateDoubleButton);
  QApplication::processEvents();
  EXPECT_EQ(Str(hint), Str(RunnerBusyHint()));
  EXPECT_EQ(Str(Form->XEdit->text()), Str(before));
  EXPECT_EQ(Str(ReportLines(*Form)), "FloorDoubleBlocksSignals\tFailed");
}

// A click while the runner works is refused as a key is: the hint stays up where the click was
// (the release that follows does not take it away), and the click reaches nothing.
TEST_F(LoadedBlockingKernelWindow, AClickWhileARunnerWorksIsRefusedWithTheHint) {
  ClickItem(Form->FunctionDoubleSelectionRadioGroup, 3);
  QString hint;
  int cleared = 0;
  QObject::connect(Form->ClearButton, &QPushButton::clicked, [&] { ++cleared; });
  QTimer::singleShot(200, Form.get(), [&] { QTest::mouseClick(Form->ClearButton, Qt::LeftButton); });
  QTimer::singleShot(450, Form.get(), [&] {
    hint = ShownRunnerBusyHint();
    if (const char* folder = std::getenv("FLOORBENCH_SCREENSHOTS"))
      Form->screen()->grabWindow(0).save(QString::fromLocal8Bit(folder) + "/window-refused-click.png");
    QTest::keyClick(Form.get(), Qt::Key_Escape);
  });
  Click(Form->ValidateDoubleButton);
  QApplication::processEvents();
  EXPECT_EQ(Str(hint), Str(RunnerBusyHint())) << "the hint is still up a quarter of a second later";
  EXPECT_EQ(cleared, 0);
  EXPECT_EQ(Str(ReportLines(*Form)), "FloorDoubleBlocksSignals\tFailed");
}

// A tool window runs a loaded kernel from a worker thread: the wait there leaves the window's
// thread alone (no event filter put on the application from another thread).
TEST_F(LoadedBlockingKernelWindow, AWaitOnAWorkerThreadLeavesTheApplicationAlone) {
  static QStringList messages;
  messages.clear();
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& message) { messages << message; });
  const TLoadedKernel* kernel = LoadedKernelNamed("FloorDoubleBlocksSignals");
  ASSERT_NE(kernel, nullptr);
  TRunOutcome outcome;
  std::thread worker([&] {
    runner::TRequest request;
    request.Command = runner::command::Floor;
    request.Label = kernel->Label;
    request.Precision = kernel->Precision;
    request.ControlWord = request.DefaultControlWord = 0x1332;
    request.Arguments = runner::FloorArguments(-2.5L);
    outcome = RunInRunner(request, *kernel, 0.3);
  });
  worker.join();
  qInstallMessageHandler(previous);
  EXPECT_EQ(outcome.End, TRunEnd::TimedOut);
  EXPECT_EQ(Str(messages.join(" | ")), "");
}

// In Validate All the first Escape cancels the kernel it was pressed in and the command goes on
// with the next; a second one ends the rest: no Single kernel is run after it.
TEST_F(LoadedBlockingKernelWindow, EscapeCancelsTheRunningKernelOfValidateAllAndASecondEscapeTheRest) {
  // Timers run only while a runner works (the wait processes events), so these are the blockers'.
  QTimer::singleShot(100, Form.get(), [&] {
    QTest::keyClick(Form.get(), Qt::Key_Escape);
    QTimer::singleShot(100, Form.get(), [&] { QTest::keyClick(Form.get(), Qt::Key_Escape); });
  });
  Click(Form->ValidateAllButton);
  const QStringList lines = ReportLines(*Form);
  ASSERT_EQ(lines.size(), 8) << Str(lines) << ": three Extended and three Double kernels, both blockers, no Single one";
  EXPECT_EQ(Str(lines[6]), "FloorDoubleBlocksSignals\tFailed");
  EXPECT_EQ(Str(lines[7]), "FloorDoubleBlocksSignalsToo\tFailed");
  EXPECT_EQ(Str(Dialogs.Texts()), "FloorDoubleBlocksSignals: cancelled (value being tried: 1e-64)\n"
                                  "FloorDoubleBlocksSignalsToo: cancelled (value being tried: 1e-64)");
}
