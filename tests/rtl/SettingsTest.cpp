// SPDX-License-Identifier: MIT
// The settings model: the field each item loads and the groups' rule.
#include <gtest/gtest.h>

#include "rtl/ControlWord.h"
#include "rtl/Exceptions.h"
#include "rtl/Settings.h"
#include "support/X87Environment.h"

namespace {

// Both control words are checked after each load: the one in force and RTLDefaultControlWord. The
// two groups treat an index outside their items differently: precision 3 and -1 leave the
// precision field as it was, while rounding 4 sets rounding to nearest.
TEST(SettingsModel, EachItemLoadsItsFieldAndOtherIndicesAsTheWindowDoes) {
  testing_x87::TStartupWordGuard word;
  const struct {
    const char* Name;
    TSettingsGroup Group;
    int Index;
    std::uint16_t Fields;  // precision and rounding after loading, from "Extended"/"rmNearest"
  } cases[] = {
      {"Single", TSettingsGroup::Precision, 0, 0x0000}, {"Double", TSettingsGroup::Precision, 1, 0x0200},
      {"Extended", TSettingsGroup::Precision, 2, 0x0300}, {"precision 3 loads nothing", TSettingsGroup::Precision, 3, 0x0300},
      {"precision -1 loads nothing", TSettingsGroup::Precision, -1, 0x0300},
      {"rmDown", TSettingsGroup::Rounding, 1, 0x0700},  {"rmUp", TSettingsGroup::Rounding, 2, 0x0B00},
      {"rmTruncate", TSettingsGroup::Rounding, 3, 0x0F00}, {"rounding 4 is to nearest", TSettingsGroup::Rounding, 4, 0x0300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Reloading the startup word makes each case independent of the one before. The rounding rows
    // rely on it for their precision bits: rmDown expects 0x0300 for extended precision plus
    // 0x0400 for its own field, 0x0700 together.
    RTLSetControlWord(x87::StartupWord);
    LoadSettingsItem(c.Group, c.Index);
    EXPECT_EQ(RTLGetControlWord() & (x87::PrecisionField | x87::RoundField), c.Fields);
    EXPECT_EQ(RTLDefaultControlWord & (x87::PrecisionField | x87::RoundField), c.Fields);
  }
  EXPECT_EQ(SettingsItemCount(TSettingsGroup::Precision), 3);
  EXPECT_EQ(SettingsItemCount(TSettingsGroup::Rounding), 4);
}

TEST(SettingsModel, SelectingTheSelectedItemRunsNoHandler) {
  testing_x87::TStartupWordGuard word;
  TSettingsModel model;
  EXPECT_EQ(model.ItemIndex(TSettingsGroup::Precision), 2);
  EXPECT_EQ(model.ItemIndex(TSettingsGroup::Rounding), 0);
  // A word the model did not load: only a handler run would replace its rounding field.
  RTLSetControlWord(x87::WithRounding(x87::StartupWord, x87::RoundUp));
  // The return value tells whether the handler ran. Item 0 is already selected in the model, so
  // the call returns false and the word keeps round up, 2 in bits 10 and 11, which reads 0x0800.
  EXPECT_FALSE(SelectSettingsItem(model, TSettingsGroup::Rounding, 0));
  EXPECT_EQ(RTLGetControlWord() & x87::RoundField, 0x0800);
  EXPECT_TRUE(SelectSettingsItem(model, TSettingsGroup::Rounding, 3));
  EXPECT_EQ(model.ItemIndex(TSettingsGroup::Rounding), 3);
  EXPECT_EQ(RTLGetControlWord() & x87::RoundField, 0x0C00);
}

}  // namespace

// The command line's words name the window's items: a word, its item, the field it loads and
// the name the window and the JSON show, read from the one table.
TEST(SettingsWords, EachWordSelectsTheItemThatLoadsItsField) {
  const struct {
    TSettingsGroup Group;
    const char* Word;
    int Item;
    // The field's two-bit value before it is shifted into the control word. For precision it
    // differs from the item index: "double" is item 1 but loads 2.
    std::uint8_t Field;
    const char* Name;
  } rows[] = {
      {TSettingsGroup::Precision, "single", 0, x87::Precision24, "Single"},
      {TSettingsGroup::Precision, "double", 1, x87::Precision53, "Double"},
      {TSettingsGroup::Precision, "extended", 2, x87::Precision64, "Extended"},
      {TSettingsGroup::Rounding, "nearest", 0, x87::RoundNearest, "rmNearest"},
      {TSettingsGroup::Rounding, "down", 1, 1, "rmDown"},
      {TSettingsGroup::Rounding, "up", 2, 2, "rmUp"},
      {TSettingsGroup::Rounding, "truncate", 3, x87::RoundTruncate, "rmTruncate"},
  };
  // Each row is followed both ways: word to item to field, then field back to the displayed name,
  // so a table entry out of step with the others fails under its own word.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Word);
    const int item = SettingsItemOfWord(row.Group, row.Word);
    EXPECT_EQ(item, row.Item);
    if (row.Group == TSettingsGroup::Precision) {
      EXPECT_EQ(PrecisionControlOfItem(item), row.Field);
      EXPECT_EQ(PrecisionItemOfField(row.Field), row.Name);
      EXPECT_EQ(PrecisionItems[item], row.Name);
    } else {
      EXPECT_EQ(RoundingControlOfItem(item), row.Field);
      EXPECT_EQ(RoundingItemOfField(row.Field), row.Name);
      EXPECT_EQ(RoundingItems[item], row.Name);
    }
  }
  EXPECT_EQ(PrecisionItemOfField(1), "reserved") << "no item loads the reserved precision field";
}

TEST(SettingsWords, AnUnknownWordNamesTheOptionAndTheValidWords) {
  try {
    // Matching is case-sensitive, so the capital D alone makes this word unknown. The try block is
    // used because the message text is checked too, and FAIL is reached only if nothing was
    // thrown.
    SettingsItemOfWord(TSettingsGroup::Rounding, "Down");
    FAIL() << "words are lower case, as --help lists them";
  } catch (const EArgumentError& e) {
    EXPECT_STREQ(e.what(), "Invalid value 'Down' for --rounding; valid values: nearest, down, up, truncate");
  }
  // An empty word is rejected like an unknown one; it does not select a default item.
  EXPECT_THROW(SettingsItemOfWord(TSettingsGroup::Precision, ""), EArgumentError);
}
