#include "load/Isolation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "load/KernelLibrary.h"
#include "load/LoadFixtures.h"
#include "rtl/ControlWord.h"
#include "support/X87Environment.h"
#include "validation/FakeSettingsHost.h"
#include "validation/Validation.h"

using fixture::LoadFixture;

namespace {

int ChildWrites = 0;

// The validation a front end runs in the child for one loaded kernel: into the slot, recorded,
// judged with the settings at start-up and no pauses.
std::function<std::string()> ValidateLoaded(const TLoadedKernel& kernel) {
  return [kernel] {
    switch (kernel.Precision) {
      case TPrecision::Extended: FloorExtendedFunction = reinterpret_cast<TFloorExtendedFunction>(kernel.Address); break;
      case TPrecision::Double: FloorDoubleFunction = reinterpret_cast<TFloorDoubleFunction>(kernel.Address); break;
      case TPrecision::Single: FloorSingleFunction = reinterpret_cast<TFloorSingleFunction>(kernel.Address); break;
    }
    RecordTrials(kernel.Precision);
    fixture::TFakeSettingsHost host(2, 0);
    return VerdictLine(kernel.Label, ValidateFloorKernel(kernel.Precision, host, 0));
  };
}

TIsolatedOutcome ValidateInChild(const std::string& fixtureName, double timeout = 60) {
  TKernelLibraries libraries;
  libraries.Load(LoadFixture(fixtureName));
  return RunIsolated(ValidateLoaded(libraries.Kernels().front()), timeout);
}

}  // namespace

TEST(Isolation, TheWorksAnswerComesBackAndItsChangesStayInTheChild) {
  ChildWrites = 0;
  const TIsolatedOutcome outcome = RunIsolated(
      [] {
        ChildWrites = 42;
        return std::string("line one\tPassed\r\nline two\0with a NUL", 35);
      },
      10);
  EXPECT_EQ(outcome.End, TIsolatedEnd::Finished);
  EXPECT_EQ(outcome.Payload, std::string("line one\tPassed\r\nline two\0with a NUL", 35));
  EXPECT_EQ(ChildWrites, 0);
  EXPECT_FALSE(outcome.ValueTried);  // no recorded kernel was called
}

TEST(Isolation, AnExceptionInTheChildIsRaisedAgainAsTheSameClass) {
  const TIsolatedOutcome outcome = RunIsolated([]() -> std::string { throw EInvalidOp(msg::InvalidOp); }, 10);
  ASSERT_EQ(outcome.End, TIsolatedEnd::Raised);
  EXPECT_EQ(outcome.RaisedClass, "EInvalidOp");
  EXPECT_THROW(
      {
        try {
          RaiseAgain(outcome);
        } catch (const EInvalidOp& e) {
          EXPECT_EQ(e.Message(), msg::InvalidOp);
          throw;
        }
      },
      EInvalidOp);
}

TEST(Isolation, AChildThatExitsWithoutAnAnswerHasCrashed) {
  const TIsolatedOutcome outcome = RunIsolated([]() -> std::string { _exit(3); }, 10);
  EXPECT_EQ(outcome.End, TIsolatedEnd::Crashed);
  EXPECT_EQ(outcome.Cause, "crashed: exited with status 3 without a result");
}

// Unflushed output of the parent must be written once, not once more by the child.
TEST(Isolation, TheParentsBufferedOutputIsNotWrittenTwice) {
  const std::string path = ::testing::TempDir() + "isolation-stdio.txt";
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("parent\n", file);  // still in the buffer
  const TIsolatedOutcome outcome = RunIsolated([] { return std::string("done"); }, 10);
  std::fclose(file);
  EXPECT_EQ(outcome.End, TIsolatedEnd::Finished);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "parent\n");
}

TEST(Isolation, LoadedKernelsAreJudgedInTheChild) {
  struct TRow {
    const char* File;
    const char* Line;
  };
  for (const TRow& row : {TRow{"good.so", "FloorDoubleRoundDown\tPassed"}, TRow{"wrong.so", "FloorDoubleTruncates\tFailed"}}) {
    SCOPED_TRACE(row.File);
    const TIsolatedOutcome outcome = ValidateInChild(row.File);
    ASSERT_EQ(outcome.End, TIsolatedEnd::Finished) << outcome.Cause;
    EXPECT_EQ(outcome.Payload, row.Line);
  }
}

// A crash names its signal and the value the kernel was called with: the crash fixture dies on
// the first negative value of the Double geometric sweep, the illegal one on its first call.
TEST(Isolation, ACrashingKernelIsAResultNamingSignalAndValue) {
  testing_x87::TStartupWordGuard guard;
  RTLSetControlWord(x87::StartupWord);
  const std::uint16_t word = RTLGetControlWord();
  struct TRow {
    const char* File;
    const char* Cause;
    const char* Value;
  };
  for (const TRow& row : {TRow{"crash.so", "crashed: Segmentation fault", "-1e-64"},
                          TRow{"illegal.so", "crashed: Illegal instruction", "1e-40"}}) {
    SCOPED_TRACE(row.File);
    const TIsolatedOutcome outcome = ValidateInChild(row.File);
    EXPECT_EQ(outcome.End, TIsolatedEnd::Crashed);
    EXPECT_EQ(outcome.Cause, row.Cause);
    ASSERT_TRUE(outcome.ValueTried);
    EXPECT_EQ(*outcome.ValueTried, row.Value);
    EXPECT_EQ(DescribeFailure(outcome), std::string(row.Cause) + " (value being tried: " + row.Value + ")");
    // The parent's x87 unit is as it was.
    EXPECT_EQ(RTLGetControlWord(), word);
    EXPECT_EQ(RTLStackDepth(), 0);
  }
}

TEST(Isolation, AHangingKernelIsKilledAtTheTimeLimit) {
  const TIsolatedOutcome outcome = ValidateInChild("hang.so", 0.5);
  EXPECT_EQ(outcome.End, TIsolatedEnd::TimedOut);
  EXPECT_EQ(outcome.Cause, "timed out after 0.5 s");
  ASSERT_TRUE(outcome.ValueTried);
  EXPECT_EQ(*outcome.ValueTried, "1e-64");
}

// An x87 stack overflow is the processor's invalid operation, as for a built-in kernel.
TEST(Isolation, AKernelThatNeverPopsRaisesInvalidOperation) {
  const TIsolatedOutcome outcome = ValidateInChild("leaky.so");
  ASSERT_EQ(outcome.End, TIsolatedEnd::Raised) << outcome.Cause;
  EXPECT_EQ(outcome.RaisedClass, "EInvalidOp");
  EXPECT_EQ(outcome.Payload, msg::InvalidOp);
  EXPECT_EQ(RTLStackDepth(), 0);
}
