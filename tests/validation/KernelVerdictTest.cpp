// SPDX-License-Identifier: MIT
// A kernel's verdict: three steps, stopped at the first that fails, and its report line.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "kernels/Kernels.h"
#include "rtl/ControlWord.h"
#include "rtl/Exceptions.h"
#include "support/X87Environment.h"
#include "validation/FakeSettingsHost.h"
#include "support/PlantedKernels.h"
#include "validation/SlotFixtures.h"
#include "validation/Validation.h"

using fixture::Log;
using fixture::TFakeSettingsHost;

namespace {

constexpr int TestPause = 3;

// The word the settings load, as the unit reports it.
std::uint16_t SettingsWordOf(std::uint8_t precision, std::uint8_t rounding) {
  return testing_x87::SettingsWord(precision, rounding);
}

// Floors correctly but flips the rounding field under precision "Single".
std::int64_t FloorsButChangesTheWordUnderSingle(float x) {
  const std::int64_t floor = FloorSingleQVM1(x);
  std::uint16_t word;
  asm volatile("fnstcw %0" : "=m"(word));
  if ((word & x87::PrecisionField) == 0) {
    word ^= x87::RoundField;
    asm volatile("fldcw %0" : : "m"(word));
  }
  return floor;
}

class KernelVerdict : public testing::Test {
 protected:
  testing_x87::TStartupWordGuard Word;
  fixture::TSlotGuard Slots;
  TFakeSettingsHost Host{2, 0};
};

// A failed sweep skips the rest: no pause, no group moves.
TEST_F(KernelVerdict, AFailedSweepEndsTheValidationAtOnce) {
  const struct {
    TPrecision Precision;
    void (*Install)();
  } cases[] = {
      {TPrecision::Extended, [] { fixture::InstallRecording<long double>(planted::Truncating<long double>); }},
      {TPrecision::Double, [] { fixture::InstallRecording<double>(planted::Truncating<double>); }},
      {TPrecision::Single, [] { fixture::InstallRecording<float>(planted::Truncating<float>); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Precision));
    c.Install();
    EXPECT_FALSE(ValidateFloorKernel(c.Precision, Host, TestPause));
    EXPECT_EQ(Log.Calls, 2) << "the geometric sweep's first pass, through the precision's slot";
    EXPECT_TRUE(Host.Pauses.empty());
    EXPECT_TRUE(Host.HandlerRuns.empty());
  }
}

TEST_F(KernelVerdict, AKernelPassesAllThreeSteps) {
  SelectFloorFunction(TPrecision::Single, 2);
  EXPECT_TRUE(ValidateFloorKernel(TPrecision::Single, Host, TestPause));
  EXPECT_EQ(Host.Pauses.size(), 12u);
}

TEST_F(KernelVerdict, TheControlWordCheckRunsAfterBothSweepsPass) {
  fixture::InstallRecording<float>(FloorsButChangesTheWordUnderSingle);
  EXPECT_FALSE(ValidateFloorKernel(TPrecision::Single, Host, TestPause));
  EXPECT_EQ(Log.Calls, 2 * (1128339 + 200000) + 1) << "both sweeps, then one call of the check";
  EXPECT_EQ(Host.Pauses.size(), 1u);
}

// ---- The verdict record: which step failed, and what it saw ----

// Floors correctly and masks the zero-divide exception on every call: a change of the word that
// the control-word check cannot see, since the word it compares already carries the mask.
std::int64_t MasksZeroDivideOnEveryCall(double x) {
  std::uint16_t word;
  asm volatile("fnstcw %0" : "=m"(word));
  word |= x87::MaskZeroDivide;
  asm volatile("fldcw %0" : : "m"(word));
  return FloorDoubleQVM1(x);
}

TEST_F(KernelVerdict, ARecordNamesEveryStepThatRanAndNoFailure) {
  const TVerdict verdict = ValidateKernel(TPrecision::Single, Host, TestPause);
  EXPECT_TRUE(verdict.Passed);
  EXPECT_EQ(verdict.FailedStep, "");
  ASSERT_EQ(verdict.Steps.size(), 3u);
  EXPECT_EQ(verdict.Steps[0].Name, step::Geometric);
  EXPECT_EQ(verdict.Steps[1].Name, step::Linear);
  EXPECT_EQ(verdict.Steps[2].Name, step::ControlWord);
  for (const auto& record : verdict.Steps) {
    EXPECT_TRUE(record.Passed) << record.Name;
    EXPECT_GT(record.Seconds, 0.0) << record.Name;
  }
}

TEST_F(KernelVerdict, ADisagreementNamesItsSweepAndTheArgument) {
  fixture::InstallRecording<double>(planted::Truncating<double>);
  const TVerdict verdict = ValidateKernel(TPrecision::Double, Host, TestPause);
  EXPECT_FALSE(verdict.Passed);
  EXPECT_EQ(verdict.FailedStep, step::Geometric);
  ASSERT_EQ(verdict.Steps.size(), 1u);
  EXPECT_FALSE(verdict.Steps[0].Passed);
  ASSERT_TRUE(verdict.FailingValue);
  EXPECT_EQ(*verdict.FailingValue, -static_cast<long double>(std::bit_cast<double>(std::uint64_t{0x32A50FFD44F4A73D})))
      << "-x of the first pass: truncation gives 0 where the floor is -1";
}

TEST_F(KernelVerdict, AChangedControlWordNamesTheCheckAndTheWordsItSaw) {
  fixture::InstallRecording<float>(FloorsButChangesTheWordUnderSingle);
  const TVerdict verdict = ValidateKernel(TPrecision::Single, Host, TestPause);
  EXPECT_EQ(verdict.FailedStep, step::ControlWord);
  ASSERT_TRUE(verdict.Combination);
  EXPECT_EQ(verdict.Combination->PrecisionItem, 0);
  EXPECT_EQ(verdict.Combination->RoundingItem, 0);
  EXPECT_EQ(verdict.WordExpected, SettingsWordOf(x87::Precision24, x87::RoundNearest));
  EXPECT_EQ(verdict.WordSeen, SettingsWordOf(x87::Precision24, x87::RoundTruncate));
}

// A mask set by the kernel during the sweeps used to stay in force and pass: now the word after
// each sweep must be the one before them, and the user's word is loaded again.
TEST_F(KernelVerdict, AKernelThatChangesAMaskDuringTheSweepsFailsAndTheWordComesBack) {
  const std::uint16_t userWord = RTLGetControlWord();
  ASSERT_EQ(userWord, 0x1372);
  fixture::InstallRecording<double>(MasksZeroDivideOnEveryCall);
  const TVerdict verdict = ValidateKernel(TPrecision::Double, Host, TestPause);
  EXPECT_FALSE(verdict.Passed);
  EXPECT_EQ(verdict.FailedStep, step::SweepWord);
  EXPECT_EQ(verdict.WordExpected, userWord);
  EXPECT_EQ(verdict.WordSeen, 0x1376);
  EXPECT_EQ(verdict.Steps.size(), 1u) << "found after the first sweep";
  EXPECT_TRUE(Host.Pauses.empty()) << "the check never ran";
  EXPECT_EQ(RTLGetControlWord(), userWord);
  EXPECT_EQ(RTLDefaultControlWord, userWord) << "a fault's reset must not bring the mask back";
}

// Under precision "Single" the Extended and Double linear sweeps stop at 2^23: that judges
// nothing, so there is no verdict but an error saying why. Rounding up, x still advances.
TEST_F(KernelVerdict, ALinearSweepThatStopsAdvancingIsAnErrorNotAVerdict) {
  TFakeSettingsHost single(0, 0);
  try {
    (void)ValidateKernel(TPrecision::Double, single, TestPause);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "The linear sweep cannot advance past 8388608 under precision Single; validate at Double or Extended");
  }
  EXPECT_TRUE(single.Pauses.empty());

  TFakeSettingsHost singleUp(0, 2);
  EXPECT_TRUE(ValidateKernel(TPrecision::Double, singleUp, TestPause).Passed);
}

TEST(VerdictLine, IsTheLabelATabAndTheResult) {
  EXPECT_EQ(VerdictLine("FloorExtendedQVM1", true), "FloorExtendedQVM1\tPassed");
  EXPECT_EQ(VerdictLine("FloorSingleZRW", false), "FloorSingleZRW\tFailed");
}

}  // namespace
