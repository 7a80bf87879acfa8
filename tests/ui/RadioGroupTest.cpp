// SPDX-License-Identifier: MIT
// The radio group's selection semantics, on a group of its own.
#include <QRadioButton>
#include <stdexcept>

#include "WindowDriver.h"
#include "rtl/Exceptions.h"
#include "ui/RadioGroup.h"

using namespace testing_ui;

namespace {

// Drives a three-item group in a shown window, both from code and through simulated clicks and
// keys. The handler logs the index at each run into Seen, so a test can check the resulting index,
// the checked buttons and the number of handler runs separately. Tests first place a start index
// with LoadItemIndex, which leaves Seen empty, then act.
class TRadioGroupTest : public testing::Test {
 protected:
  void SetUp() override {
    Host.resize(200, 140);
    Group = new TRadioGroup("Group", {"A", "B", "C"}, &Host);
    Group->setGeometry(10, 10, 150, 105);
    Group->SetOnClick([this](QObject* sender) {
      EXPECT_EQ(sender, Group);
      Seen.push_back(Group->ItemIndex());  // the handler already reads the new index
      // Thrown after the push, so a run that fails still counts in Seen.
      if (Raise) throw Exception("Boom");
    });
    Host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Host));
  }

  // Exactly the item at the index is checked; none for -1.
  void ExpectChecked(int index) {
    for (int item = 0; item < Group->ItemCount(); ++item)
      EXPECT_EQ(Group->ItemButton(item)->isChecked(), item == index) << "item " << item;
  }

  TDialogWatcher Dialogs;
  QWidget Host;
  TRadioGroup* Group = nullptr;
  std::vector<int> Seen;  // item index at each handler run
  bool Raise = false;
};

// Start is loaded silently, Set is then assigned from code; Index and Runs are the expected
// outcome.
struct TSetCase {
  const char* Name;
  int Start;
  int Set;
  int Index;
  std::vector<int> Runs;
};

// With three items the highest index is 2: setting 7 from 0 gives 2 and one run, but from 2 it
// changes nothing and logs none.
TEST_F(TRadioGroupTest, SettingTheIndexFromCodeClampsAndRunsTheHandlerOnlyOnAChange) {
  const std::vector<TSetCase> cases = {
      {"above the items: the last item", 0, 7, 2, {2}},
      {"clamped onto the selected item: nothing", 2, 7, 2, {}},
      {"below -1: all deselected, no handler", 1, -5, -1, {}},
      {"-1: all deselected, no handler", 0, -1, -1, {}},
      {"the same index: nothing", 1, 1, 1, {}},
      {"from none to the first", -1, 0, 0, {0}},
      {"another item", 0, 1, 1, {1}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    Group->LoadItemIndex(row.Start);
    ASSERT_EQ(Group->ItemIndex(), row.Start);
    ASSERT_TRUE(Seen.empty()) << "reading the description runs no handler";
    Group->SetItemIndex(row.Set);
    EXPECT_EQ(Group->ItemIndex(), row.Index);
    EXPECT_EQ(Seen, row.Runs);
    ExpectChecked(row.Index);
    // The next row asserts an empty log before it sets anything.
    Seen.clear();
  }
}

TEST_F(TRadioGroupTest, AnExceptionFromTheHandlerPassesToTheCodeThatSetTheIndex) {
  Group->LoadItemIndex(0);
  Raise = true;
  EXPECT_THROW(Group->SetItemIndex(1), Exception);
  // The new index stays although the handler threw.
  EXPECT_EQ(Group->ItemIndex(), 1);
  ExpectChecked(1);
  EXPECT_TRUE(Dialogs.Seen().empty());
}

TEST_F(TRadioGroupTest, AUsersClickRunsTheHandlerAndAnExceptionIsShownWithTheItemKept) {
  Group->LoadItemIndex(0);
  ClickItem(Group, 2);
  EXPECT_EQ(Seen, std::vector<int>{2});
  Raise = true;
  ClickItem(Group, 1);
  // The dialog's text is the message with a full stop added.
  EXPECT_EQ(Dialogs.Texts(), QStringList{"Boom."});
  EXPECT_EQ(Group->ItemIndex(), 1);
  ExpectChecked(1);
  EXPECT_EQ(Seen, (std::vector<int>{2, 1}));
}

TEST_F(TRadioGroupTest, AClickOnTheSelectedItemDoesNothing) {
  Group->LoadItemIndex(1);
  ClickItem(Group, 1);
  EXPECT_TRUE(Seen.empty());
  ExpectChecked(1);
}

TEST_F(TRadioGroupTest, ArrowKeysSelectTheNextItemLikeAClick) {
  Group->LoadItemIndex(0);
  Host.activateWindow();
  // Keyboard focus needs an active window; without it focusWidget() below could be null.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Host));
  Group->ItemButton(0)->setFocus();
  PressKey(Group->ItemButton(0), Qt::Key_Down);
  EXPECT_EQ(Group->ItemIndex(), 1);
  // The first Down moved the focus along with the selection, so the second goes to the button that
  // holds it now.
  PressKey(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_EQ(Seen, (std::vector<int>{1, 2}));
  ExpectChecked(2);
}

TEST_F(TRadioGroupTest, AnyStandardExceptionFromAUsersClickIsShownNotPassedToQt) {
  // Replaces the fixture's handler, so Seen and Raise play no part here.
  Group->SetOnClick([](QObject*) { throw std::runtime_error("Out of luck"); });
  Group->LoadItemIndex(0);
  ClickItem(Group, 1);
  EXPECT_EQ(Dialogs.Texts(), QStringList{"Out of luck."});
}

}  // namespace
