// SPDX-License-Identifier: MIT
// The precision and rounding groups load the x87 control word, through the window.
#include "WindowDriver.h"
#include "rtl/ControlWord.h"

using namespace testing_ui;
using testing_x87::AllSettings;

namespace {

int IndexOf(const TRadioGroup* group, const char* item) { return static_cast<int>(group->Items().indexOf(item)); }

void Select(TMainForm& form, const testing_x87::TSetting& setting) {
  ClickItem(form.Set8087PrecisionRadioGroup, IndexOf(form.Set8087PrecisionRadioGroup, setting.Precision));
  ClickItem(form.SetRoundModeRadioGroup, IndexOf(form.SetRoundModeRadioGroup, setting.Rounding));
}

TEST_F(TMainFormTest, EachGroupReplacesOnlyItsOwnField) {
  ClickItem(Form->Set8087PrecisionRadioGroup, 0);  // Single
  ClickItem(Form->SetRoundModeRadioGroup, 1);      // rmDown
  EXPECT_EQ(RTLGetControlWord(), SettingsWord(x87::Precision24, x87::RoundDown));
  ClickItem(Form->Set8087PrecisionRadioGroup, 2);  // Extended: rounding stays down
  EXPECT_EQ(RTLGetControlWord(), SettingsWord(x87::Precision64, x87::RoundDown));
  ClickItem(Form->SetRoundModeRadioGroup, 3);      // rmTruncate: precision stays 64-bit
  EXPECT_EQ(RTLGetControlWord(), SettingsWord(x87::Precision64, x87::RoundTruncate));
  EXPECT_EQ(RTLDefaultControlWord, RTLGetControlWord()) << "the word a fault restores";
  EXPECT_TRUE(Dialogs.Seen().empty());
}

TEST_F(TMainFormTest, SelectingTheSelectedItemLoadsNothing) {
  constexpr std::uint16_t Untouched = 0xFFFF;  // no load leaves this sentinel in place
  RTLDefaultControlWord = Untouched;
  ClickItem(Form->Set8087PrecisionRadioGroup, Form->Set8087PrecisionRadioGroup->ItemIndex());
  ClickItem(Form->SetRoundModeRadioGroup, Form->SetRoundModeRadioGroup->ItemIndex());
  Form->Set8087PrecisionRadioGroup->SetItemIndex(2);
  Form->SetRoundModeRadioGroup->SetItemIndex(0);
  EXPECT_EQ(RTLDefaultControlWord, Untouched);
}

TEST_F(TMainFormTest, ASelectionDiscardsPendingExceptionFlags) {
  volatile long double one = 1.0L, three = 3.0L;
  volatile long double third = one / three;  // inexact: sets the masked precision flag
  (void)third;
  ASSERT_NE(RTLGetStatusWord() & x87::MaskPrecision, 0);
  ClickItem(Form->SetRoundModeRadioGroup, 2);
  EXPECT_EQ(RTLGetStatusWord() & x87::MaskAll, 0);
}

// Under all twelve words: the floor is right, 1e19 faults with the dialog, and afterwards the
// word is the one the selections loaded, not the kernel's working word.
TEST_F(TMainFormTest, EveryWordKeepsTheMasksSo1e19FaultsUnderEachOfThem) {
  for (const auto& setting : AllSettings) {
    SCOPED_TRACE(setting.Name());
    Select(*Form, setting);
    const std::uint16_t word = SettingsWord(setting.PrecisionControl, setting.RoundingControl);
    ASSERT_EQ(RTLGetControlWord(), word);
    Type(Form->XEdit, "-2.5");
    Click(Form->DevelopButton);
    EXPECT_EQ(Form->IEdit->Text(), "-3");
    Dialogs.Forget();
    Type(Form->XEdit, "1e19");
    Click(Form->DevelopButton);
    EXPECT_EQ(Dialogs.Texts(), QStringList{"Invalid floating point operation."});
    EXPECT_EQ(Form->IEdit->Text(), "-3");
    EXPECT_EQ(RTLGetControlWord(), word);
  }
}

// Indexes the items cannot give: the precision handler loads nothing, the rounding handler
// loads rounding to nearest.
struct TOutOfRangeCase {
  const char* Name;
  int Index;  // -1 through the group; above the items through an extra item
  bool PrecisionGroup;
  std::optional<std::uint16_t> Loaded;  // nullopt: nothing loaded
};

TEST_F(TMainFormTest, OutOfRangeIndexesFollowTheirHandlersRules) {
  const std::vector<TOutOfRangeCase> cases = {
      {"precision -1 loads nothing", -1, true, std::nullopt},
      {"precision 3 loads nothing", 3, true, std::nullopt},
      {"rounding -1 loads to nearest", -1, false, SettingsWord(x87::Precision24, x87::RoundNearest)},
      {"rounding 4 loads to nearest", 4, false, SettingsWord(x87::Precision24, x87::RoundNearest)},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    Select(*Form, {"Single", "rmUp", x87::Precision24, x87::RoundUp});
    const std::uint16_t before = RTLGetControlWord();
    TRadioGroup* group = row.PrecisionGroup ? Form->Set8087PrecisionRadioGroup : Form->SetRoundModeRadioGroup;
    const QStringList items = group->Items();
    constexpr std::uint16_t Untouched = 0xFFFF;
    RTLDefaultControlWord = Untouched;
    if (row.Index < 0) {
      group->SetItemIndex(-1);  // runs no handler: the handler meets -1 when called
      if (row.PrecisionGroup) Form->Set8087PrecisionRadioGroupClick(nullptr);
      else Form->SetRoundModeRadioGroupClick(nullptr);
    } else {
      group->SetItems(items + QStringList{"extra", "extra"});
      group->SetItemIndex(row.Index);  // runs the handler with the index
    }
    if (row.Loaded) {
      EXPECT_EQ(RTLGetControlWord(), *row.Loaded);
      EXPECT_EQ(RTLDefaultControlWord, *row.Loaded);
    } else {
      EXPECT_EQ(RTLGetControlWord(), before);
      EXPECT_EQ(RTLDefaultControlWord, Untouched);
    }
    RTLSetControlWord(before);
    group->SetItems(items);
    group->LoadItemIndex(row.PrecisionGroup ? 0 : 2);
  }
}

}  // namespace
