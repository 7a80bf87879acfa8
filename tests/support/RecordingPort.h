// SPDX-License-Identifier: MIT
// A command port without a window, for the core tests: it selects through the slots, keeps the
// report lines, and records what a front end would show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "command/Commands.h"
#include "kernels/Kernels.h"
#include "validation/FakeSettingsHost.h"

namespace fixture {

class TRecordingPort : public TCommandPort {
 public:
  int ItemIndex(TSettingsGroup group) const override { return FSettings.ItemIndex(group); }
  int ItemCount(TSettingsGroup group) const override { return FSettings.ItemCount(group); }
  void SetItemIndex(TSettingsGroup group, int index) override { FSettings.SetItemIndex(group, index); }
  void Repaint() override {}
  void Sleep(int) override {}
  void ShowResult(std::int64_t) override {}

  void SelectKernel(TPrecision precision, int index) override {
    SelectFloorFunction(precision, index);
    FSelected[static_cast<int>(precision)] = index;
    Events.push_back("select " + std::string(KernelLabel(precision, index)));
  }
  std::string SelectedLabel(TPrecision precision) const override {
    return std::string(KernelLabel(precision, FSelected[static_cast<int>(precision)]));
  }
  void AppendLine(const std::string& line) override { Lines.push_back(line); }
  void BetweenItems() override { Events.push_back("between"); }
  void ShowVerdict(const TVerdict& verdict) override { Events.push_back(verdict.Passed ? "green" : "red"); }
  void StepStarted(std::string_view step) override { Steps.emplace_back(step); }

  std::vector<std::string> Lines;
  std::vector<std::string> Events;  // selections, verdict colours, items ended
  std::vector<std::string> Steps;

 private:
  TFakeSettingsHost FSettings{StartupPrecisionItem, StartupRoundingItem};
  int FSelected[3] = {0, 0, 0};
};

}  // namespace fixture
