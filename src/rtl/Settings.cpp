#include "rtl/Settings.h"

#include "rtl/ControlWord.h"

int SettingsItemCount(TSettingsGroup group) {
  return group == TSettingsGroup::Precision ? static_cast<int>(PrecisionItems.size())
                                            : static_cast<int>(RoundingItems.size());
}

std::optional<std::uint8_t> PrecisionControlOfItem(int index) {
  static constexpr std::array<std::uint8_t, 3> PrecisionOfItem = {x87::Precision24, x87::Precision53,
                                                                  x87::Precision64};
  if (index < 0 || index >= static_cast<int>(PrecisionOfItem.size())) return std::nullopt;
  return PrecisionOfItem[index];
}

std::uint8_t RoundingControlOfItem(int index) {
  const bool known = index >= x87::RoundNearest && index <= x87::RoundTruncate;
  return known ? static_cast<std::uint8_t>(index) : x87::RoundNearest;
}

void LoadSettingsItem(TSettingsGroup group, int index) {
  if (group == TSettingsGroup::Precision) {
    if (const auto precision = PrecisionControlOfItem(index)) RTLSetPrecisionMode(*precision);
  } else {
    RTLSetRoundMode(RoundingControlOfItem(index));
  }
}

bool SelectSettingsItem(TSettingsModel& model, TSettingsGroup group, int index) {
  if (!model.Select(group, index)) return false;
  LoadSettingsItem(group, index);
  return true;
}
