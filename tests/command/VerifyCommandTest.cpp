// SPDX-License-Identifier: MIT
// Verify as a command through an observer without a front end: what it tells and in which
// order, the record it returns, and a cancel.
#include <gtest/gtest.h>
#include <sched.h>

#include <string>
#include <thread>
#include <vector>

#include "command/VerifyCommand.h"
#include "kernels/Kernels.h"
#include "support/CpuAffinity.h"
#include "support/PlantedKernels.h"
#include "support/X87Environment.h"

namespace {

class TRecordingVerifyObserver final : public TVerifyObserver {
 public:
  void ItemStarted(TPrecision, std::string_view label) override { Add("item " + std::string(label)); }
  void StepStarted(std::string_view step) override {
    if (step.find("% of all") == std::string_view::npos) Add("step " + std::string(step));
  }
  void Verified(const TVerifiedKernel& kernel) override { Add("verified " + kernel.Label); }
  void AppendLine(const std::string& line) override { Add("line " + line.substr(0, line.find(':'))); }
  std::vector<std::string> Events;

 private:
  void Add(std::string event) {
    if (Events.empty() || Events.back() != event) Events.push_back(std::move(event));
  }
};

std::int64_t Truncates(double x) { return planted::Truncating<double>(x); }

class VerifyCommand : public testing_x87::TX87StateChecked {
 protected:
  VerifyCommand() {
    const int index = AddFloorKernel("FloorDoubleTruncating", Truncates, false);
    Request.Kernels = {{TPrecision::Double, 2, "FloorDoubleZRW"}, {TPrecision::Double, index, "FloorDoubleTruncating"}};
    Request.Settings = {{x87::Precision64, x87::RoundNearest}, {x87::Precision53, x87::RoundDown}};
    Request.Samples = 1000;
  }
  ~VerifyCommand() override { RemoveAddedFloorKernels(); }
  testing_x87::TStartupWordGuard Word;
  TVerifyRequest Request;
  TRecordingVerifyObserver Observer;
};

TEST_F(VerifyCommand, EachKernelIsToldItsSettingsThenItsResultThenItsLine) {
  const TVerifyRecord record = RunVerifyCommand(Request, Observer);
  const std::vector<std::string> events = {
      "item FloorDoubleZRW",        "step precision Extended, rounding rmNearest",
      "item FloorDoubleZRW",        "step precision Double, rounding rmDown",
      "verified FloorDoubleZRW",    "line FloorDoubleZRW\tPassed",
      "item FloorDoubleTruncating", "step precision Extended, rounding rmNearest",
      "item FloorDoubleTruncating", "step precision Double, rounding rmDown",
      "verified FloorDoubleTruncating", "line FloorDoubleTruncating\tFailed",
      // Then each failing setting's simplest failing value: a truncation is first wrong at -1/2.
      "line FloorDoubleTruncating\tsimplest failing value -0.5 (0xBFE0000000000000) under precision Extended, rounding "
      "rmNearest",
      "line FloorDoubleTruncating\tsimplest failing value -0.5 (0xBFE0000000000000) under precision Double, rounding "
      "rmDown"};
  EXPECT_EQ(Observer.Events, events);
  ASSERT_EQ(record.Kernels.size(), 2u);
  EXPECT_FALSE(record.Kernels[0].Failed());
  EXPECT_TRUE(record.Kernels[1].Failed());
  EXPECT_TRUE(record.AnyFailed());
  EXPECT_FALSE(record.Cancelled);
  EXPECT_EQ(record.Kernels[1].Result.Settings.size(), 2u);
  EXPECT_EQ(record.Kernels[1].Line, verify::ResultLine(record.Kernels[1].Result));
}

// The record says how many workers ran, never the 0 that asked for the default; by default one
// per CPU the process may run on (as taskset leaves it), for the window as for the command line.
TEST_F(VerifyCommand, TheRecordHoldsTheNumberOfWorkersUsed) {
  Request.Kernels.resize(1);
  const testing_cpu::TAffinityGuard affinity;
  ASSERT_TRUE(affinity.Held());
  EXPECT_EQ(RunVerifyCommand(Request, Observer).Request.Threads, static_cast<unsigned>(CPU_COUNT(&affinity.Saved())));
  ASSERT_TRUE(affinity.PinToFirst());
  const unsigned pinned = RunVerifyCommand(Request, Observer).Request.Threads;
  affinity.Restore();
  EXPECT_EQ(pinned, 1u);
  Request.Threads = 3;
  EXPECT_EQ(RunVerifyCommand(Request, Observer).Request.Threads, 3u);
}

// A cancel stops the kernel under way, which is told as Incomplete, and nothing after it runs.
TEST_F(VerifyCommand, ACancelStopsAtTheKernelUnderWay) {
  Observer.CancelRequested = true;
  const TVerifyRecord record = RunVerifyCommand(Request, Observer);
  EXPECT_TRUE(record.Cancelled);
  ASSERT_EQ(record.Kernels.size(), 1u);
  EXPECT_EQ(record.Kernels[0].Line, "FloorDoubleZRW\tIncomplete");
  EXPECT_EQ(Observer.Events.back(), "line FloorDoubleZRW\tIncomplete");
}

TEST_F(VerifyCommand, ARequestThatMakesNoSenseIsAnErrorBeforeAnyKernelRuns) {
  Request.Range = std::pair{2.0, 1.0};
  EXPECT_THROW(RunVerifyCommand(Request, Observer), Exception);
  EXPECT_TRUE(Observer.Events.empty());
}

}  // namespace

namespace {

// --precision and --rounding as the request describes them: the settings run are those of the
// precision and rounding named, and the record's request says so.
struct TSettingsFilterCase {
  std::optional<std::uint8_t> Precision, Rounding;
  std::size_t Settings;
};

class VerifySettingsFilter : public VerifyCommand, public testing::WithParamInterface<TSettingsFilterCase> {};

TEST_P(VerifySettingsFilter, OnlyTheSettingsNamedRun) {
  const TSettingsFilterCase c = GetParam();
  Request.Kernels.resize(1);
  Request.Settings = verify::AllSettings();
  Request.OnlyPrecisionControl = c.Precision;
  Request.OnlyRoundingControl = c.Rounding;
  const TVerifyRecord record = RunVerifyCommand(Request, Observer);
  ASSERT_EQ(record.Request.Settings.size(), c.Settings);
  for (const verify::TSetting& s : record.Request.Settings) {
    EXPECT_EQ(s.PrecisionControl, c.Precision.value_or(s.PrecisionControl));
    EXPECT_EQ(s.RoundingControl, c.Rounding.value_or(s.RoundingControl));
  }
  ASSERT_EQ(record.Kernels.size(), 1u);
  EXPECT_EQ(record.Kernels[0].Result.Settings.size(), c.Settings);
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifySettingsFilter,
                         testing::Values(TSettingsFilterCase{std::nullopt, std::nullopt, 12},
                                         TSettingsFilterCase{x87::Precision53, std::nullopt, 4},
                                         TSettingsFilterCase{std::nullopt, x87::RoundDown, 3},
                                         TSettingsFilterCase{x87::Precision53, x87::RoundDown, 1}));

}  // namespace
