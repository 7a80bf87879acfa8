// SPDX-License-Identifier: MIT
// The four Validate commands, through the window.
#include <QRadioButton>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "WindowDriver.h"
#include "kernels/Kernels.h"
#include "rtl/ControlWord.h"
#include "support/PlantedKernels.h"
#include "ui/Colors.h"
#include "validation/ControlWordCheck.h"
#include "validation/SlotFixtures.h"

using namespace testing_ui;

namespace {

// Records every item that a settings group selects, by the user or by code: "P0" for the
// precision group's item 0, "R3" for the rounding group's item 3.
class TSelectionRecorder {
 public:
  // Start recording after the groups hold the user's settings: only changes from here on are seen,
  // so an item that is already selected when the command picks it leaves no entry.
  explicit TSelectionRecorder(TMainForm& form) {
    Watch(form.Set8087PrecisionRadioGroup, "P");
    Watch(form.SetRoundModeRadioGroup, "R");
  }
  std::vector<std::string> Selected;

 private:
  // Declared after Selected, so it is destroyed first: the connections are gone before the vector
  // they append to.
  QObject FContext;  // ends the connections with the recorder

  // The lambda keeps its own copy of prefix, because the parameter refers to a temporary string
  // that ends with the constructor's call. Moving a group toggles two buttons, the old one off and
  // the new one on; the test of checked keeps one entry per move.
  void Watch(TRadioGroup* group, const std::string& prefix) {
    for (int index = 0; index < group->ItemCount(); ++index) {
      QObject::connect(group->ItemButton(index), &QRadioButton::toggled, &FContext,
                       [this, prefix, index](bool checked) {
                         if (checked) Selected.push_back(prefix + std::to_string(index));
                       });
    }
  }
};

using testing_x87::ReadWord;

// Floors correctly, but flips the rounding field when called under precision "Single".
std::int64_t ChangesTheWordUnderSingle(float x) {
  // The floor is computed before the word is touched, so the result stays right and only the
  // changed word can make the check fail.
  const std::int64_t floor = FloorSingleQVM1(x);
  std::uint16_t word = ReadWord();
  if ((word & x87::PrecisionField) == 0) {
    // Exclusive-or with the field's mask gives a rounding mode different from the current one,
    // whichever that is, so the change shows in every rounding mode.
    word ^= x87::RoundField;
    asm volatile("fldcw %0" : : "m"(word));
  }
  return floor;
}


class ValidationCommand : public TMainFormTest {
 protected:
  // The base SetUp comes first because it creates Form. With the default pause of 1000 ms, the 12
  // combinations of one check would wait 12 seconds, and Validate All's nine kernels 108 seconds.
  void SetUp() override {
    TMainFormTest::SetUp();
    Form->ControlWordCheckPauseMs = 0;
  }
  fixture::TSlotGuard Slots;

  // The start-up state, "Extended" with "rmNearest", is checked in both groups and in the control
  // word itself, since a command could restore one and leave the other changed.
  void ExpectUserSettings() {
    EXPECT_EQ(Form->Set8087PrecisionRadioGroup->ItemIndex(), 2);
    EXPECT_EQ(Form->SetRoundModeRadioGroup->ItemIndex(), 0);
    EXPECT_EQ(RTLGetControlWord(), SettingsWord(x87::Precision64, x87::RoundNearest));
  }
};

TEST_F(ValidationCommand, ValidateExtendedPassesTheStartupKernel) {
  TSelectionRecorder selections(*Form);
  Click(Form->ValidateExtendedButton);
  EXPECT_EQ(Form->ReportRichEdit->Text(), "FloorExtendedQVM1\tPassed\r\n");
  EXPECT_EQ(Form->ErrorEdit->Color(), clGreen);
  EXPECT_EQ(Form->ErrorEdit->Text(), "");
  EXPECT_EQ(Form->IEdit->Text(), "0") << "the floor of +0 from the last combination";
  // Three precisions times four roundings are 12 combinations, but the list has 14 entries: 3
  // precision moves and 11 rounding moves. The first combination needs no "R0", as the form starts
  // on that item; later precisions do, coming from "R3".
  const std::vector<std::string> combinations = {"P0", "R1", "R2", "R3", "P1", "R0", "R1", "R2",
                                                 "R3", "P2", "R0", "R1", "R2", "R3"};
  std::vector<std::string> expected = combinations;
  expected.push_back("R0");  // the user's rounding back; the precision group is already on "Extended"
  EXPECT_EQ(selections.Selected, expected);
  ExpectUserSettings();
  EXPECT_TRUE(Dialogs.Seen().empty());
}

struct TFailingCase {
  const char* Name;
  // A pointer to member, because the table names a button without being tied to a particular form;
  // the loop applies it to the fixture's Form.
  TButton* TMainForm::*Button;
  void (*Install)();
  const char* Line;
  // Whether the kernel gets past the sweeps to the control-word check, which is what moves the
  // groups and fills IEdit.
  bool ReachesTheCheck;
};

TEST_F(ValidationCommand, AFailingKernelGetsFailedAndARedField) {
  const TFailingCase cases[] = {
      {"truncates: fails its first geometric pass", &TMainForm::ValidateDoubleButton,
       [] { FloorDoubleFunction = planted::Truncating<double>; }, "FloorDoubleQVM1\tFailed", false},
      {"changes the word under precision Single", &TMainForm::ValidateSingleButton,
       [] { FloorSingleFunction = ChangesTheWordUnderSingle; }, "FloorSingleQVM1\tFailed", true},
  };
  QString report;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Neither the pass colour nor the fail colour, so the red expected below must come from this
    // case and not from the one before.
    Form->ErrorEdit->SetColor(clSkyBlue);
    Form->IEdit->SetText("");
    c.Install();
    TSelectionRecorder selections(*Form);
    Click((*Form).*c.Button);
    // The report grows across the cases, so comparing the whole text also proves that each failure
    // adds exactly one line.
    report += QString(c.Line) + "\r\n";
    EXPECT_EQ(Form->ReportRichEdit->Text(), report);
    EXPECT_EQ(Form->ErrorEdit->Color(), clRed);
    if (c.ReachesTheCheck) {
      EXPECT_EQ(Form->IEdit->Text(), "0");
      EXPECT_EQ(selections.Selected, (std::vector<std::string>{"P0", "P2"}))
          << "\"Single\" with \"rmNearest\" fails at once; then the user's \"Extended\"";
    } else {
      EXPECT_EQ(Form->IEdit->Text(), "") << "no control-word check, so no pause";
      EXPECT_TRUE(selections.Selected.empty()) << "no group moves";
    }
    // In the second case the kernel itself has altered the control word, so this also shows that
    // the command puts the word back after a failure.
    ExpectUserSettings();
  }
  EXPECT_TRUE(Dialogs.Seen().empty());
}

TEST_F(ValidationCommand, ValidateAllJudgesTheCatalogueInOrderAndLeavesTheGroupsOnTheirLastItems) {
  ClickItem(Form->FunctionDoubleSelectionRadioGroup, 1);  // the user's "FloorDoubleQVMPas1"
  // Red, because nine passes would turn the field green if Validate All coloured it as the single
  // commands do.
  Form->ErrorEdit->SetColor(clRed);
  const QString nine =
      "FloorExtendedQVM1\tPassed\r\nFloorExtendedQVMPas1\tPassed\r\nFloorExtendedZRW\tPassed\r\n"
      "FloorDoubleQVM1\tPassed\r\nFloorDoubleQVMPas1\tPassed\r\nFloorDoubleZRW\tPassed\r\n"
      "FloorSingleQVM1\tPassed\r\nFloorSingleQVMPas1\tPassed\r\nFloorSingleZRW\tPassed\r\n";

  Click(Form->ValidateAllButton);
  EXPECT_EQ(Form->ReportRichEdit->Text(), nine);
  // The kernel choice is not restored, unlike precision and rounding: the Double group was on item
  // 1 and ends on item 2. The function slots checked next must agree with the groups.
  for (TRadioGroup* group : {Form->FunctionExtendedSelectionRadioGroup, Form->FunctionDoubleSelectionRadioGroup,
                             Form->FunctionSingleSelectionRadioGroup}) {
    EXPECT_EQ(group->ItemIndex(), 2) << group->objectName().toStdString();
  }
  EXPECT_EQ(FloorExtendedFunction, FloorExtendedZRW);
  EXPECT_EQ(FloorDoubleFunction, FloorDoubleZRW);
  EXPECT_EQ(FloorSingleFunction, FloorSingleZRW);
  EXPECT_EQ(Form->ErrorEdit->Color(), clRed) << "Validate All colours nothing";
  ExpectUserSettings();

  // The second run starts with the groups on their last items and must still judge from the first
  // kernel on.
  Click(Form->ValidateAllButton);
  EXPECT_EQ(Form->ReportRichEdit->Text(), nine + nine) << "the report is not cleared between runs";
  EXPECT_TRUE(Dialogs.Seen().empty());
}

// No handler catches: the fault's dialog, no line, the field's colour kept, and the groups on
// the combination under test.
TEST_F(ValidationCommand, AFaultInsideTheCheckEndsTheCommandWithTheGroupsOnItsCombination) {
  // The four combinations under "Single" come first and pass, so the fault arrives at the fifth,
  // "Double" with "rmNearest".
  FloorSingleFunction = planted::FaultsUnderDoubleNearest<float>;
  const QColor colour = Form->ErrorEdit->Color();
  Click(Form->ValidateSingleButton);
  EXPECT_EQ(Dialogs.Texts(), QStringList{"Invalid floating point operation."});
  EXPECT_EQ(Form->ReportRichEdit->Text(), "");
  EXPECT_EQ(Form->ErrorEdit->Color(), colour);
  EXPECT_EQ(Form->Set8087PrecisionRadioGroup->ItemIndex(), 1);  // "Double"
  EXPECT_EQ(Form->SetRoundModeRadioGroup->ItemIndex(), 0);      // "rmNearest"
  EXPECT_EQ(RTLGetControlWord(), SettingsWord(x87::Precision53, x87::RoundNearest))
      << "the fault reset the unit to the word the groups show";
}

// The program pauses a second before each combination; the pause reaches the check.
TEST_F(TMainFormTest, TheControlWordCheckPausesASecondUnlessShortened) {
  EXPECT_EQ(Form->ControlWordCheckPauseMs, 1000);
  fixture::TSlotGuard startupKernels;
  Form->ControlWordCheckPauseMs = 20;
  const auto start = std::chrono::steady_clock::now();
  Click(Form->ValidateSingleButton);
  // Twelve combinations at 20 ms give at least 240 ms. Only a lower bound is tested, as the
  // validation's own work adds an unknown time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(12 * 20));
  EXPECT_EQ(Form->ReportRichEdit->Text(), "FloorSingleQVM1\tPassed\r\n");
}

}  // namespace

namespace {

// Under precision "Single" the Double linear sweep stops at 2^23: the dialog says why, no line.
TEST_F(ValidationCommand, ASweepThatStopsAdvancingShowsWhyAndJudgesNothing) {
  // "Single" keeps 24 significant bits, so from 2^23 = 8388608 neighbouring values are 1 apart.
  // Under round to nearest, 8388608 + 0.5 is a tie that goes back to the even 8388608, and a sweep
  // adding so little would stay there forever.
  ClickItem(Form->Set8087PrecisionRadioGroup, 0);
  const QColor colour = Form->ErrorEdit->Color();
  Click(Form->ValidateDoubleButton);
  EXPECT_EQ(Dialogs.Texts(),
            QStringList{"The linear sweep cannot advance past 8388608 under precision Single; validate at Double or "
                        "Extended."});
  EXPECT_EQ(Form->ReportRichEdit->Text(), "");
  EXPECT_EQ(Form->ErrorEdit->Color(), colour);
  // The user's own "Single" is still in force after the dialog, not the start-up precision.
  EXPECT_EQ(RTLGetControlWord(), SettingsWord(x87::Precision24, x87::RoundNearest));
}

}  // namespace
