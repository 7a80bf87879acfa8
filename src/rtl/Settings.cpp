// SPDX-License-Identifier: MIT
#include "rtl/Settings.h"

#include <span>

#include "rtl/ControlWord.h"
#include "rtl/Exceptions.h"

// Reads both settings groups from the item tables in the header and carries a selection through to
// the x87 control word. Indices, fields and command-line words are translated by scanning or
// indexing those tables, and a selection passes through the model before its field is loaded. The
// assertions tie the tables' literal fields to the x87 constants, so a mismatch in a checked item
// stops the build.
static_assert(PrecisionSettingsItems[0].Field == x87::Precision24 && PrecisionSettingsItems[1].Field == x87::Precision53 &&
              PrecisionSettingsItems[2].Field == x87::Precision64);
static_assert(RoundingSettingsItems[0].Field == x87::RoundNearest && RoundingSettingsItems[3].Field == x87::RoundTruncate);

namespace {

template <typename F>
decltype(auto) WithItems(TSettingsGroup group, F&& f) {
  // The arrays differ in length and so in type; as spans both branches call f with one type.
  return group == TSettingsGroup::Precision ? f(std::span<const TSettingsItem>(PrecisionSettingsItems))
                                            : f(std::span<const TSettingsItem>(RoundingSettingsItems));
}

}  // namespace

int SettingsItemCount(TSettingsGroup group) {
  return WithItems(group, [](auto items) { return static_cast<int>(items.size()); });
}

std::optional<std::uint8_t> PrecisionControlOfItem(int index) {
  if (index < 0 || index >= static_cast<int>(PrecisionSettingsItems.size())) return std::nullopt;
  return PrecisionSettingsItems[index].Field;
}

std::uint8_t RoundingControlOfItem(int index) {
  if (index < 0 || index >= static_cast<int>(RoundingSettingsItems.size())) return x87::RoundNearest;
  return RoundingSettingsItems[index].Field;
}

// Compares the whole value without a mask, so 1 and anything above 3 give "reserved".
std::string_view PrecisionItemOfField(std::uint8_t precisionControl) {
  for (const TSettingsItem& item : PrecisionSettingsItems)
    if (item.Field == precisionControl) return item.Name;
  return "reserved";
}

std::string_view RoundingItemOfField(std::uint8_t roundingControl) {
  for (const TSettingsItem& item : RoundingSettingsItems)
    if (item.Field == (roundingControl & 3)) return item.Name;
  // Not reached while the table holds all of 0 to 3: the mask turns 7, say, into 3, "rmTruncate".
  return RoundingSettingsItems[0].Name;
}

std::string SettingsWordList(TSettingsGroup group) {
  return WithItems(group, [](auto items) {
    std::string list;
    for (const TSettingsItem& item : items) list += (list.empty() ? "" : ", ") + std::string(item.Word);
    return list;
  });
}

int SettingsItemOfWord(TSettingsGroup group, std::string_view word) {
  // The match is exact, so "Single" or an empty word gives -1 and ends in the exception.
  const int item = WithItems(group, [&](auto items) {
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].Word == word) return static_cast<int>(i);
    return -1;
  });
  if (item >= 0) return item;
  const char* option = group == TSettingsGroup::Precision ? "--precision" : "--rounding";
  throw EArgumentError("Invalid value '" + std::string(word) + "' for " + option +
                       "; valid values: " + SettingsWordList(group));
}

void LoadSettingsItem(TSettingsGroup group, int index) {
  if (group == TSettingsGroup::Precision) {
    // An index outside the items leaves the control word alone here, while the rounding branch
    // loads nearest for one.
    if (const auto precision = PrecisionControlOfItem(index)) RTLSetPrecisionMode(*precision);
  } else {
    RTLSetRoundMode(RoundingControlOfItem(index));
  }
}

bool SelectSettingsItem(TSettingsModel& model, TSettingsGroup group, int index) {
  // The model stores the index without a range check, so true means the selection changed, not
  // that a field was loaded.
  if (!model.Select(group, index)) return false;
  LoadSettingsItem(group, index);
  return true;
}
