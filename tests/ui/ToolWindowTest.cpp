// SPDX-License-Identifier: MIT
// The tool windows: Verify and Per-call timing opened from the menu by keyboard, run on worker
// threads while the form stays responsive, their lines in the report pane as floorbench-cli
// prints them, cancel, and what they save.
#include <QCheckBox>
#include <cmath>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QHeaderView>
#include <QProgressBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <nlohmann/json.hpp>

#include "ReportPaneDriver.h"
#include "WindowDriver.h"
#include "command/RunnerClient.h"
#include "command/ValueText.h"
#include "kernels/Kernels.h"
#include "load/KernelLibrary.h"
#include "load/LoadFixtures.h"
#include "output/BenchOutput.h"
#include "support/RunProgram.h"
#include "ui/BarChart.h"
#include "ui/CostMapView.h"
#include "ui/MainWindow.h"
#include "ui/TimingWindow.h"
#include "ui/VerifyGridView.h"
#include "ui/VerifyWindow.h"

using namespace testing_ui;
using namespace testing_report;

namespace {

// Splitting with SkipEmptyParts drops blank lines and the piece after a final line break, so an
// untouched report gives an empty list and line counts cover only lines with text in them.
QStringList ReportLines(const TMainForm& form) { return form.ReportRichEdit->Text().split("\r\n", Qt::SkipEmptyParts); }

// The texts come back in row order, so the joined strings the tests compare fix the order of the
// list as well as which rows are checked.
QStringList CheckedKernels(const QListWidget* list) {
  QStringList checked;
  for (int row = 0; row < list->count(); ++row)
    if (list->item(row)->checkState() == Qt::Checked) checked << list->item(row)->text();
  return checked;
}

// QTableWidget::item returns null for a cell that was never filled. Such a cell reads as an empty
// string here, so a missing figure fails its comparison instead of crashing the test.
QString Cell(const QTableWidget* table, int row, int column) {
  const QTableWidgetItem* item = table->item(row, column);
  return item ? item->text() : QString();
}

// Alt+<menu>, then the command's accelerator, as a user types them.
void MenuKeys(QWidget* window, Qt::Key menu, Qt::Key command) {
  // The two keys go to different widgets: Alt and the menu's letter to the window, the command's
  // letter to the popup that opens, since a popup is a widget of its own. The ASSERT leaves only
  // this helper, not the calling test, so callers check for themselves that their tool window
  // exists.
  QTest::keyClick(window, menu, Qt::AltModifier);
  QWidget* popup = QApplication::activePopupWidget();
  ASSERT_NE(popup, nullptr) << "the menu did not open";
  QTest::keyClick(popup, command);
  QApplication::processEvents();
}

class TToolWindowTest : public testing::Test {
 protected:
  // The library is loaded and its kernels are added before the window is built, so the form starts
  // out with them; tests pick FloorDoubleTruncates as item 3 of the Double group. The waits for
  // exposure and activation matter because Qt matches shortcuts only in an active window. A failed
  // ASSERT here makes googletest skip the test body.
  void SetUp() override {
    Libraries.Load(fixture::LoadFixture("wrong.so"));
    AddLoadedKernels(Libraries);
    Window = std::make_unique<TMainWindow>(std::make_unique<TMainForm>(), Libraries);
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  }
  // The window goes first, while the kernels it lists are still registered. The added kernels are
  // removed next, and Libraries, a member, is destroyed only after this method returns. Another
  // order would leave a window or a registration that outlives the code it refers to.
  void TearDown() override {
    Window.reset();
    RemoveAddedFloorKernels();
  }
  // The downcast holds because SetUp builds the window around a TMainForm.
  TMainForm& Form() { return static_cast<TMainForm&>(Window->Form()); }

  // Members are destroyed in reverse order of declaration, so the guards declared first end last,
  // after Window and Libraries are gone. Keep Window below the rest. Separator starts at '.',
  // which the tests rely on when they type numbers such as -2.5.
  testing_x87::TStartupWordGuard StartupWord;
  fixture::TSlotGuard Slots;
  TDecimalSeparatorGuard Separator{'.'};
  TDialogWatcher Dialogs;
  TKernelLibraries Libraries;
  std::unique_ptr<TMainWindow> Window;
};

// Only this precision and this rounding.
void OneSetting(TVerifyWindow& verify, int precisionItem, int roundingItem) {
  // Each box is set to true or false, so the result doesn't depend on what was ticked before.
  // Items follow the form's order: OneSetting(verify, 1, 1) leaves Double with rmDown.
  for (int item = 0; item < 3; ++item) verify.PrecisionBoxes[item]->setChecked(item == precisionItem);
  for (int item = 0; item < 4; ++item) verify.RoundingBoxes[item]->setChecked(item == roundingItem);
}

}  // namespace

// --- Verify ---

TEST_F(TToolWindowTest, AltTVOpensVerifyOnTheSelectedKernelsAndReturnRunsItIntoTheTableAndTheReport) {
  // The choice on the form must come before the menu command, because the Verify window ticks the
  // form's selected kernels when it opens. That is why FloorDoubleTruncates stands in the expected
  // list below, where FloorDoubleQVM1 appears when the selection is left alone.
  ClickItem(Form().FunctionDoubleSelectionRadioGroup, 3);  // FloorDoubleTruncates, loaded and wrong
  EXPECT_EQ(Window->VerifyWindow(), nullptr) << "made on first use only";
  MenuKeys(Window.get(), Qt::Key_T, Qt::Key_V);
  TVerifyWindow* verify = Window->VerifyWindow();
  ASSERT_NE(verify, nullptr);
  EXPECT_TRUE(verify->isVisible());
  EXPECT_EQ(verify->windowTitle(), "Verify");
  EXPECT_EQ(CheckedKernels(verify->KernelList).join(" | ").toStdString(),
            "FloorExtendedQVM1 | FloorDoubleTruncates | FloorSingleQVM1");
  for (QCheckBox* box : verify->PrecisionBoxes) EXPECT_TRUE(box->isChecked()) << "all twelve settings by default";
  for (QCheckBox* box : verify->RoundingBoxes) EXPECT_TRUE(box->isChecked());
  EXPECT_FALSE(verify->SeedEdit->text().isEmpty()) << "the seed is shown";

  // Double precision, rounding down; values just below -1, where truncating is wrong.
  OneSetting(*verify, 1, 1);
  // The fixed seed makes the window's samples repeatable, so they can match the command line run
  // below, which gets the same seed. In the range, a value such as -1.00000000000005 has the floor
  // -2 but truncates to -1; at the upper bound, -1 itself, both agree.
  verify->SeedEdit->setText("7");
  verify->RangeBox->setChecked(true);
  verify->RangeLowEdit->setText("-1.0000000000001");
  verify->RangeHighEdit->setText("-1");
  verify->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(verify));
  // The key goes to a line edit, not to a button, so a run starts only if the dialog passes Return
  // on to its default button. Running() is read at once, before WaitUntilDone lets the run end.
  QTest::keyClick(verify->SamplesEdit, Qt::Key_Return);
  EXPECT_TRUE(verify->Running()) << "Return pressed the default button";
  verify->WaitUntilDone();

  const QStringList lines = ReportLines(Form());
  // A line per kernel, the one failing setting's simplest value, then the grid: legend, header, three rows.
  ASSERT_EQ(lines.size(), 3 + 1 + 5) << Form().ReportRichEdit->Text().toStdString();
  // The command line gets the same library, kernels in the same order, setting, seed and range.
  // The number of samples is set on neither side, so this also ties the window's default to the
  // program's. Change an option in one place and it must change in the other.
  const auto cli = testing_process::RunProgram({FLOORBENCH_CLI, "verify", "--load", fixture::LoadFixture("wrong.so"),
                                                "FloorExtendedQVM1", "FloorDoubleTruncates", "FloorSingleQVM1",
                                                "--precision", "double", "--rounding", "down", "--seed", "7", "--range",
                                                "-1.0000000000001", "-1"});
  EXPECT_EQ(cli.Status, 1);
  // ReportLines removed the line breaks, so they are put back, the last one included, before the
  // comparison with the program's whole standard output.
  EXPECT_EQ((lines.join("\n") + "\n").toStdString(), cli.Out) << "the report's lines are the command line's";
  EXPECT_TRUE(lines[1].startsWith("FloorDoubleTruncates\tFailed"));

  QTableWidget* table = verify->ResultTable;
  ASSERT_EQ(table->rowCount(), 3);
  EXPECT_EQ(Cell(table, 0, 0).toStdString(), "FloorExtendedQVM1");
  EXPECT_EQ(Cell(table, 0, 1).toStdString(), "Passed");
  EXPECT_EQ(Cell(table, 1, 1).toStdString(), "Failed");
  // Its first failure: the smallest negative denormal of the boundary set.
  EXPECT_EQ(Cell(table, 1, 2).toStdString(), "-4.9406564584124654e-324\n(0x8000000000000001)");
  // Columns 3 to 6 are the setting, the source of the value, the expected result and the result
  // got. The floor of a tiny negative number is -1, while truncating it gives 0.
  EXPECT_EQ(Cell(table, 1, 3).toStdString(), "precision Double, rounding rmDown");
  EXPECT_EQ(Cell(table, 1, 4).toStdString(), "boundary");
  EXPECT_EQ(Cell(table, 1, 5).toStdString(), "-1");
  EXPECT_EQ(Cell(table, 1, 6).toStdString(), "0");
  EXPECT_EQ(verify->ProgressBar()->value(), 100);
  EXPECT_TRUE(verify->SaveJsonButton->isEnabled());

  // The grid: the failing kernel's Double/rmDown cell holds its count, its simplest value on hover.
  TVerifyGridView* grid = verify->GridView;
  ASSERT_EQ(grid->Grid->rowCount(), 3);
  // The columns are one for the label, then four roundings for each precision. Double comes after
  // Single's four and rmDown is the second rounding, hence 1 + 4 + 1 = 6. Column 1 is therefore
  // Single with the first rounding, which this run left out and which shows a dash.
  const int doubleDown = 1 + 4 + 1;
  EXPECT_EQ(Cell(grid->Grid, 1, 0).toStdString(), "FloorDoubleTruncates");
  EXPECT_EQ(Cell(grid->Grid, 1, 1).toStdString(), "-") << "not run under Single";
  // Index 1 is FloorDoubleTruncates: the record's kernels follow the order of the ticked rows. The
  // cell is compared with the full count of failures, which may exceed the number the window
  // lists.
  const std::uint64_t failed = verify->Record()->Kernels[1].Result.Failed();
  EXPECT_EQ(Cell(grid->Grid, 1, doubleDown).toStdString(), std::to_string(failed));
  EXPECT_EQ(Cell(grid->Grid, 0, doubleDown).toStdString(), "0");
  // The simplest failing value is a different pick from the first failure in the result table:
  // -0.5 here, the smallest denormal there. Its floor is -1 and truncation gives 0.
  EXPECT_EQ(grid->Grid->item(1, doubleDown)->toolTip().toStdString(),
            "simplest failing value -0.5 (0xBFE0000000000000) under precision Double, rounding rmDown: expected -1, got 0");
  // A click lists the cell's failures, more than the first five; the program's tracer is
  // replaced by one that records what it is handed.
  grid->Grid->setCurrentCell(1, doubleDown);
  // setCurrentCell only moves the current cell and sends no click, so the signal is emitted by
  // hand to run the slot a mouse click would reach.
  emit grid->Grid->cellClicked(1, doubleDown);
  const QStringList listed = grid->CellFailures->toPlainText().split('\n');
  // The list has two leading lines, then one per failure up to ListedFailures, and one closing
  // line if some were left out. With one failure more than the limit that makes 2 + ListedFailures
  // + 1 lines.
  EXPECT_EQ(listed.size(), 2 + std::min<qsizetype>(static_cast<qsizetype>(failed), TVerifyGridView::ListedFailures) +
                               (failed > TVerifyGridView::ListedFailures ? 1 : 0))
      << grid->CellFailures->toPlainText().toStdString();
  EXPECT_GT(failed, 5u);
  std::string traced;
  // The hook holds a reference to the local variable traced, but the window lives on until
  // TearDown. Nothing may start a trace after this test body ends.
  grid->TraceHook = [&](const std::string& label, const std::string& value, verify::TSetting s) {
    traced = label + " " + value + " " + verify::SettingInWords(s);
  };
  emit grid->Grid->cellClicked(1, doubleDown);
  ASSERT_TRUE(grid->TraceButton->isEnabled());
  grid->TraceButton->click();
  EXPECT_EQ(traced, "FloorDoubleTruncates -0.5 precision Double, rounding rmDown");
  // Clearing the string first keeps the earlier trace from hiding a new one. On a passing cell
  // both ways in are tried: the button must be disabled, and a double click must leave the string
  // empty.
  traced.clear();
  emit grid->Grid->cellClicked(0, doubleDown);
  EXPECT_FALSE(grid->TraceButton->isEnabled()) << "a passing cell has nothing to trace";
  emit grid->Grid->cellDoubleClicked(0, doubleDown);
  EXPECT_EQ(traced, "");
  // Checked at the end of the window's part of the test, this covers the run, the grid clicks and
  // the traces together: none of them may have raised a dialog.
  EXPECT_EQ(Dialogs.Texts().join(" | ").toStdString(), "");

  // Save JSON writes the document floorbench-cli writes, field for field where they can agree.
  const nlohmann::json window = nlohmann::json::parse(verify->JsonDocument());
  // A second run is needed because this one writes JSON to standard output in place of the report
  // lines. The kernels are compared whole, including the failures they keep, so the number to keep
  // is given explicitly.
  const auto cliJson = testing_process::RunProgram({FLOORBENCH_CLI, "verify", "--load", fixture::LoadFixture("wrong.so"),
                                                    "FloorExtendedQVM1", "FloorDoubleTruncates", "FloorSingleQVM1",
                                                    "--precision", "double", "--rounding", "down", "--seed", "7",
                                                    "--range", "-1.0000000000001", "-1", "--json", "-",
                                                    "--keep-failures", "100"});
  const nlohmann::json expected = nlohmann::json::parse(cliJson.Out);
  EXPECT_EQ(window["kernels"], expected["kernels"]);
  EXPECT_EQ(window["verify"], expected["verify"]);
  EXPECT_EQ(window["exit_status"], expected["exit_status"]);
  EXPECT_EQ(window["command"], "verify");
  // These fields are only checked for presence, while the results, the verify settings and the
  // exit status must be equal.
  for (const char* key : {"version", "machine", "settings"}) EXPECT_TRUE(window.contains(key)) << key;
  EXPECT_EQ(window["program"], "floorbench") << "the program that wrote it, as docs/json.md says";
}

// At the window's default size every column of the table shows its header and its cells whole,
// a failure's too, and nothing is behind a horizontal scroll bar.
TEST_F(TToolWindowTest, EveryColumnOfTheVerifyTableIsReadableAtTheDefaultSize) {
  ClickItem(Form().FunctionDoubleSelectionRadioGroup, 3);  // FloorDoubleTruncates, loaded and wrong
  TVerifyWindow& verify = Window->ShowVerifyWindow();
  // The size is taken before the run, so the later comparison shows whether filling the table made
  // the window grow.
  const QSize size = verify.size();
  OneSetting(verify, 1, 1);
  verify.SeedEdit->setText("7");
  verify.RangeBox->setChecked(true);
  verify.RangeLowEdit->setText("-1.0000000000001");
  verify.RangeHighEdit->setText("-1");
  Click(verify.VerifyButton);
  verify.WaitUntilDone();
  // Layout changes are partly delivered through posted events. They must be handled before the
  // columns are measured, or the widths could be those of the table before its last layout.
  QApplication::processEvents();
  QTableWidget* table = verify.ResultTable;
  ASSERT_EQ(table->rowCount(), 3);
  EXPECT_EQ(Cell(table, 1, 1), "Failed");
  EXPECT_EQ(verify.size(), size) << "it fits without growing";
  // A scroll bar whose maximum is 0 has nowhere to scroll, so the columns fit the viewport
  // together.
  EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0) << "no column behind a scroll bar";
  const QFontMetrics metrics(table->font());
  for (int column = 0; column < table->columnCount(); ++column) {
    SCOPED_TRACE(table->horizontalHeaderItem(column)->text().toStdString());
    EXPECT_GE(table->columnWidth(column), table->horizontalHeader()->sectionSizeHint(column)) << "the header whole";
    for (int row = 0; row < table->rowCount(); ++row) {
      // The 10000 by 10000 rectangle is large enough not to limit the text, so the result is its
      // natural size. Line breaks count: the failing value's cell holds the number and its bits on
      // two lines, which is why the row height is checked too.
      const QRect text = metrics.boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignLeft, Cell(table, row, column));
      EXPECT_GE(table->columnWidth(column), text.width()) << "row " << row;
      EXPECT_GE(table->rowHeight(row), text.height()) << "row " << row;
    }
  }
  // Pictures are saved only when the environment variable names a folder; the checks above don't
  // depend on it.
  if (const char* folder = std::getenv("FLOORBENCH_SCREENSHOTS"))
    verify.grab().save(QString::fromLocal8Bit(folder) + "/window-verify.png");
}

TEST_F(TToolWindowTest, TheFormStaysResponsiveWhileVerifyRunsAndCancelStopsItWithinAChunk) {
  // The run has to be long enough to be still going after Develop has been clicked and checked. A
  // faster exhaustive run, or a smaller one, would break the Running() check in the middle rather
  // than the cancel itself.
  TVerifyWindow& verify = Window->ShowVerifyWindow();
  OneSetting(verify, 0, 0);  // every binary32 value of the Single kernel: seconds
  for (int row = 0; row < verify.KernelList->count(); ++row)
    verify.KernelList->item(row)->setCheckState(verify.KernelList->item(row)->text() == "FloorSingleQVM1" ? Qt::Checked
                                                                                                       : Qt::Unchecked);
  Click(verify.VerifyButton);
  ASSERT_TRUE(verify.Running());
  EXPECT_FALSE(verify.VerifyButton->isEnabled());
  EXPECT_TRUE(verify.CancelButton()->isEnabled());

  // Develop on the form meanwhile, under the form's own control word.
  const std::uint16_t word = RTLGetControlWord();
  // Develop runs on the test's own thread while the workers compute. The floor of -2.5 is -3, and
  // the control word read before must still be loaded afterwards, since the x87 control word
  // belongs to a thread.
  Type(Form().XEdit, "-2.5");
  Click(Form().DevelopButton);
  EXPECT_EQ(Form().IEdit->Text(), "-3");
  EXPECT_EQ(RTLGetControlWord(), word) << "the workers load their own words";
  EXPECT_TRUE(verify.Running());

  // The clock covers the click and the wait for the workers to stop, so the limit of five seconds
  // bounds how long a cancel takes to be noticed, not the length of the run.
  QElapsedTimer clock;
  clock.start();
  Click(verify.CancelButton());
  verify.WaitUntilDone();
  EXPECT_LT(clock.elapsed(), 5000);
  // A cancelled run still leaves a record and a line in the report. The kernel is called
  // Incomplete there, neither Passed nor Failed, because not all its values were tried.
  ASSERT_TRUE(verify.Record().has_value());
  EXPECT_TRUE(verify.Record()->Cancelled);
  EXPECT_TRUE(verify.ProgressBar()->text().startsWith("Cancelled")) << verify.ProgressBar()->text().toStdString();
  EXPECT_EQ(ReportLines(Form()).join(" | ").toStdString(), "FloorSingleQVM1\tIncomplete");
  EXPECT_TRUE(verify.VerifyButton->isEnabled());
}

TEST_F(TToolWindowTest, ABadNumberOrNoChoiceIsTheDialogsMessageAndNothingRuns) {
  // Each row spoils one input of an otherwise valid request, so the message can only come from
  // that input. Spoil runs after the valid values have been set and just before the click.
  const struct {
    const char* Name;
    std::function<void(TVerifyWindow&)> Spoil;
    const char* Message;
  } cases[] = {
      {"samples", [](TVerifyWindow& v) { v.SamplesEdit->setText("many"); }, "Samples: 'many' is not a whole number."},
      {"seed", [](TVerifyWindow& v) { v.SeedEdit->setText("-1"); }, "Seed: '-1' is not a whole number."},
      {"no rounding", [](TVerifyWindow& v) { for (QCheckBox* box : v.RoundingBoxes) box->setChecked(false); },
       "Choose at least one precision and one rounding."},
      {"no kernel",
       [](TVerifyWindow& v) {
         for (int row = 0; row < v.KernelList->count(); ++row) v.KernelList->item(row)->setCheckState(Qt::Unchecked);
       },
       "Choose at least one kernel."},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    // The window is made once and shown again for the next row, so its fields keep what the last
    // row did to them. Samples, seed, setting and kernels are therefore all set anew here, and
    // Forget drops the last row's message before the click.
    TVerifyWindow& verify = Window->ShowVerifyWindow();
    verify.SamplesEdit->setText("1000");
    verify.SeedEdit->setText("1");
    OneSetting(verify, 2, 0);
    verify.CheckSelectedKernels();
    row.Spoil(verify);
    Dialogs.Forget();
    Click(verify.VerifyButton);
    EXPECT_FALSE(verify.Running());
    EXPECT_EQ(Dialogs.Texts().join(" | ").toStdString(), row.Message);
    // The report is never cleared between rows, so finding it empty also shows that no earlier row
    // wrote to it.
    EXPECT_TRUE(ReportLines(Form()).isEmpty());
  }
}

// --- Per-call timing ---

TEST_F(TToolWindowTest, AltTTOpensPerCallTimingAndAShortRunFillsTheTableAndTheChart) {
  // The form's selections are untouched in this test, so the list ticks the kernel each group
  // starts with.
  MenuKeys(Window.get(), Qt::Key_T, Qt::Key_T);
  TTimingWindow* timing = Window->TimingWindow();
  ASSERT_NE(timing, nullptr);
  EXPECT_EQ(timing->windowTitle(), "Per-call timing");
  EXPECT_EQ(CheckedKernels(timing->KernelList).join(" | ").toStdString(),
            "FloorExtendedQVM1 | FloorDoubleQVM1 | FloorSingleQVM1");
  // Three repetitions keep the run short, and the number comes back below as three ticks, three
  // CPU entries and three dots per bar.
  timing->RepetitionsBox->setValue(3);
  timing->ValuesEdit->setText("-2.5, 1.5");
  timing->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(timing));
  QTest::keyClick(timing->ValuesEdit, Qt::Key_Return);
  EXPECT_TRUE(timing->Running()) << "Return pressed Run";
  timing->WaitUntilDone();
  ASSERT_TRUE(timing->Record().has_value());
  EXPECT_EQ(Dialogs.Texts().join(" | ").toStdString(), "");

  // The empty kernels of the three widths, then the three kernels; two modes each.
  const TBenchReport& report = timing->Record()->Report;
  // Three empty kernels and three chosen ones make 6 results, and throughput and latency make two
  // rows of each, 12 in all. Result r fills rows 2r and 2r + 1, so Results[3], the first real
  // kernel, is in rows 6 and 7.
  ASSERT_EQ(report.Results.size(), 6u);
  QTableWidget* table = timing->FigureTable;
  ASSERT_EQ(table->rowCount(), 12);
  EXPECT_EQ(Cell(table, 6, 0), "FloorExtendedQVM1");
  EXPECT_EQ(Cell(table, 6, 1), "throughput");
  EXPECT_EQ(Cell(table, 7, 1), "latency");
  const TBenchFigure& latency = report.Results[3].Latency;
  EXPECT_EQ(latency.Ticks.size(), 3u);
  // Timings differ from run to run, so the cells are compared with the record of this run,
  // formatted with the same two decimals. Column 2 holds median cycles, 4 nanoseconds, 5 ticks and
  // 7 net ticks.
  EXPECT_EQ(Cell(table, 7, 2), QString::number(latency.CyclesSummary.Median, 'f', 2));
  EXPECT_EQ(Cell(table, 7, 4), QString::number(report.TicksToNs(latency.TicksSummary.Median), 'f', 2));
  EXPECT_EQ(Cell(table, 7, 5), QString::number(latency.TicksSummary.Median, 'f', 2));
  EXPECT_EQ(Cell(table, 7, 7), QString::number(latency.NetTicksSummary.Median, 'f', 2));
  ASSERT_NE(timing->Chart(), nullptr);
  EXPECT_EQ(timing->Chart()->BarCount(), 12) << "a median per kernel and mode";
  EXPECT_EQ(timing->Chart()->WhiskerCount(), 12) << "and its min-max whisker";
  EXPECT_EQ(timing->Chart()->DotCount(), 12 * 3) << "each repetition a dot";
  // The expected marks are counted from the record, because the machine decides how many there
  // are. A move is a repetition whose CPU differs from the one before: CPUs 2, 2, 5 give one move
  // and 2, 5, 2 give two. Counting starts at index 1, since the first repetition has no
  // predecessor.
  int slow = 0, moves = 0;
  for (const TBenchResult& r : report.Results)
    for (const TBenchFigure* f : {&r.Throughput, &r.Latency}) {
      slow += f->SlowCount();
      for (std::size_t i = 1; i < f->Cpus.size(); ++i) moves += f->Cpus[i] != f->Cpus[i - 1];
    }
  EXPECT_EQ(timing->Chart()->SlowDotCount(), slow);
  EXPECT_EQ(timing->Chart()->MoveMarkCount(), moves) << "the first repetition on another CPU ringed";
  EXPECT_EQ(latency.Cpus.size(), 3u) << "where each repetition ran";
  // Whether there are warnings depends on the machine, so both outcomes are accepted as long as
  // the text box is visible exactly when there is something to show.
  EXPECT_EQ(timing->WarningsText->isVisible(), !timing->Record()->Warnings.empty());
  if (!timing->Record()->Warnings.empty()) {
    EXPECT_TRUE(timing->WarningsText->toPlainText().contains(QString::fromStdString(timing->Record()->Warnings.front())));
  }

  if (const char* folder = std::getenv("FLOORBENCH_SCREENSHOTS")) {
    QTest::qWait(200);  // the chart lays its legend out on the event loop
    timing->grab().save(QString::fromLocal8Bit(folder) + "/window-timing.png");
  }

  // Append to report: the table's lines as bench --wide prints them.
  Click(timing->AppendButton);
  // The comparison covers the whole report, so it also shows that the run itself wrote nothing
  // there and that the lines arrive only with Append. Empty parts are skipped because ReportLines
  // skips them too.
  const QStringList expected = QString::fromStdString(FormatBenchTable(report, true)).split('\n', Qt::SkipEmptyParts);
  EXPECT_EQ(ReportLines(Form()), expected);
}

// The Map tab: Run map times the checked kernels over their cells on the worker, then shows
// bench --map's lines and paints a row per kernel.
TEST_F(TToolWindowTest, TimingsMapTabMapsTheCheckedKernels) {
  // Only FloorSingleZRW stays ticked, which gives a map with one kernel and so one painted row to
  // look at below.
  TTimingWindow& timing = Window->ShowTimingWindow();
  for (int row = 0; row < timing.KernelList->count(); ++row)
    timing.KernelList->item(row)->setCheckState(timing.KernelList->item(row)->text() == "FloorSingleZRW" ? Qt::Checked
                                                                                                  : Qt::Unchecked);
  EXPECT_EQ(timing.Tabs->tabText(1).toStdString(), "Map");
  Click(timing.MapView->MapButton);
  timing.WaitUntilDone();
  ASSERT_NE(timing.MapView->Map(), nullptr);
  EXPECT_EQ(timing.Tabs->currentWidget(), timing.MapView);
  const std::string text = timing.MapView->MapText->toPlainText().toStdString();
  // rfind with position 0 can match only at the start, so this is a prefix test. The latency that
  // follows varies from run to run and is left out.
  EXPECT_EQ(text.rfind("FloorSingleZRW\t566 cells\tlatency median ", 0), 0u) << text;
  EXPECT_EQ(timing.MapView->Map()->Kernels.size(), 1u);
  // Painted: pale green (or dearer) cells right of the label column.
  const QImage image = timing.MapView->HeatMap->grab().toImage();
  // The scan follows one line of pixels, at height 26, through the kernel's row and starts at 180
  // to skip the label. In an image 800 wide it looks at 620 pixels and needs more than 400 that
  // aren't white.
  int coloured = 0;
  for (int x = 180; x < image.width(); ++x)
    if (image.pixelColor(x, 26) != QColor(Qt::white)) ++coloured;
  EXPECT_GT(coloured, image.width() / 2) << "the row spans the width";
  EXPECT_TRUE(timing.MapView->MapButton->isEnabled());
}

TEST_F(TToolWindowTest, TimingSavesTheCsvAndTheChartBenchWrites) {
  TTimingWindow& timing = Window->ShowTimingWindow();
  timing.RepetitionsBox->setValue(2);
  timing.ValuesEdit->setText("0.5");
  Click(timing.RunButton);
  timing.WaitUntilDone();
  ASSERT_TRUE(timing.Record().has_value());
  // The process id in the folder's name keeps test programs running at the same time from writing
  // over each other's files.
  const QString folder = QDir::temp().filePath(QStringLiteral("floorbench-timing-%1").arg(QCoreApplication::applicationPid()));
  QDir().mkpath(folder);
  // The expected bytes are made from the finished run's report before a file is saved, so the
  // saved files must match them exactly, with no tolerance for timing noise.
  const struct {
    QPushButton* Button;
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {timing.SaveCsvButton, "figures.csv", BenchCsv(timing.Record()->Report)},
      {timing.SaveChartButton, "chart.svg", BenchSvg(timing.Record()->Report)},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    const QString path = folder + "/" + row.Name;
    TModalScript script({SaveAs(path)});
    // The click is posted rather than made directly, because a modal dialog holds its caller until
    // it closes. The script is already in place when the event loop delivers the click. The button
    // is copied into the lambda, so it doesn't depend on the loop's row.
    QTimer::singleShot(0, row.Button, [button = row.Button] { Click(button); });
    QElapsedTimer clock;
    clock.start();
    // The loop waits for the script to finish and for the modal dialog to be gone, since the file
    // is read right after. Past ten seconds it stops waiting, and the comparison of bytes decides.
    while (!script.Finished() || QApplication::activeModalWidget()) {
      if (clock.elapsed() > 10000) break;
      QTest::qWait(10);
    }
    EXPECT_EQ(FileBytes(path), row.Bytes);
  }
  const nlohmann::json json = nlohmann::json::parse(timing.JsonDocument());
  EXPECT_TRUE(json.contains("context"));
  EXPECT_FALSE(json["benchmarks"].empty());
  QDir(folder).removeRecursively();
}

// Per-call timing's Values and Verify's range read numbers as floorbench-cli's --values and
// --range do, under either decimal separator: the same values, the same refusals.
TEST_F(TToolWindowTest, ValuesAndRangeAreReadAsTheCommandLineReadsThem) {
  TTimingWindow& timing = Window->ShowTimingWindow();
  TVerifyWindow& verify = Window->ShowVerifyWindow();
  // The request carries a range only while this box is ticked, and the checks below need one.
  verify.RangeBox->setChecked(true);
  // The rows show how the comma changes its meaning. Under '.' it separates values, so "-2.5, 3
  // 7E1" gives three. Under ',' it belongs to the number, so "-2,5" is one value and "1,5,2" is
  // refused rather than guessed at. 1e19 is a number but lies above 2^63, about 9.22e18.
  const struct {
    char Separator;
    const char* Values;
    std::vector<long double> Expected;  // empty: refused with Message
    const char* Message;
  } cases[] = {
      {'.', "-2.5;3", {-2.5L, 3.0L}, ""},
      {'.', "-2.5, 3  7E1", {-2.5L, 3.0L, 70.0L}, ""},
      {',', "-2,5", {-2.5L}, ""},
      {',', "-2,5; 3", {-2.5L, 3.0L}, ""},
      {',', "1,5,2", {}, "Values: '1,5,2' is not a number; ',' is this locale's decimal separator, so separate the "
                         "values with spaces or ';'"},
      {'.', "0x10", {}, "Values: '0x10' is not a number as X reads it: digits, optionally '.' and digits, optionally E "
                        "and an exponent below 500"},
      {'.', "1e19", {}, "Values: '1e19' is 10000000000000000000 as an Extended value, outside what FloorExtendedQVM1 "
                        "can floor (-2^63 <= x < 2^63)"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Values);
    TDecimalSeparatorGuard separator(row.Separator);
    timing.ValuesEdit->setText(QString::fromLatin1(row.Values));
    // Both results start empty and only one is filled: the values on success, the message on
    // refusal. Comparing both in each row also catches a refusal without text and a message for
    // values that should be read.
    std::string message;
    std::vector<long double> values;
    try {
      values = timing.Request().Settings.Values;
    } catch (const Exception& e) {
      message = e.what();
    }
    EXPECT_EQ(message, row.Message);
    EXPECT_EQ(values, row.Expected);

    // The range's bound is the same reading, held as a double.
    const QRegularExpression separators(row.Separator == ',' ? "[; ]" : "[;, ]");
    const QString first = QString::fromLatin1(row.Values).section(separators, 0, 0);
    // Both ends get the same text, so a range of a single value has to be accepted.
    verify.RangeLowEdit->setText(first);
    verify.RangeHighEdit->setText(first);
    std::string rangeMessage;
    try {
      const TVerifyRequest request = verify.Request();
      ASSERT_TRUE(request.Range.has_value());
      EXPECT_EQ(request.Range->first, static_cast<double>(ReadValueAsX("Range", first.toStdString())));
    } catch (const Exception& e) {
      rangeMessage = e.what();
    }
    // A value too large for a kernel is still a bound; one that is no number is not.
    const bool number = !row.Expected.empty() || std::string(row.Values) == "1e19";
    EXPECT_EQ(rangeMessage.empty(), number) << rangeMessage;
  }
  // 1e309 fits the x87's Extended format but not a double, whose largest value is about 1.8E308.
  // The refusal therefore comes from holding the bound as a double, not from reading the number.
  verify.RangeLowEdit->setText("1e309");
  EXPECT_EQ([&] {
    try {
      verify.Request();
    } catch (const Exception& e) {
      return std::string(e.what());
    }
    return std::string();
  }(), "Range: '1e309' is beyond the largest double (1.79769313486232E308)");
}

// The chart's value axis ticks at round numbers whatever the largest value, and the chart takes
// the dark colours of a dark palette (and the light ones back).
TEST_F(TToolWindowTest, TheChartTicksAtRoundNumbersAndFollowsADarkPalette) {
  TTimingWindow& timing = Window->ShowTimingWindow();
  TBarChart* chart = timing.Chart();
  ASSERT_NE(chart, nullptr);
  // The values run from thousandths to thousands, with exact and uneven ones among them, so the
  // choice of step is tried at several powers of ten.
  for (double top : {10.6, 0.37, 1.0, 2.1, 97.0, 1234.5, 0.0042}) {
    SCOPED_TRACE(top);
    TBarChartData data;
    data.Categories = {"FloorDoubleQVM1", "FloorSingleQVM1"};
    // No number in the series is larger than top, so the axis has to reach top and nothing beyond
    // it is required.
    data.Series.push_back({"throughput", QColor(Qt::blue), {top / 2, top}, {top / 3, top * 0.9}, {top / 2, top}, {}, {}, {}});
    chart->Show(data);
    const std::vector<double> ticks = chart->ValueTicks();
    // The lower limit also protects the reading of ticks[1] below.
    ASSERT_GE(ticks.size(), 3u);
    ASSERT_LE(ticks.size(), 10u);
    EXPECT_EQ(ticks.front(), 0);
    EXPECT_GE(ticks.back(), top);
    const double step = ticks[1] - ticks[0];
    // Dividing by the power of ten at or below the step leaves its leading figure: 0.05 / 0.01 =
    // 5, and 250 / 100 = 2.5. The added 1e-9 keeps an exact power of ten from being rounded down
    // to the next lower exponent when log10 comes out a hair too small.
    const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    EXPECT_TRUE(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 || std::abs(mantissa - 2.5) < 1e-9 ||
                std::abs(mantissa - 5) < 1e-9)
        << "step " << step;
    for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i] - ticks[i - 1], step, step * 1e-9);
  }
  EXPECT_GT(chart->BackgroundColour().lightness(), 200) << "light on the light palette";
  QPalette dark = timing.palette();
  dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
  dark.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
  dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
  dark.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
  // The light palette is copied before the dark one is set, so it can be put back for the last
  // check. The palette is set on the whole window, and the chart has to pick it up from there as a
  // child widget.
  const QPalette light = timing.palette();
  timing.setPalette(dark);
  QApplication::processEvents();
  EXPECT_LT(chart->BackgroundColour().lightness(), 100) << "dark on the dark palette";
  if (const char* folder = std::getenv("FLOORBENCH_SCREENSHOTS")) chart->Widget()->grab().save(QString::fromLocal8Bit(folder) + "/chart-dark.png");
  timing.setPalette(light);
  QApplication::processEvents();
  // Going back to light shows that the chart follows each change of palette and doesn't keep the
  // dark colours once it has taken them.
  EXPECT_GT(chart->BackgroundColour().lightness(), 200);
}
