// SPDX-License-Identifier: MIT
// The two settings groups as data: their items, the control-word field each item loads, and the
// groups' rule (selecting the item already selected does nothing; another item loads its field).
// The window's radio groups, the tests' stand-in and the command-line program all follow it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class TSettingsGroup { Precision, Rounding };

// One item of a group: its name in the window, its word on the command line (--precision,
// --rounding) and the control-word field it loads. Each group's items, in the group's order, are
// the one statement of these facts; the name lists below are read from them.
struct TSettingsItem {
  std::string_view Name;
  std::string_view Word;
  std::uint8_t Field;
};
inline constexpr std::array<TSettingsItem, 3> PrecisionSettingsItems = {{
    {"Single", "single", 0},    // 24-bit significand (x87::Precision24)
    {"Double", "double", 2},    // 53-bit (x87::Precision53)
    {"Extended", "extended", 3},  // 64-bit (x87::Precision64)
}};
inline constexpr std::array<TSettingsItem, 4> RoundingSettingsItems = {{
    {"rmNearest", "nearest", 0},
    {"rmDown", "down", 1},
    {"rmUp", "up", 2},
    {"rmTruncate", "truncate", 3},
}};

template <std::size_t N>
constexpr std::array<std::string_view, N> SettingsItemNames(const std::array<TSettingsItem, N>& items) {
  std::array<std::string_view, N> names{};
  for (std::size_t i = 0; i < N; ++i) names[i] = items[i].Name;
  return names;
}
inline constexpr std::array<std::string_view, 3> PrecisionItems = SettingsItemNames(PrecisionSettingsItems);
inline constexpr std::array<std::string_view, 4> RoundingItems = SettingsItemNames(RoundingSettingsItems);

// The name of the item that loads a precision field ("reserved" for the field no item loads),
// or a rounding field (its low two bits).
std::string_view PrecisionItemOfField(std::uint8_t precisionControl);
std::string_view RoundingItemOfField(std::uint8_t roundingControl);

// The item of a command-line word ("single", "down"); raises EArgumentError naming the option
// ("--precision") and the valid words.
int SettingsItemOfWord(TSettingsGroup group, std::string_view word);
// The group's words in item order, e.g. "single, double, extended".
std::string SettingsWordList(TSettingsGroup group);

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
