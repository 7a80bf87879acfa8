// SPDX-License-Identifier: MIT
// The six timed sweeps, observed from outside: the calls they make, the clock readings around
// the loop, the check value and the score.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>

#include "benchmark/TimedSweeps.h"
#include "kernels/Kernels.h"
#include "rtl/Clock.h"
#include "rtl/ControlWord.h"
#include "rtl/Exceptions.h"
#include "support/ReferenceFloorHook.h"
#include "support/Slots.h"
#include "support/X87Environment.h"

namespace {

// What the timed function was given: a step is one call on x > 0 and one on -x.
struct TCalls {
  std::int64_t Positive = 0;
  std::int64_t Negative = 0;
  std::int64_t Total() const { return Positive + Negative; }
};
TCalls Calls;

template <typename T>
void Count(T x) {
  ++(x > 0 ? Calls.Positive : Calls.Negative);
}

// Counting kernels forward to the QVM1 kernels, so the sweep sees real floors.
std::int64_t CountingExtended(long double x) {
  Count(x);
  return FloorExtendedQVM1(x);
}
std::int64_t CountingDouble(double x) {
  Count(x);
  return FloorDoubleQVM1(x);
}
std::int64_t CountingSingle(float x) {
  Count(x);
  return FloorSingleQVM1(x);
}

// Fast stand-ins where only the clock or the divisor matters.
std::int64_t MinusOneDouble(double) { return -1; }
std::int64_t ZeroSingle(float) { return 0; }

}  // namespace

namespace {

// A clock under the test's control: two scripted readings, and how many timed calls had been
// made when each was taken.
struct TScriptedClock {
  TSystemTime Readings[2] = {};
  int ReadCount = 0;
  std::int64_t CallsAtRead[2] = {-1, -1};
};
TScriptedClock Clock;

TSystemTime ScriptedTime() {
  const int read = Clock.ReadCount++;
  if (read >= 2) return Clock.Readings[1];
  Clock.CallsAtRead[read] = Calls.Total();
  return Clock.Readings[read];
}

enum class TSweep { FloorExtended, FloorDouble, FloorSingle, RTLFloorExtended, RTLFloorDouble, RTLFloorSingle };

const char* SweepName(TSweep sweep) {
  switch (sweep) {
    case TSweep::FloorExtended: return "FloorExtended";
    case TSweep::FloorDouble: return "FloorDouble";
    case TSweep::FloorSingle: return "FloorSingle";
    case TSweep::RTLFloorExtended: return "RTLFloorExtended";
    case TSweep::RTLFloorDouble: return "RTLFloorDouble";
    case TSweep::RTLFloorSingle: return "RTLFloorSingle";
  }
  return "?";
}

// Runs a sweep with its calls counted: a counting kernel in the slot, or the RTLFloor hook.
TBenchmarkResult RunCounted(TSweep sweep) {
  switch (sweep) {
    case TSweep::FloorExtended: FloorExtendedFunction = CountingExtended; return BenchmarkFloorExtended();
    case TSweep::FloorDouble: FloorDoubleFunction = CountingDouble; return BenchmarkFloorDouble();
    case TSweep::FloorSingle: FloorSingleFunction = CountingSingle; return BenchmarkFloorSingle();
    default: break;
  }
  testing_hook::ReferenceFloorObserver = [](long double x) { Count(x); };
  switch (sweep) {
    case TSweep::RTLFloorExtended: return BenchmarkRTLFloorExtended();
    case TSweep::RTLFloorDouble: return BenchmarkRTLFloorDouble();
    default: return BenchmarkRTLFloorSingle();
  }
}

const testing_x87::TSetting& Setting(const std::string& precision, const std::string& rounding) {
  for (const auto& s : testing_x87::AllSettings)
    if (precision == s.Precision && rounding == s.Rounding) return s;
  throw std::invalid_argument(precision + "/" + rounding);
}

// Slots, clock source, counters and control word as a fresh program has them, before and after.
class TimedSweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Calls = {};
    Clock = {};
    testing_hook::ReferenceFloorObserver = nullptr;
    PreviousClock = RTLSetLocalTimeSource(ScriptedTime);
  }
  void TearDown() override {
    testing_hook::ReferenceFloorObserver = nullptr;
    RTLSetLocalTimeSource(PreviousClock);
  }
  void Apply(const std::string& precision, const std::string& rounding) {
    testing_x87::Apply(Setting(precision, rounding));
  }

  testing_x87::TStartupWordGuard Guard;
  TLocalTimeSource PreviousClock = nullptr;
  fixture::TSlotGuard Slots;
};

// Steps at the precision each product is held at (the lesser of the precision control and x's width).
constexpr std::int64_t Steps53or64 = 20'235'320;  // every rounding
constexpr std::int64_t Steps24Nearest = 20'236'355;
constexpr std::int64_t Steps24DownOrTruncate = 20'410'083;
constexpr std::int64_t Steps24Up = 20'062'628;

// The last x is a whole number when held at 24 bits (it is above 2^23): check value -1.
// Held at 53 or 64 bits it has a fraction: 0.
struct TStepCase {
  TSweep Sweep;
  const char* Precision;
  const char* Rounding;
  std::int64_t Steps;
  std::int64_t CheckValue;
};

void PrintTo(const TStepCase& c, std::ostream* os) {
  *os << SweepName(c.Sweep) << " " << c.Precision << "/" << c.Rounding;
}

class TimedSweepStepTest : public TimedSweepTest, public ::testing::WithParamInterface<TStepCase> {};

TEST_P(TimedSweepStepTest, CallsClockAndCheckValue) {
  const TStepCase& c = GetParam();
  Apply(c.Precision, c.Rounding);
  const std::uint16_t word = RTLGetControlWord();
  const int depth = RTLStackDepth();
  Clock.Readings[0] = {10, 0, 0, 0};
  Clock.Readings[1] = {10, 0, 1, 0};

  const TBenchmarkResult result = RunCounted(c.Sweep);

  EXPECT_EQ(Calls.Positive, c.Steps) << "calls on x";
  EXPECT_EQ(Calls.Negative, c.Steps) << "calls on -x";
  EXPECT_EQ(result.CheckValue, c.CheckValue);
  ASSERT_EQ(Clock.ReadCount, 2) << "the clock is read once before and once after the loop";
  EXPECT_EQ(Clock.CallsAtRead[0], 0) << "t0 must come before the first call";
  EXPECT_EQ(Clock.CallsAtRead[1], 2 * c.Steps) << "t1 must come right after the last step";
  EXPECT_EQ(RTLGetControlWord(), word);
  EXPECT_EQ(RTLStackDepth(), depth) << "x87 register stack not balanced";
}

using enum TSweep;
INSTANTIATE_TEST_SUITE_P(
    Settings, TimedSweepStepTest,
    ::testing::Values(
        // Start-up settings: kernel and RTL sweep alike.
        TStepCase{FloorExtended, "Extended", "rmNearest", Steps53or64, 0},
        TStepCase{FloorDouble, "Extended", "rmNearest", Steps53or64, 0},
        TStepCase{FloorSingle, "Extended", "rmNearest", Steps24Nearest, -1},
        TStepCase{RTLFloorExtended, "Extended", "rmNearest", Steps53or64, 0},
        TStepCase{RTLFloorDouble, "Extended", "rmNearest", Steps53or64, 0},
        TStepCase{RTLFloorSingle, "Extended", "rmNearest", Steps24Nearest, -1},
        // Precision Single holds every product at 24 bits.
        TStepCase{FloorExtended, "Single", "rmNearest", Steps24Nearest, -1},
        TStepCase{FloorDouble, "Single", "rmNearest", Steps24Nearest, -1},
        // 24 bits under directed rounding: a product narrowed to SSE would round to nearest.
        TStepCase{FloorSingle, "Extended", "rmDown", Steps24DownOrTruncate, -1},
        TStepCase{FloorSingle, "Extended", "rmTruncate", Steps24DownOrTruncate, -1},
        TStepCase{FloorSingle, "Extended", "rmUp", Steps24Up, -1},
        TStepCase{FloorSingle, "Double", "rmUp", Steps24Up, -1},
        TStepCase{RTLFloorSingle, "Extended", "rmDown", Steps24DownOrTruncate, -1},
        TStepCase{FloorExtended, "Single", "rmDown", Steps24DownOrTruncate, -1},
        TStepCase{FloorExtended, "Single", "rmUp", Steps24Up, -1},
        TStepCase{FloorDouble, "Single", "rmTruncate", Steps24DownOrTruncate, -1},
        TStepCase{RTLFloorDouble, "Single", "rmUp", Steps24Up, -1},
        // 53 or 64 bits: the same count under every rounding.
        TStepCase{FloorExtended, "Extended", "rmDown", Steps53or64, 0},
        TStepCase{FloorExtended, "Double", "rmUp", Steps53or64, 0},
        TStepCase{FloorExtended, "Double", "rmTruncate", Steps53or64, 0},
        TStepCase{FloorDouble, "Extended", "rmUp", Steps53or64, 0},
        TStepCase{FloorDouble, "Double", "rmDown", Steps53or64, 0},
        TStepCase{FloorDouble, "Extended", "rmTruncate", Steps53or64, 0}),
    [](const ::testing::TestParamInfo<TStepCase>& info) {
      return std::string(SweepName(info.param.Sweep)) + "_" + info.param.Precision + "_" + info.param.Rounding;
    });

// The score through a sweep, with scripted clock readings.
struct TScoreCase {
  const char* Name;
  const char* Precision;
  TSystemTime T0, T1;
  double Score;
};

void PrintTo(const TScoreCase& c, std::ostream* os) { *os << c.Name; }

class TimedSweepScoreTest : public TimedSweepTest, public ::testing::WithParamInterface<TScoreCase> {};

TEST_P(TimedSweepScoreTest, HundredthsOfASecondBetweenTheReadings) {
  const TScoreCase& c = GetParam();
  Apply(c.Precision, "rmNearest");
  FloorDoubleFunction = MinusOneDouble;
  Clock.Readings[0] = c.T0;
  Clock.Readings[1] = c.T1;
  EXPECT_NEAR(BenchmarkFloorDouble().Score, c.Score, 1e-6);
}

// Under precision Single the clock keeps 24 bits: at noon a reading steps by 2^-24 of a day
// (about 5.15 ms), so 1 ms vanishes and 10 ms become two steps, 2^-23 x 8640000.
INSTANTIATE_TEST_SUITE_P(
    Clock, TimedSweepScoreTest,
    ::testing::Values(
        TScoreCase{"OneMillisecondIsATenth", "Extended", {12, 0, 0, 0}, {12, 0, 0, 1}, 0.1},
        TScoreCase{"HoursMinutesSecondsAndMillisecondsAllCount", "Extended", {1, 2, 3, 4}, {2, 3, 4, 6}, 366100.2},
        TScoreCase{"NoTimeNoScore", "Extended", {8, 0, 0, 0}, {8, 0, 0, 0}, 0.0},
        TScoreCase{"LongestSweepOfADay", "Extended", {0, 0, 0, 0}, {23, 59, 59, 999}, 8639999.9},
        TScoreCase{"AcrossMidnightIsNegative", "Extended", {23, 59, 59, 999}, {0, 0, 0, 1}, 0.2 - 8640000.0},
        TScoreCase{"ClockGoingBackIsNegative", "Extended", {0, 0, 0, 3}, {0, 0, 0, 0}, -0.3},
        TScoreCase{"PrecisionSingleLosesAMillisecondAtNoon", "Single", {12, 0, 0, 0}, {12, 0, 0, 1}, 0.0},
        TScoreCase{"PrecisionSingleStepsBy2PowMinus24Day", "Single", {12, 0, 0, 0}, {12, 0, 0, 10},
                   8640000.0 / 8388608.0}),
    [](const ::testing::TestParamInfo<TScoreCase>& info) { return std::string(info.param.Name); });

TEST_F(TimedSweepTest, ZeroForTheLastMinusXRaisesDivisionByZeroAfterTheLoop) {
  FloorSingleFunction = ZeroSingle;
  try {
    BenchmarkFloorSingle();
    ADD_FAILURE() << "no exception";
  } catch (const EDivByZero& e) {
    EXPECT_EQ(e.Message(), msg::DivByZero);
  }
  EXPECT_EQ(Clock.ReadCount, 2) << "the check value is formed after the second reading";
}

}  // namespace

// Faulty kernels: they unmask the precision exception, store pi as an integer (inexact) and
// return with that fault pending, to surface at the caller's next x87 instruction. The Double
// one does so only for a negative argument, so the fault surfaces in the sweep's step.
// A control-word constant as assembly text.
#define X87_TEXT_OF(x) #x
#define X87_TEXT(x) X87_TEXT_OF(x)

asm(R"(
        .macro  LEAVE_INEXACT_PENDING
        fnstcw  -2(%rsp)
        andw    $)" X87_TEXT(X87_CW_WITHOUT(X87_CW_MASK_PRECISION)) R"(, -2(%rsp)  # precision unmasked
        fldcw   -2(%rsp)
        fldpi
        fistpl  -8(%rsp)
        .endm

        .text
        .p2align 4
        .type   FaultyExtendedKernel, @function
FaultyExtendedKernel:
        .cfi_startproc
        LEAVE_INEXACT_PENDING
        movq    $-1, %rax
        ret
        .cfi_endproc
        .size   FaultyExtendedKernel, .-FaultyExtendedKernel

        .p2align 4
        .type   FaultyDoubleKernelOnNegative, @function
FaultyDoubleKernelOnNegative:
        .cfi_startproc
        movmskpd %xmm0, %eax
        testl   $1, %eax
        jz      1f
        LEAVE_INEXACT_PENDING
1:      movq    $-1, %rax
        ret
        .cfi_endproc
        .size   FaultyDoubleKernelOnNegative, .-FaultyDoubleKernelOnNegative
)");
extern "C" std::int64_t FaultyExtendedKernel(long double);
extern "C" std::int64_t FaultyDoubleKernelOnNegative(double);

namespace {

// A fault left pending by a kernel surfaces inside the sweep's own code (a load of x, the step's
// product): it must arrive as an exception, never terminate the program.
TEST_F(TimedSweepTest, FaultLeftPendingByAKernelUnwindsOutOfTheSweep) {
  const std::uint16_t word = RTLGetControlWord();
  FloorExtendedFunction = FaultyExtendedKernel;
  EXPECT_THROW(BenchmarkFloorExtended(), EMathError);
  EXPECT_EQ(RTLGetControlWord(), word) << "the unit is reset to the settings' word";

  FloorDoubleFunction = FaultyDoubleKernelOnNegative;
  EXPECT_THROW(BenchmarkFloorDouble(), EMathError);
  EXPECT_EQ(RTLGetControlWord(), word);
  EXPECT_EQ(Clock.ReadCount, 2) << "both sweeps ended inside the loop";
}

TEST(BenchmarkCheckValue, QuotientTruncatedTowardZero) {
  constexpr std::int64_t Min64 = std::numeric_limits<std::int64_t>::min();
  struct TCase {
    const char* Name;
    std::int64_t ResultX, ResultNegX, Quotient;
  } cases[] = {
      {"fractional last x: n over -(n+1)", 999998374, -999998375, 0},
      {"whole last x: n over -n", 999999744, -999999744, -1},
      {"loop not run: 1 over 2", 1, 2, 0},
      {"truncates, does not floor", -7, 2, -3},
      {"INT64_MIN over -1 wraps instead of trapping", Min64, -1, Min64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(BenchmarkCheckValue(c.ResultX, c.ResultNegX), c.Quotient);
  }
  EXPECT_THROW(BenchmarkCheckValue(5, 0), EDivByZero);
}

TEST(BenchmarkConstants, StoredValues) {
  EXPECT_EQ(static_cast<long double>(BenchmarkStart), std::ldexp(6968983.0L, -139));
  EXPECT_EQ(static_cast<long double>(BenchmarkFactor), 1.0L + std::ldexp(21.0L, -22));
  EXPECT_EQ(BenchmarkLimit, 1e9f);
  EXPECT_EQ(BenchmarkScale, 100.0);
}

}  // namespace
