// SPDX-License-Identifier: MIT
// The seven Benchmark commands through the window: labels, the score text in BenchEdit and in
// the report line, Benchmark All's twelve lines and selections, and failures.
#include <QEvent>
#include <QObject>
#include <functional>
#include <vector>

#include "WindowDriver.h"
#include "kernels/Kernels.h"
#include "rtl/Clock.h"
#include "rtl/Exceptions.h"

using namespace testing_ui;

namespace {

constexpr std::uint32_t MillisecondsPerHour = 3'600'000;

TSystemTime TimeOfDay(std::uint32_t milliseconds) {
  return {static_cast<std::uint16_t>(milliseconds / MillisecondsPerHour),
          static_cast<std::uint16_t>(milliseconds / 60'000 % 60),
          static_cast<std::uint16_t>(milliseconds / 1'000 % 60), static_cast<std::uint16_t>(milliseconds % 1'000)};
}

// The local clock as a test scripts it: reading n is Reading(n); reading FailAt raises instead,
// which ends the running sweep like any exception of a timed call.
struct TClockScript {
  std::function<TSystemTime(int)> Reading;
  int FailAt = -1;
  int Reads = 0;
};
TClockScript Script;

TSystemTime ScriptedTime() {
  const int read = Script.Reads++;
  if (read == Script.FailAt) throw Exception("clock stopped");
  return Script.Reading(read);
}

// Sweep k (counting from 0) reads t0 at 10:00 and t1 (k + 1) x 100 ms later: score (k + 1) x 10.
TSystemTime SweepNumberedScores(int read) {
  const int sweep = read / 2;
  return TimeOfDay(10 * MillisecondsPerHour + (read % 2 ? (sweep + 1) * 100 : 0));
}

// Fast stand-ins for the slots where the score's value is what matters, not the kernel.
int CallsExtended = 0, CallsDouble = 0, CallsSingle = 0;
std::int64_t FakeExtended(long double x) { return ++CallsExtended, x < 0 ? -1 : 0; }
std::int64_t FakeDouble(double x) { return ++CallsDouble, x < 0 ? -1 : 0; }
std::int64_t FakeSingle(float x) { return ++CallsSingle, x < 0 ? -1 : 0; }
std::int64_t ZeroDouble(double) { return 0; }

// Readable in a failure message: texts as std::string, lists joined by " | ".
std::string Str(const QString& text) { return text.toStdString(); }
std::string Str(const QStringList& texts) { return texts.join(" | ").toStdString(); }

QStringList ReportLinesOf(const TMainForm& form) {
  QStringList lines = form.ReportRichEdit->Text().split("\r\n");
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
  return lines;
}

class BenchmarkCommand : public TMainFormTest {
 protected:
  void SetUp() override {
    TMainFormTest::SetUp();
    Script = {.Reading = SweepNumberedScores};
    CallsExtended = CallsDouble = CallsSingle = 0;
    Previous = RTLSetLocalTimeSource(ScriptedTime);
  }
  void TearDown() override {
    RTLSetLocalTimeSource(Previous);
    TMainFormTest::TearDown();
  }

  QStringList ReportLines() const { return ReportLinesOf(*Form); }

  TLocalTimeSource Previous = nullptr;
};

TEST_F(BenchmarkCommand, BenchmarkDoubleReportsTheSelectedKernelWithTheTextBenchEditShows) {
  ClickItem(Form->FunctionDoubleSelectionRadioGroup, 1);
  Script.Reading = [](int read) { return TimeOfDay(read == 0 ? 0 : 575); };  // exactly 57.5
  Click(Form->BenchmarkDoubleButton);
  EXPECT_EQ(Str(Form->BenchEdit->Text()), "58");
  EXPECT_EQ(Str(ReportLines()), "FloorDoubleQVMPas1\t58");
  EXPECT_EQ(Str(Form->IEdit->Text()), "0") << "the check value of the Double sweep";
  EXPECT_EQ(Str(Dialogs.Texts()), "") << "no dialog";
}

// The score text rounds halves away from zero, to a whole number of hundredths.
TEST_F(BenchmarkCommand, ScoreTextInBenchEditAndReportLine) {
  struct TCase {
    const char* Name;
    std::uint32_t T0, T1;  // milliseconds since midnight
    const char* Text;
  } cases[] = {
      {"57.5 from midnight is exact: up", 0, 575, "58"},
      {"575 ms at noon is 57.4999999998: down", 12 * MillisecondsPerHour, 12 * MillisecondsPerHour + 575, "57"},
      {"57.4: down", 0, 574, "57"},
      {"-0.3 is 0 without a sign", 3, 0, "0"},
      {"across midnight", 24 * MillisecondsPerHour - 500, 1'500, "-8639800"},
  };
  FloorSingleFunction = FakeSingle;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Script = {.Reading = [&c](int read) { return TimeOfDay(read == 0 ? c.T0 : c.T1); }};
    Form->ReportRichEdit->Clear();
    Click(Form->BenchmarkSingleButton);
    EXPECT_EQ(Str(Form->BenchEdit->Text()), c.Text);
    EXPECT_EQ(Str(ReportLines()), std::string("FloorSingleQVM1\t") + c.Text);
  }
}

// Each kernel command times its own precision's slot, and labels its line by the group's item.
TEST_F(BenchmarkCommand, KernelCommandsTimeTheirOwnSlot) {
  ClickItem(Form->FunctionExtendedSelectionRadioGroup, 2);
  ClickItem(Form->FunctionSingleSelectionRadioGroup, 1);
  FloorExtendedFunction = FakeExtended;
  FloorDoubleFunction = FakeDouble;
  FloorSingleFunction = FakeSingle;
  struct TCase {
    TButton* TMainForm::*Button;
    const char* Label;
    const int* Calls;
  } cases[] = {
      {&TMainForm::BenchmarkExtendedButton, "FloorExtendedZRW", &CallsExtended},
      {&TMainForm::BenchmarkDoubleButton, "FloorDoubleQVM1", &CallsDouble},
      {&TMainForm::BenchmarkSingleButton, "FloorSingleQVMPas1", &CallsSingle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    CallsExtended = CallsDouble = CallsSingle = 0;
    Form->ReportRichEdit->Clear();
    Click(Form.get()->*c.Button);
    EXPECT_GT(*c.Calls, 40'000'000) << "two calls per step";
    EXPECT_EQ(CallsExtended + CallsDouble + CallsSingle, *c.Calls) << "no other slot is called";
    ASSERT_EQ(ReportLines().size(), 1);
    EXPECT_EQ(Str(ReportLines()[0]), Str(QString(c.Label) + "\t" + Form->BenchEdit->Text()));
  }
}

TEST_F(BenchmarkCommand, BenchSingleRTLLabelsItsLineWhateverIsSelected) {
  ClickItem(Form->FunctionExtendedSelectionRadioGroup, 2);
  ClickItem(Form->FunctionDoubleSelectionRadioGroup, 1);
  ClickItem(Form->FunctionSingleSelectionRadioGroup, 2);
  Click(Form->BenchSingleRTLButton);
  EXPECT_EQ(Str(ReportLines()), "FloorSingleRTL\t10");
  EXPECT_EQ(Str(Form->BenchEdit->Text()), "10");
  EXPECT_EQ(Str(Form->IEdit->Text()), "-1") << "the check value of a Single sweep";
}

// At every paint of the form once the report has lines: "<lines>:<BenchEdit text>". (Paints
// caused by the click itself come before any line and are left out.)
class TPaintRecorder : public QObject {
 public:
  explicit TPaintRecorder(TMainForm* form) : FForm(form) { form->installEventFilter(this); }
  ~TPaintRecorder() override { FForm->removeEventFilter(this); }
  QStringList Paints;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == FForm && event->type() == QEvent::Paint) {
      const auto lines = ReportLinesOf(*FForm).size();
      if (lines > 0) Paints << QString("%1:%2").arg(lines).arg(FForm->BenchEdit->Text());
    }
    return false;
  }

 private:
  TMainForm* FForm;
};

TEST_F(BenchmarkCommand, BenchmarkAllTimesTheReferenceThenEveryKernelAndStaysOnTheLastItems) {
  TPaintRecorder recorder(Form.get());
  Click(Form->BenchmarkAllButton);

  const QStringList expected = {
      "FloorExtendedRTL\t10",  "FloorDoubleRTL\t20",       "FloorSingleRTL\t30",
      "FloorExtendedQVM1\t40", "FloorExtendedQVMPas1\t50", "FloorExtendedZRW\t60",
      "FloorDoubleQVM1\t70",   "FloorDoubleQVMPas1\t80",   "FloorDoubleZRW\t90",
      "FloorSingleQVM1\t100",  "FloorSingleQVMPas1\t110",  "FloorSingleZRW\t120",
  };
  EXPECT_EQ(Str(ReportLines()), Str(expected));
  EXPECT_EQ(Str(recorder.Paints),
            "1:10 | 2:20 | 3:30 | 4:40 | 5:50 | 6:60 | 7:70 | 8:80 | 9:90 | 10:100 | 11:110 | 12:120")
      << "the form is repainted right after each result, once";
  EXPECT_EQ(Form->FunctionExtendedSelectionRadioGroup->ItemIndex(), 2);
  EXPECT_EQ(Form->FunctionDoubleSelectionRadioGroup->ItemIndex(), 2);
  EXPECT_EQ(Form->FunctionSingleSelectionRadioGroup->ItemIndex(), 2);
  EXPECT_EQ(FloorExtendedFunction, &FloorExtendedZRW);
  EXPECT_EQ(FloorDoubleFunction, &FloorDoubleZRW);
  EXPECT_EQ(FloorSingleFunction, &FloorSingleZRW);
  EXPECT_EQ(Str(Form->BenchEdit->Text()), "120");
  EXPECT_EQ(Str(Form->IEdit->Text()), "-1") << "the check value of FloorSingleZRW's sweep";
  EXPECT_EQ(Str(Dialogs.Texts()), "") << "no dialog";
}

// From the last items, a run selects the first items again before timing them. A failure ends
// the run: the finished lines stay, and the groups stay where the loop had brought them.
TEST_F(BenchmarkCommand, BenchmarkAllStartsFromTheFirstItemsAndAFailureKeepsWhatIsDone) {
  ClickItem(Form->FunctionExtendedSelectionRadioGroup, 2);
  ClickItem(Form->FunctionDoubleSelectionRadioGroup, 2);
  ClickItem(Form->FunctionSingleSelectionRadioGroup, 2);
  Script.FailAt = 6;  // t0 of the fourth sweep, the first kernel's
  Click(Form->BenchmarkAllButton);

  EXPECT_EQ(Str(Dialogs.Texts()), "clock stopped.");
  EXPECT_EQ(Str(ReportLines()), "FloorExtendedRTL\t10 | FloorDoubleRTL\t20 | FloorSingleRTL\t30");
  EXPECT_EQ(Form->FunctionExtendedSelectionRadioGroup->ItemIndex(), 0);
  EXPECT_EQ(FloorExtendedFunction, &FloorExtendedQVM1);
  EXPECT_EQ(Form->FunctionDoubleSelectionRadioGroup->ItemIndex(), 2);
  EXPECT_EQ(Form->FunctionSingleSelectionRadioGroup->ItemIndex(), 2);
  EXPECT_EQ(Str(Form->BenchEdit->Text()), "30");
}

TEST_F(BenchmarkCommand, ZeroForTheLastMinusXShowsDivisionByZeroAndChangesNothing) {
  Form->IEdit->SetText("7");
  Form->BenchEdit->SetText("12");
  FloorDoubleFunction = ZeroDouble;
  Click(Form->BenchmarkDoubleButton);
  EXPECT_EQ(Str(Dialogs.Texts()), "Division by zero.");
  EXPECT_EQ(Str(Form->IEdit->Text()), "7");
  EXPECT_EQ(Str(Form->BenchEdit->Text()), "12");
  EXPECT_EQ(Str(Form->ReportRichEdit->Text()), "");
}

}  // namespace
