// SPDX-License-Identifier: MIT
// The cost map as a command: its progress and its warnings through the observer, a cancel
// through the observer's flag, and a record that keeps nothing of the observer.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "command/BenchCommand.h"
#include "command/CostMapCommand.h"
#include "support/X87Environment.h"
#include "timing/CpuSurvey.h"

namespace {

class TRecordingMapObserver final : public TCommandObserver {
 public:
  void Progressed(std::size_t done, std::size_t total) override { Progress.emplace_back(done, total); }
  void Warning(const std::string& text) override { Warnings.push_back(text); }
  void AppendLine(const std::string&) override {}
  std::vector<std::pair<std::size_t, std::size_t>> Progress;
  std::vector<std::string> Warnings;
};

TCostMapRequest SmallRequest() {
  TCostMapRequest request;
  request.Kernels = SelectBenchKernels({"FloorExtendedZRW", "FloorDoubleZRW", "FloorDoubleQVM1"});
  request.Settings.Values = 4;
  request.Settings.Calls = 16;
  request.Settings.Samples = 1;
  return request;
}

TEST(CostMapCommand, TellsTheKernelsDoneBeforeEachWidthAndReturnsEveryKernelsCells) {
  testing_x87::TStartupWordGuard word;
  TCostMapRequest request = SmallRequest();
  request.MustPin = false;
  TRecordingMapObserver observer;
  const TCostMapRecord record = RunCostMapCommand(request, observer);
  // Extended first, then the two Double kernels together: done of total kernels.
  const std::vector<std::pair<std::size_t, std::size_t>> progress = {{0, 3}, {1, 3}};
  EXPECT_EQ(observer.Progress, progress);
  ASSERT_EQ(record.Map.Kernels.size(), 3u);
  for (const TMapKernel& k : record.Map.Kernels) {
    EXPECT_FALSE(k.Cells.empty()) << k.Kernel.Label;
    EXPECT_EQ(k.Cycles.size(), k.Cells.size()) << k.Kernel.Label;
  }
  // The record outlives the observer: nothing of it is left in the map's settings.
  EXPECT_FALSE(record.Map.Settings.Progress);
  EXPECT_EQ(record.Map.Settings.Cancel, nullptr);
  EXPECT_TRUE(observer.Warnings.empty());  // the window's placement says nothing
}

TEST(CostMapCommand, ACancelBeforeTheFirstCellTimesNothing) {
  testing_x87::TStartupWordGuard word;
  TCostMapRequest request = SmallRequest();
  request.MustPin = false;
  TRecordingMapObserver observer;
  observer.CancelRequested = true;
  const TCostMapRecord record = RunCostMapCommand(request, observer);
  ASSERT_EQ(record.Map.Kernels.size(), 3u);
  for (const TMapKernel& k : record.Map.Kernels) EXPECT_TRUE(k.Cycles.empty()) << k.Kernel.Label;
}

TEST(CostMapCommand, AFixedCpuIsWhereTheMapRunsAndItsWarningsAreToldAsInTheRecord) {
  testing_x87::TStartupWordGuard word;
  const std::vector<int> mask = AllowedCpus();
  ASSERT_FALSE(mask.empty());
  TCostMapRequest request = SmallRequest();
  request.Cpu = mask.back();
  TRecordingMapObserver observer;
  const TCostMapRecord record = RunCostMapCommand(request, observer);
  AllowCpus(mask);  // the CLI's placement leaves the thread where it put it
  EXPECT_EQ(record.Cpu, mask.back());
  EXPECT_EQ(observer.Warnings, record.Warnings);
}

}  // namespace
