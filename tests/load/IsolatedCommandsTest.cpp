// SPDX-License-Identifier: MIT
// The commands on loaded kernels: judged and timed in a child, the verdict record brought back
// whole, and a crash told to the port after the kernel's Failed line.
#include <gtest/gtest.h>

#include "command/Commands.h"
#include "command/RunnerClient.h"
#include "load/LoadFixtures.h"
#include "support/RecordingPort.h"
#include "support/X87Environment.h"
#include "validation/FakeSettingsHost.h"
#include "validation/SlotFixtures.h"

namespace {

using TPort = fixture::TRecordingPort;

// Records a crash and goes on, as the command-line program does.
class TGoingOnPort : public TPort {
 public:
  // Nothing is thrown here, so the command that met the crash can still return its verdict or
  // score.
  void KernelCrashed(TPrecision, std::string_view label, const EKernelCrashed& crash) override {
    Crashes.push_back(std::string(label) + ": " + crash.Message());
  }
  std::vector<std::string> Crashes;
};

class IsolatedCommands : public testing::Test {
 protected:
  void SetUp() override {
    // All files are loaded first; the single AddLoadedKernels call then puts their kernels into
    // the catalogue, where Select finds them by label.
    for (const char* file : {"good.so", "wrong.so", "crash.so", "hang.so"}) Libraries.Load(fixture::LoadFixture(file));
    AddLoadedKernels(Libraries);
  }
  void TearDown() override {
    // Runs before the members are destroyed, so the catalogue lets go of the loaded kernels while
    // Libraries still exists.
    RemoveAddedFloorKernels();
    // The limit is a global that one test shortens, so it is put back for the tests that follow.
    IsolationTimeoutSeconds = DefaultIsolationTimeout;
  }
  template <typename TPortClass>
  void Select(TPortClass& port, const std::string& label) {
    const auto kernel = FindKernel(label);
    // ASSERT_TRUE returns from this function only, which must therefore be void. After an unknown
    // label the test goes on with the slot as it was, and the failure is on record.
    ASSERT_TRUE(kernel);
    port.SelectKernel(kernel->Precision, kernel->Index);
  }

  testing_x87::TStartupWordGuard Word;
  fixture::TSlotGuard Slots;
  TKernelLibraries Libraries;
};

}  // namespace

TEST_F(IsolatedCommands, TheChildsVerdictComesBackWithItsSteps) {
  TPort port;
  Select(port, "FloorDoubleRoundDown");
  const TVerdict passed = ValidateSelectedKernel(port, TPrecision::Double, 0);
  EXPECT_TRUE(passed.Passed);
  std::vector<std::string> steps;
  for (const TStepRecord& s : passed.Steps) steps.emplace_back(s.Name);
  EXPECT_EQ(steps, (std::vector<std::string>{"geometric sweep", "linear sweep", "control-word check"}));
  EXPECT_TRUE(passed.Crash.empty());

  Select(port, "FloorDoubleTruncates");
  // Truncation and floor agree on 1e-64, where both give 0, but the floor of -1e-64 is -1. The
  // wrong kernel therefore fails in the first of the three steps.
  const TVerdict failed = ValidateSelectedKernel(port, TPrecision::Double, 0);
  EXPECT_FALSE(failed.Passed);
  EXPECT_EQ(failed.FailedStep, "geometric sweep");
  ASSERT_TRUE(failed.FailingValue);
  EXPECT_LT(*failed.FailingValue, 0.0L) << "the negated first value: truncation gives 0 for -1e-64";
  EXPECT_EQ(port.Lines, (std::vector<std::string>{"FloorDoubleRoundDown\tPassed", "FloorDoubleTruncates\tFailed"}));
}

TEST_F(IsolatedCommands, ACrashIsAFailedLineThenTheDefaultPortEndsTheCommand) {
  TPort port;
  Select(port, "FloorDoubleCrashesBelowZero");
  try {
    ValidateSelectedKernel(port, TPrecision::Double, 0);
    ADD_FAILURE() << "the command went on";
  } catch (const EKernelCrashed& crash) {
    EXPECT_EQ(crash.Message(), "crashed: Segmentation fault (value being tried: -1e-64)");
  }
  // Read after the exception: the Failed line must have reached the port before the crash ended
  // the command.
  EXPECT_EQ(port.Lines, std::vector<std::string>{"FloorDoubleCrashesBelowZero\tFailed"});
}

TEST_F(IsolatedCommands, APortThatGoesOnGetsTheCrashAndTheNextKernelRuns) {
  // Keeps the wait for the hanging kernel short; the same number appears in the time-out message
  // below.
  IsolationTimeoutSeconds = 0.5;
  TGoingOnPort port;
  Select(port, "FloorDoubleCrashesBelowZero");
  const TVerdict verdict = ValidateSelectedKernel(port, TPrecision::Double, 0);
  EXPECT_FALSE(verdict.Passed);
  // The verdict keeps the cause and the value tried apart, while the crash message given to the
  // port joins them.
  EXPECT_EQ(verdict.Crash, "crashed: Segmentation fault");
  EXPECT_EQ(verdict.ValueTried, "-1e-64");
  Select(port, "FloorDoubleHangs");
  const TBenchmarkResult result = BenchmarkSelectedKernel(port, TPrecision::Double);
  // A benchmark that timed out has no measurement, so its score is 0 and the port's Failed line
  // tells the outcome.
  EXPECT_EQ(result.Score, 0.0);
  EXPECT_EQ(port.Lines, (std::vector<std::string>{"FloorDoubleCrashesBelowZero\tFailed", "FloorDoubleHangs\tFailed"}));
  EXPECT_EQ(port.Crashes, (std::vector<std::string>{
                              "FloorDoubleCrashesBelowZero: crashed: Segmentation fault (value being tried: -1e-64)",
                              "FloorDoubleHangs: timed out after 0.5 s"}));
}

// Only a loaded kernel in the slot sends a command to a child; a built-in one runs in the program.
TEST_F(IsolatedCommands, BuiltInKernelsRunInTheProgram) {
  TPort port;
  // The answer follows what the slot holds now. Loading kernels in SetUp does not change it;
  // selecting a loaded one does, and selecting a built-in one turns it back.
  EXPECT_FALSE(SlotHoldsLoadedKernel(TPrecision::Double));
  Select(port, "FloorDoubleRoundDown");
  EXPECT_TRUE(SlotHoldsLoadedKernel(TPrecision::Double));
  Select(port, "FloorDoubleZRW");
  EXPECT_FALSE(SlotHoldsLoadedKernel(TPrecision::Double));
}
