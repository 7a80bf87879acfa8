// SPDX-License-Identifier: MIT
// The three function-selection groups put the chosen kernel into their precision's slot.
#include <functional>

#include "WindowDriver.h"
#include "kernels/Kernels.h"
#include "rtl/Exceptions.h"

using namespace testing_ui;

namespace {

// A slot, read as a plain address so the three precisions fit one table.
struct TGroupCase {
  const char* Name;
  // Member pointers keep the table free of any form; each test applies them to its own.
  TRadioGroup* TMainForm::*Group;
  void (TMainForm::*Handler)(QObject*);
  // A function and not a stored address, because the slot's content changes during a test and must
  // be read anew.
  std::function<const void*()> Slot;
  // Indexed by the group's item index, so the order must match the items.
  std::array<const void*, 3> Kernels;  // QVM1, QVMPas1, ZRW
};

// The rows must follow the order of TPrecision, since a row's index is cast to it to look up
// labels.
const std::vector<TGroupCase> Groups = {
    {"Extended", &TMainForm::FunctionExtendedSelectionRadioGroup, &TMainForm::FunctionExtendedSelectionRadioGroupClick,
     [] { return reinterpret_cast<const void*>(FloorExtendedFunction); },
     {reinterpret_cast<const void*>(FloorExtendedQVM1), reinterpret_cast<const void*>(FloorExtendedQVMPas1),
      reinterpret_cast<const void*>(FloorExtendedZRW)}},
    {"Double", &TMainForm::FunctionDoubleSelectionRadioGroup, &TMainForm::FunctionDoubleSelectionRadioGroupClick,
     [] { return reinterpret_cast<const void*>(FloorDoubleFunction); },
     {reinterpret_cast<const void*>(FloorDoubleQVM1), reinterpret_cast<const void*>(FloorDoubleQVMPas1),
      reinterpret_cast<const void*>(FloorDoubleZRW)}},
    {"Single", &TMainForm::FunctionSingleSelectionRadioGroup, &TMainForm::FunctionSingleSelectionRadioGroupClick,
     [] { return reinterpret_cast<const void*>(FloorSingleFunction); },
     {reinterpret_cast<const void*>(FloorSingleQVM1), reinterpret_cast<const void*>(FloorSingleQVMPas1),
      reinterpret_cast<const void*>(FloorSingleZRW)}},
};

std::array<const void*, 3> AllSlots() {
  return {Groups[0].Slot(), Groups[1].Slot(), Groups[2].Slot()};
}

// Returns a marker when nothing is raised, so that a missing exception cannot pass for an empty
// message. Only Exception and its descendants are caught.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

TEST_F(TMainFormTest, ClickingAnItemFillsOnlyThatGroupsSlot) {
  for (std::size_t g = 0; g < Groups.size(); ++g) {
    const TGroupCase& row = Groups[g];
    SCOPED_TRACE(row.Name);
    // Ending on 0 shows that the first kernel is put back after others were chosen.
    for (int index : {1, 2, 0}) {
      // Taken afresh before each click with one entry changed, so a click that also touched
      // another group's slot would fail the comparison.
      auto expected = AllSlots();
      expected[g] = row.Kernels[index];
      ClickItem(Form.get()->*row.Group, index);
      EXPECT_EQ(AllSlots(), expected) << "item " << index;
      EXPECT_EQ((Form.get()->*row.Group)->Items()[index].toStdString(),
                KernelLabel(static_cast<TPrecision>(g), index));
    }
  }
  EXPECT_TRUE(Dialogs.Seen().empty());
}

TEST_F(TMainFormTest, HandlerMeetingMinusOneRaisesAndKeepsTheSlot) {
  for (const TGroupCase& row : Groups) {
    SCOPED_TRACE(row.Name);
    TRadioGroup* group = Form.get()->*row.Group;
    // Puts a known kernel in the slot, so that keeping it can be told from resetting it.
    ClickItem(group, 2);
    group->SetItemIndex(-1);
    EXPECT_EQ(row.Slot(), row.Kernels[2]) << "deselecting runs no handler";
    // Deselecting ran no handler, so it is called directly to meet the -1.
    EXPECT_EQ(MessageOf([&] { (Form.get()->*row.Handler)(nullptr); }), "Invalid function selected");
    EXPECT_EQ(row.Slot(), row.Kernels[2]);
  }
}

TEST_F(TMainFormTest, HandlerMeetingThreeRaisesToTheCodeOrShowsTheDialogToTheUser) {
  for (const TGroupCase& row : Groups) {
    SCOPED_TRACE(row.Name);
    TRadioGroup* group = Form.get()->*row.Group;
    ClickItem(group, 1);
    group->SetItems(group->Items() + QStringList{"FloorNone"});  // an index 3 the catalogue lacks
    // Set from code, the exception reaches the caller; the click below shows its message in a
    // dialog instead, with a full stop added.
    EXPECT_EQ(MessageOf([&] { group->SetItemIndex(3); }), "Invalid function selected");
    EXPECT_EQ(row.Slot(), row.Kernels[1]);
    // Moves the selection off 3, so the click is a real change. It runs no handler: the slot still
    // holds kernel 1 at the end, not kernel 0.
    group->LoadItemIndex(0);
    // Drops what was recorded so far, leaving only the click's dialog to compare.
    Dialogs.Forget();
    ClickItem(group, 3);
    EXPECT_EQ(Dialogs.Texts(), QStringList{"Invalid function selected."});
    EXPECT_EQ(group->ItemIndex(), 3) << "the new item stays selected";
    EXPECT_EQ(row.Slot(), row.Kernels[1]);
  }
}

}  // namespace
