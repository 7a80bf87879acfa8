// A stand-in for the window's two settings groups: selecting an item runs the same mapping as
// the window's handlers (precision items 0/1/2 load 0/2/3, rounding items 0..3 load 0..3), and
// the host records what the check asked of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtl/ControlWord.h"
#include "validation/ControlWordCheck.h"

namespace fixture {

class TFakeSettingsHost : public TControlWordCheckHost {
 public:
  TFakeSettingsHost(int precision, int rounding) : FIndex{precision, rounding} {
    RunHandler(TSettingsGroup::Precision);
    RunHandler(TSettingsGroup::Rounding);
    HandlerRuns.clear();
  }

  int ItemIndex(TSettingsGroup group) const override { return FIndex[Slot(group)]; }
  int ItemCount(TSettingsGroup group) const override { return group == TSettingsGroup::Precision ? 3 : 4; }
  void SetItemIndex(TSettingsGroup group, int index) override {
    if (FIndex[Slot(group)] == index) return;
    FIndex[Slot(group)] = index;
    RunHandler(group);
  }
  void Repaint() override { ++Repaints; }
  void Sleep(int milliseconds) override { Pauses.push_back(milliseconds); }
  void ShowResult(std::int64_t result) override { Shown.push_back(result); }

  // "P2" for the precision handler run on item 2, "R0" for the rounding handler on item 0.
  std::vector<std::string> HandlerRuns;
  int Repaints = 0;
  std::vector<int> Pauses;
  std::vector<std::int64_t> Shown;

 private:
  static int Slot(TSettingsGroup group) { return group == TSettingsGroup::Precision ? 0 : 1; }
  void RunHandler(TSettingsGroup group) {
    const int index = FIndex[Slot(group)];
    if (group == TSettingsGroup::Precision) {
      const std::uint8_t precisionControl[] = {x87::Precision24, x87::Precision53, x87::Precision64};
      RTLSetPrecisionMode(precisionControl[index]);
      HandlerRuns.push_back("P" + std::to_string(index));
    } else {
      RTLSetRoundMode(static_cast<std::uint8_t>(index));
      HandlerRuns.push_back("R" + std::to_string(index));
    }
  }
  int FIndex[2];
};

}  // namespace fixture
