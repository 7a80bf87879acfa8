// A kernel's verdict: three steps, stopped at the first that fails, and its report line.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kernels/Kernels.h"
#include "rtl/ControlWord.h"
#include "support/X87Environment.h"
#include "validation/FakeSettingsHost.h"
#include "validation/SlotFixtures.h"
#include "validation/Validation.h"

using fixture::Log;
using fixture::TFakeSettingsHost;

namespace {

constexpr int TestPause = 3;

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
      {TPrecision::Extended, [] { fixture::InstallRecording<long double>(fixture::Truncating<long double>); }},
      {TPrecision::Double, [] { fixture::InstallRecording<double>(fixture::Truncating<double>); }},
      {TPrecision::Single, [] { fixture::InstallRecording<float>(fixture::Truncating<float>); }},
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

TEST(VerdictLine, IsTheLabelATabAndTheResult) {
  EXPECT_EQ(VerdictLine("FloorExtendedQVM1", true), "FloorExtendedQVM1\tPassed");
  EXPECT_EQ(VerdictLine("FloorSingleZRW", false), "FloorSingleZRW\tFailed");
}

}  // namespace
