// The two settings groups as data: their items, the control-word field each item loads, and the
// groups' rule (selecting the item already selected does nothing; another item loads its field).
// The window's radio groups, the tests' stand-in and the command-line program all follow it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

enum class TSettingsGroup { Precision, Rounding };

inline constexpr std::array<std::string_view, 3> PrecisionItems = {"Single", "Double", "Extended"};
inline constexpr std::array<std::string_view, 4> RoundingItems = {"rmNearest", "rmDown", "rmUp", "rmTruncate"};
// The items selected at start-up: "Extended", "rmNearest".
inline constexpr int StartupPrecisionItem = 2;
inline constexpr int StartupRoundingItem = 0;

int SettingsItemCount(TSettingsGroup group);

// The precision field of an item: 0, 2, 3 (the reserved value 1 is never loaded); none outside
// the items, and then nothing is loaded.
std::optional<std::uint8_t> PrecisionControlOfItem(int index);
// The rounding field of an item: 0 to 3; any other index gives rounding to nearest.
std::uint8_t RoundingControlOfItem(int index);

// What a group's handler does for its selected item: loads that item's field into the control word.
void LoadSettingsItem(TSettingsGroup group, int index);

// The selection of both groups without any window.
class TSettingsModel {
 public:
  TSettingsModel(int precision = StartupPrecisionItem, int rounding = StartupRoundingItem)
      : FIndex{precision, rounding} {}
  int ItemIndex(TSettingsGroup group) const { return FIndex[Slot(group)]; }
  // The groups' rule: false (and nothing changes) for the index already selected; otherwise the
  // index is selected and true says that the group's handler is due.
  bool Select(TSettingsGroup group, int index) {
    if (FIndex[Slot(group)] == index) return false;
    FIndex[Slot(group)] = index;
    return true;
  }

 private:
  static int Slot(TSettingsGroup group) { return group == TSettingsGroup::Precision ? 0 : 1; }
  int FIndex[2];
};

// The groups' rule with the handler: selects the item and, when it is another than the one
// selected, loads its field. True when the handler ran.
bool SelectSettingsItem(TSettingsModel& model, TSettingsGroup group, int index);
