// The one-kernel and all-kernel commands through a port without a window: what they select,
// the lines they produce, and that the all-kernel loops follow the catalogue's count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/Commands.h"
#include "kernels/Kernels.h"
#include "support/X87Environment.h"
#include "validation/FakeSettingsHost.h"
#include "support/PlantedKernels.h"
#include "support/RecordingPort.h"
#include "validation/SlotFixtures.h"

namespace {

class Commands : public testing::Test {
 protected:
  ~Commands() override { RemoveAddedFloorKernels(); }
  testing_x87::TStartupWordGuard Word;
  fixture::TSlotGuard Slots;
  fixture::TRecordingPort Port;
};

TEST_F(Commands, ValidateSelectedShowsTheVerdictThenItsLine) {
  FloorDoubleFunction = planted::Truncating<double>;
  const TVerdict verdict = ValidateSelectedKernel(Port, TPrecision::Double, 0);
  EXPECT_FALSE(verdict.Passed);
  EXPECT_EQ(Port.Lines, std::vector<std::string>{"FloorDoubleQVM1\tFailed"});
  EXPECT_EQ(Port.Events, std::vector<std::string>{"red"});
  EXPECT_EQ(Port.Steps, std::vector<std::string>{"geometric sweep"});
}

std::int64_t Truncates(float x) { return planted::Truncating<float>(x); }

// An added kernel is judged after the built-in ones of its precision, before the next precision.
TEST_F(Commands, ValidateAllJudgesEveryCatalogueKernelInOrder) {
  AddFloorKernel("FloorSingleTruncating", Truncates, false);
  ValidateAllKernels(Port, 0);
  const std::vector<std::string> lines = {
      "FloorExtendedQVM1\tPassed", "FloorExtendedQVMPas1\tPassed", "FloorExtendedZRW\tPassed",
      "FloorDoubleQVM1\tPassed",   "FloorDoubleQVMPas1\tPassed",   "FloorDoubleZRW\tPassed",
      "FloorSingleQVM1\tPassed",   "FloorSingleQVMPas1\tPassed",   "FloorSingleZRW\tPassed",
      "FloorSingleTruncating\tFailed"};
  EXPECT_EQ(Port.Lines, lines);
  std::vector<std::string> events;
  for (TPrecision precision : AllPrecisions)
    for (int index = 0; index < KernelCount(precision); ++index) {
      events.push_back("select " + std::string(KernelLabel(precision, index)));
      events.push_back("between");
    }
  EXPECT_EQ(Port.Events, events) << "no verdict colour in Validate All";
  EXPECT_EQ(FloorSingleFunction, Truncates) << "the slots stay on the last kernels";
}

}  // namespace
