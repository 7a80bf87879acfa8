// SPDX-License-Identifier: MIT
// The trace command: each built-in kernel single-stepped from its entry to its return, judged
// against the exact floor; a wrong and a spinning loaded kernel through the runner; the raw
// trace as data between processes.
#include <gtest/gtest.h>

#include <signal.h>

#include "command/Records.h"
#include "command/RunnerClient.h"
#include "command/TraceCommand.h"
#include "kernels/PrecisionTraits.h"
#include "load/LoadFixtures.h"
#include "support/PlantedKernels.h"
#include "support/X87Environment.h"

namespace {

class TLines : public TTraceObserver {
 public:
  void AppendLine(const std::string& line) override { Lines.push_back(line); }
  std::vector<std::string> Lines;
};

TTraceRequest RequestFor(const std::string& label, const std::string& value, verify::TSetting setting,
                         std::uint64_t maxSteps = trace::DefaultMaxSteps) {
  const auto kernel = FindKernel(label);
  EXPECT_TRUE(kernel) << label;
  return {{kernel->Precision, kernel->Index, label}, value, SettingControlWord(setting), maxSteps, std::nullopt};
}

const verify::TSetting Nearest64{3, 0}, Down24{0, 1}, Up53{2, 2};

struct TValueRow {
  const char* Name;
  const char* Value;
  std::int64_t Floor;
};
const TValueRow ValueRows[] = {
    {"negative half must give -1", "-0.5", -1},
    {"negative zero must give 0", "-0", 0},
    {"positive fraction", "2.5", 2},
    {"negative fraction", "-2.5", -3},
    {"whole negative", "-7", -7},
};

// Every step is an instruction of the kernel or of what it calls, the trace starts at the entry
// and ends with the return, and the verdict is the exact floor's.
TEST(TraceCommand, EveryBuiltInKernelIsFollowedFromItsEntryToItsReturnUnderEverySetting) {
  testing_x87::TStartupWordGuard word;
  for (TPrecision precision : AllPrecisions) {
    for (int index = 0; index < KernelsPerPrecision; ++index) {
      const std::string label(KernelLabel(precision, index));
      for (verify::TSetting setting : {Nearest64, Down24, Up53}) {
        for (const TValueRow& row : ValueRows) {
          SCOPED_TRACE(label + " " + row.Name + " " + verify::SettingInWords(setting));
          TLines lines;
          const TTraceRecord r = RunTraceCommand(RequestFor(label, row.Value, setting), lines);
          ASSERT_EQ(r.End, trace::TTraceEnd::Returned);
          ASSERT_TRUE(r.Result);
          EXPECT_EQ(*r.Result, row.Floor);
          EXPECT_EQ(r.Reference.Floor, row.Floor);
          EXPECT_TRUE(r.Passed) << r.Why;
          ASSERT_GE(r.Steps.size(), 3u);
          EXPECT_EQ(r.Steps.front().Offset, 0);
          EXPECT_EQ(r.Steps.back().Mnemonic.substr(0, 3), "ret");
          // The word the kernel ran under, and the caller's word back at its end.
          EXPECT_EQ(r.Steps.back().ControlWord & 0x0F3F, SettingControlWord(setting) & 0x0F3F);
          EXPECT_EQ(lines.Lines, r.Lines);
          EXPECT_EQ(lines.Lines.back(), label + "\tPassed");
        }
      }
    }
  }
}

// QVMPas1 calls RTLTrunc: the trace goes into it and back, and its fldcw of toward-zero shows.
TEST(TraceCommand, ACallIsFollowedAndTheWordItLoadsShowsWithItsFields) {
  testing_x87::TStartupWordGuard word;
  TLines lines;
  const TTraceRecord r = RunTraceCommand(RequestFor("FloorExtendedQVMPas1", "-2.5", Nearest64), lines);
  bool called = false, inside = false, towardZero = false;
  for (std::size_t k = 0; k + 1 < r.Steps.size(); ++k) {
    const TTraceStep& s = r.Steps[k];
    if (s.Mnemonic.starts_with("call")) {
      called = true;
      // The next step is the callee's first, not the instruction after the call.
      inside = r.Steps[k + 1].Offset != s.Offset + static_cast<std::int64_t>((s.Bytes.size() + 1) / 3);
    }
    towardZero = towardZero || (s.ControlChanged && s.ControlText.find("RC toward zero") != std::string::npos);
  }
  EXPECT_TRUE(called);
  EXPECT_TRUE(inside);
  EXPECT_TRUE(towardZero);
  // The load of the argument: ST(0) -2.5 in decimal and in its 80 bits.
  const auto load = std::find_if(r.Steps.begin(), r.Steps.end(), [](const TTraceStep& s) { return s.Mnemonic == "fldt"; });
  ASSERT_NE(load, r.Steps.end());
  EXPECT_EQ(load->Text, "fldt   0x20(%rsp)");
  ASSERT_FALSE(load->St.empty());
  EXPECT_EQ(load->St[0].Decimal, "-2.5");
  EXPECT_EQ(load->St[0].Hex, "0xc000a000000000000000");
  EXPECT_EQ(load->St[0].Tag, "valid");
  EXPECT_EQ(load->St0Hex, "0xc000a000000000000000");
}

// The first store of QVM1 lands in the red zone, below the stack pointer at entry.
TEST(TraceCommand, TheRedZoneStoresAreShownBelowTheEntryStackPointer) {
  testing_x87::TStartupWordGuard word;
  TLines lines;
  const TTraceRecord r = RunTraceCommand(RequestFor("FloorDoubleQVM1", "-0.5", Nearest64), lines);
  ASSERT_FALSE(r.Steps.empty());
  ASSERT_FALSE(r.Steps[0].Memory.empty());
  EXPECT_LT(r.Steps[0].Memory[0].Offset, 0);
  EXPECT_GE(r.Steps[0].Memory[0].Offset, -128);
  // -0.5 as a double, lowest byte first.
  EXPECT_EQ(r.Steps[0].Memory[0].Bytes.substr(r.Steps[0].Memory[0].Bytes.size() - 5), "e0 bf");
}

TEST(TraceCommand, OutOfTheDomainTheFaultIsTheRightAnswer) {
  testing_x87::TStartupWordGuard word;
  TLines lines;
  const TTraceRecord r = RunTraceCommand(RequestFor("FloorDoubleQVM1", "1e19", Nearest64), lines);
  EXPECT_EQ(r.End, trace::TTraceEnd::Signal);
  EXPECT_FALSE(r.Result);
  EXPECT_FALSE(r.Reference.InDomain);
  EXPECT_TRUE(r.Passed);
  EXPECT_NE(r.Fault.find("SIGFPE"), std::string::npos) << r.Fault;
}

class TraceOfPlanted : public testing::Test {
 protected:
  void TearDown() override { RemoveAddedFloorKernels(); }
  testing_x87::TStartupWordGuard Word;
};

// A kernel wrong for negative fractions, one that changes the caller's word: both Failed, and why.
TEST_F(TraceOfPlanted, AWrongResultAndAChangedControlWordAreFailedVerdicts) {
  AddFloorKernel("FloorDoubleTruncating", planted::Truncating<double>, false);
  AddFloorKernel("FloorDoubleMasksZeroDivide", planted::MasksZeroDivide<double>, false);
  TLines lines;
  const TTraceRecord wrong = RunTraceCommand(RequestFor("FloorDoubleTruncating", "-0.5", Nearest64), lines);
  EXPECT_FALSE(wrong.Passed);
  EXPECT_EQ(wrong.Why, "expected -1, got 0");
  EXPECT_EQ(wrong.Lines.back(), "FloorDoubleTruncating\tFailed (expected -1, got 0)");
  const TTraceRecord right = RunTraceCommand(RequestFor("FloorDoubleTruncating", "0.5", Nearest64), lines);
  EXPECT_TRUE(right.Passed);
  const TTraceRecord masks = RunTraceCommand(RequestFor("FloorDoubleMasksZeroDivide", "0.5", Nearest64), lines);
  EXPECT_FALSE(masks.Passed);
  EXPECT_NE(masks.Why.find("control word"), std::string::npos) << masks.Why;
}

TEST(TraceCommand, ABadRequestIsRefusedBeforeAnythingRuns) {
  testing_x87::TStartupWordGuard word;
  TLines lines;
  EXPECT_THROW(RunTraceCommand(RequestFor("FloorDoubleQVM1", "-0.5", Nearest64, 0), lines), EArgumentError);
  EXPECT_THROW(RunTraceCommand(RequestFor("FloorDoubleQVM1", "-0.5", Nearest64, trace::MostMaxSteps + 1), lines),
               EArgumentError);
  EXPECT_THROW(RunTraceCommand({{TPrecision::Double, 7, "FloorDoubleNone"}, "1", 0x1372, 10, std::nullopt}, lines), EArgumentError);
  EXPECT_THROW(RunTraceCommand(RequestFor("FloorDoubleQVM1", "one half", Nearest64), lines), EConvertError);
  EXPECT_TRUE(lines.Lines.empty());
}

class TraceOfLoaded : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"wrong.so", "hang.so", "escaper.so"}) Libraries.Load(fixture::LoadFixture(file));
    AddLoadedKernels(Libraries);
  }
  void TearDown() override { RemoveAddedFloorKernels(); }
  testing_x87::TStartupWordGuard Word;
  TKernelLibraries Libraries;
};

TEST_F(TraceOfLoaded, ALoadedKernelIsTracedInTheRunnersChild) {
  TLines lines;
  const TTraceRecord r = RunTraceCommand(RequestFor("FloorDoubleTruncates", "-2.5", Down24), lines);
  EXPECT_TRUE(r.Loaded);
  ASSERT_EQ(r.Steps.size(), 2u);
  EXPECT_EQ(r.Steps[0].Text, "cvttsd2si %xmm0,%rax");
  EXPECT_EQ(r.Steps[0].Registers, (std::vector<std::pair<std::string, std::uint64_t>>{{"rax", 0xfffffffffffffffe}}));
  EXPECT_EQ(r.Result, -2);
  EXPECT_FALSE(r.Passed);
  EXPECT_EQ(r.Why, "expected -3, got -2");
}

// The runner may trace its child, but the child, the file's code, can neither read nor seize
// the runner that traces it.
TEST_F(TraceOfLoaded, TheTracedKernelCannotReachItsTracer) {
  TLines lines;
  const TTraceRecord r = RunTraceCommand(RequestFor("FloorDoubleTracerReacher", "-2.5", Nearest64), lines);
  EXPECT_EQ(r.Result, -3) << "12345: it reached the runner";
  EXPECT_TRUE(r.Passed) << r.Why;
}

// A kernel that spins ends at the limit, as the named error, with the steps that ran.
TEST_F(TraceOfLoaded, ASpinningKernelEndsAtTheStepLimit) {
  TLines lines;
  try {
    RunTraceCommand(RequestFor("FloorDoubleHangs", "1", Nearest64, 500), lines);
    FAIL() << "no step limit";
  } catch (const ETraceStepLimit& e) {
    EXPECT_EQ(e.Record.Steps.size(), 500u);
    EXPECT_EQ(e.Record.End, trace::TTraceEnd::StepLimit);
    EXPECT_EQ(std::string(e.what()),
              "FloorDoubleHangs did not return within 500 steps (--max-steps): it spins, or needs a higher limit");
    EXPECT_EQ(lines.Lines.back(), "FloorDoubleHangs\tFailed (no return within 500 steps)");
  }
}

TEST(RawTrace, GoesBetweenProcessesAsDataAndAMalformedOneIsRefused) {
  testing_x87::TStartupWordGuard word;
  const trace::TRawTrace raw = trace::TraceKernel(TPrecision::Extended, reinterpret_cast<const void*>(FloorExtendedZRW),
                                                  -2.5L, 0x1372, 100);
  ASSERT_EQ(raw.End, trace::TTraceEnd::Returned);
  nlohmann::json j = trace::RawTraceJson(raw);
  EXPECT_EQ(trace::RawTraceFromJson(j, 100), raw);
  EXPECT_THROW(trace::RawTraceFromJson(j, raw.Steps.size() - 1), Exception);  // more steps than asked for
  nlohmann::json bad = j;
  bad["steps"][0]["x87"]["st"][0] = "zz";
  EXPECT_THROW(trace::RawTraceFromJson(bad, 100), Exception);
  bad = j;
  bad["end"] = 9;
  EXPECT_THROW(trace::RawTraceFromJson(bad, 100), Exception);
}

TEST(TraceWords, TheControlAndStatusWordsFieldsAreNamed) {
  EXPECT_EQ(ControlWordFields(0x1372), "PC 64-bit, RC nearest, masked PM UM DM, unmasked OM ZM IM");
  EXPECT_EQ(ControlWordFields(0x047F), "PC 24-bit, RC down, masked PM UM OM ZM DM IM");
  EXPECT_EQ(StatusWordFields(0x3820, 0x3800), "TOP 7, C3 0 C2 0 C1 0 C0 0, flags PE");
  EXPECT_EQ(StatusWordFields(0x4100, 0x0000), "TOP 0, C3 1 C2 0 C1 0 C0 1");
  EXPECT_EQ(SettingControlWord({0, 1}), 0x1432);
  EXPECT_EQ(SettingControlWord({3, 3}), 0x1F32);
}

}  // namespace
