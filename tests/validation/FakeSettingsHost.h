// SPDX-License-Identifier: MIT
// A stand-in for the window's two settings groups: the settings model and its fields, as the
// window's handlers load them, and a record of what the check asked of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtl/ControlWord.h"
#include "rtl/Settings.h"
#include "validation/ControlWordCheck.h"

namespace fixture {

class TFakeSettingsHost : public TControlWordCheckHost {
 public:
  TFakeSettingsHost(int precision, int rounding) : FModel(precision, rounding) {
    RunHandler(TSettingsGroup::Precision);
    RunHandler(TSettingsGroup::Rounding);
    HandlerRuns.clear();
  }

  int ItemIndex(TSettingsGroup group) const override { return FModel.ItemIndex(group); }
  int ItemCount(TSettingsGroup group) const override { return SettingsItemCount(group); }
  void SetItemIndex(TSettingsGroup group, int index) override {
    if (FModel.Select(group, index)) RunHandler(group);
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
  void RunHandler(TSettingsGroup group) {
    const int index = FModel.ItemIndex(group);
    LoadSettingsItem(group, index);
    HandlerRuns.push_back((group == TSettingsGroup::Precision ? "P" : "R") + std::to_string(index));
  }
  TSettingsModel FModel;
};

}  // namespace fixture
