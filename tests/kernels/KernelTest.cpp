// SPDX-License-Identifier: MIT
// The nine kernels against the kernel contract, under all twelve settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kernels/Kernels.h"
#include "rtl/ControlWord.h"
#include "rtl/Exceptions.h"
#include "rtl/FaultBridge.h"
#include "support/X87Environment.h"

using testing_x87::AllSettings;

namespace {

// Runs the Extended, Double and Single kernels over values with known floors, then over arguments
// that have no 64-bit floor, and last reads the control word that was in force when a kernel
// faulted. A value table is the common cases plus those chosen for one width, narrowed to the
// kernel's type at the call. Tests that change the x87 setting hold a guard object while they do
// so. After a fault the setting's word must be back, the register stack empty and the next call
// right.
constexpr std::int64_t Min64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t Max64 = std::numeric_limits<std::int64_t>::max();

struct TCase {
  const char* Name;
  long double X;
  std::int64_t Floor;
};

// Values every width holds exactly, with their floors.
const std::vector<TCase> CommonCases = {
    {"zero", 0.0L, 0},
    {"negative zero must not give -1", -0.0L, 0},
    {"half", 0.5L, 0},
    {"minus half", -0.5L, -1},
    {"minus one is whole: no correction", -1.0L, -1},
    {"one and a half", 1.5L, 1},
    {"minus one and a half", -1.5L, -2},
    {"two and a half", 2.5L, 2},
    {"minus two and a half", -2.5L, -3},
    {"2^23", 8388608.0L, 8388608},
    {"minus 2^23 plus a half", -8388607.5L, -8388608},
    {"minus 2^63", -9223372036854775808.0L, Min64},
};

// Built from its bits, so the value does not depend on how a decimal literal is rounded. The
// exponent field is zero, which makes it a denormal: 0x116C2 is 71362, and 71362 x 2^-149 is about
// 1e-40.
float SingleNearest1em40() {
  const std::uint32_t bits = 0x000116C2;  // subnormal 71362 x 2^-149
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

template <typename F, typename T>
struct TKernelUnderTest {
  std::string_view Label;
  F Function;
  std::vector<TCase> Cases;
};

// Calls the kernel and checks that the control word and the register stack are as before.
template <typename F, typename T>
std::int64_t CallChecked(F kernel, T x) {
  return testing_x87::ExpectX87Preserved([&] { return kernel(x); });
}

template <typename F, typename T>
void CheckUnderAllSettings(std::string_view label, F kernel, const std::vector<TCase>& cases) {
  // Declared before the loop so that it outlives every setting applied in it.
  testing_x87::TStartupWordGuard guard;
  for (const auto& setting : AllSettings) {
    testing_x87::Apply(setting);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(label) + " " + setting.Name() + " " + c.Name);
      // The cast narrows the table's long double to the kernel's type, so a case must be exact in
      // T or the expected floor belongs to another number: 2^24 + 1 would reach a float kernel as
      // 2^24.
      EXPECT_EQ(CallChecked(kernel, static_cast<T>(c.X)), c.Floor);
    }
  }
}

// Works on its own copy of the extra cases and puts the common ones in front, so CommonCases stays
// unchanged for the other widths.
std::vector<TCase> WithCommon(std::vector<TCase> extra) {
  extra.insert(extra.begin(), CommonCases.begin(), CommonCases.end());
  return extra;
}

}  // namespace

TEST(Kernels, ExtendedKernelsFloorUnderEverySetting) {
  // 2^63 - 1 needs 63 significant bits; rounded to the 53 of a double it would become 2^63, which
  // is out of range. The largest value below 1 is 1 - 2^-64, so a kernel that rounds it to a
  // shorter precision before flooring gets 1 instead of 0.
  auto cases = WithCommon({{"2^63 - 1, exact in extended", 9223372036854775807.0L, Max64},
                           {"smallest denormal", std::numeric_limits<long double>::denorm_min(), 0},
                           {"largest value below 1", std::nextafterl(1.0L, 0.0L), 0},
                           {"minus largest value below 1", -std::nextafterl(1.0L, 0.0L), -1}});
  for (const auto& k : ExtendedKernels) CheckUnderAllSettings<TFloorExtendedFunction, long double>(k.Label, k.Function, cases);
}

TEST(Kernels, DoubleKernelsFloorUnderEverySetting) {
  // Doubles just below 2^63 are 2^10 apart, so this is 2^63 - 1024 = 9223372036854774784, the
  // largest argument a Double kernel can floor.
  const double largestBelow2p63 = std::nextafter(9223372036854775808.0, 0.0);
  auto cases = WithCommon({{"largest double below 2^63", largestBelow2p63, 9223372036854774784},
                           {"2^52 + 1", 4503599627370497.0L, 4503599627370497},
                           {"-(2^51 + 0.5)", -2251799813685248.5L, -2251799813685249},
                           {"smallest denormal double", std::numeric_limits<double>::denorm_min(), 0},
                           {"minus smallest denormal double", -std::numeric_limits<double>::denorm_min(), -1}});
  for (const auto& k : DoubleKernels) CheckUnderAllSettings<TFloorDoubleFunction, double>(k.Label, k.Function, cases);
}

TEST(Kernels, SingleKernelsFloorUnderEverySetting) {
  // Floats just below 2^63 are 2^39 apart, so this is 2^63 - 549755813888 = 9223371487098961920.
  const float largestBelow2p63 = std::nextafter(9223372036854775808.0f, 0.0f);
  auto cases = WithCommon({{"largest single below 2^63", largestBelow2p63, 9223371487098961920},
                           {"single nearest 1e-40 (denormal)", SingleNearest1em40(), 0},
                           {"its negation", -SingleNearest1em40(), -1},
                           {"2^24 + 2", 16777218.0L, 16777218}});
  for (const auto& k : SingleKernels) CheckUnderAllSettings<TFloorSingleFunction, float>(k.Label, k.Function, cases);
}

// --- Faults: out-of-range arguments end in EInvalidOp, and the unit is the user's again ---

namespace {

template <typename F, typename T>
void ExpectInvalidOp(std::string_view label, F kernel, T x, std::uint16_t settingsWord) {
  SCOPED_TRACE(std::string(label) + " x=" + std::to_string(static_cast<double>(x)));
  try {
    (void)kernel(x);
    ADD_FAILURE() << "no exception";
  } catch (const EInvalidOp& e) {
    EXPECT_EQ(e.Message(), "Invalid floating point operation");
  }
  // The word and the stack are checked before the kernel is called again, as that call uses the
  // unit itself and could hide what the fault left behind.
  EXPECT_EQ(RTLGetControlWord(), settingsWord) << "not the word of the last settings";
  EXPECT_EQ(RTLStackDepth(), 0) << "register stack not emptied";
  // A working call after the fault must floor and not truncate: -2.5 gives -3, where truncation
  // gives -2.
  EXPECT_EQ(kernel(static_cast<T>(-2.5)), -3) << "next call after the fault";
}

}  // namespace

TEST(KernelFaults, OutOfRangeNanAndInfinityRaiseInvalidOpUnderEverySetting) {
  testing_x87::TStartupWordGuard guard;
  const long double inf = std::numeric_limits<long double>::infinity();
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  for (const auto& setting : AllSettings) {
    testing_x87::Apply(setting);
    // Read back from the unit, not built from the setting, so bits the processor reports by itself
    // are the same on both sides of the comparison.
    const std::uint16_t word = RTLGetControlWord();
    SCOPED_TRACE(setting.Name());
    // 2^63 is Max64 + 1, the first whole number that does not fit the result.
    ExpectInvalidOp("FloorExtendedQVM1 2^63", FloorExtendedQVM1, 9223372036854775808.0L, word);
    ExpectInvalidOp("FloorExtendedQVMPas1 1e19", FloorExtendedQVMPas1, 1e19L, word);
    for (long double bad : {nan, inf, -inf, -1e19L}) {
      for (const auto& k : ExtendedKernels) ExpectInvalidOp(k.Label, k.Function, bad, word);
      // Narrowing keeps each case bad: NaN and the infinities stay what they are, and -1e19 is
      // below -2^63, about -9.22e18, in double and float too.
      for (const auto& k : DoubleKernels) ExpectInvalidOp(k.Label, k.Function, static_cast<double>(bad), word);
      for (const auto& k : SingleKernels) ExpectInvalidOp(k.Label, k.Function, static_cast<float>(bad), word);
    }
  }
}

TEST(KernelFaults, ThousandsOfFaultsInARowLeakNothing) {
  // A leaked signal mask would stop the second fault; a leaked register would overflow the stack at the ninth.
  int caught = 0;
  // 1e300 is finite but far above 2^63, so each round faults on range. A round that raised nothing
  // would leave the count below 5000.
  for (int i = 0; i < 5000; ++i) {
    try {
      (void)FloorDoubleZRW(1e300);
    } catch (const EInvalidOp&) {
      ++caught;
    }
  }
  EXPECT_EQ(caught, 5000);
  EXPECT_EQ(RTLStackDepth(), 0);
  EXPECT_EQ(FloorDoubleZRW(7.5), 7);
}

// --- The working words: where the store faults, the kernel's own word is in force ---

TEST(KernelWorkingWords, Qvm1KeepsPrecisionAndZrwForces64BitsUnderEverySetting) {
  testing_x87::TStartupWordGuard guard;
  // Bits the unit reports beyond those loaded (bit 6 on some processors) show in every word alike.
  const std::uint16_t reported = testing_x87::ReportedExtra() & x87::ReservedBit6;
  struct TRow {
    std::uint8_t Pc;
    std::uint16_t Qvm1, Zrw;
  };
  // Precision control is bits 8 and 9 of the word: 0x1432 holds 0 there, 0x1632 holds 2 and 0x1732
  // holds 3. Bits 10 and 11 hold 1, rounding down, in all three.
  const TRow rows[] = {{0, 0x1432, 0x1732}, {2, 0x1632, 0x1732}, {3, 0x1732, 0x1732}};
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  for (const auto& setting : AllSettings) {
    testing_x87::Apply(setting);
    // The search result is dereferenced at once, so every setting's PrecisionControl must have a
    // row above.
    const TRow& row = *std::find_if(std::begin(rows), std::end(rows),
                                    [&](const TRow& r) { return r.Pc == setting.PrecisionControl; });
    auto observe = [&](auto kernel, auto x) {
      try {
        (void)kernel(x);
      } catch (const EInvalidOp&) {
        return RTLFaultControlWord();
      }
      // Reached when the kernel raised nothing. 0 equals none of the expected words, so a missing
      // fault fails the comparison; the type is spelt out because both returns of the lambda must
      // deduce the same one.
      return std::uint16_t{0};
    };
    SCOPED_TRACE(setting.Name());
    EXPECT_EQ(observe(FloorExtendedQVM1, nan), row.Qvm1 | reported);
    EXPECT_EQ(observe(FloorDoubleQVM1, static_cast<double>(nan)), row.Qvm1 | reported);
    EXPECT_EQ(observe(FloorSingleQVM1, static_cast<float>(nan)), row.Qvm1 | reported);
    EXPECT_EQ(observe(FloorExtendedZRW, nan), row.Zrw | reported);
    EXPECT_EQ(observe(FloorDoubleZRW, static_cast<double>(nan)), row.Zrw | reported);
    EXPECT_EQ(observe(FloorSingleZRW, static_cast<float>(nan)), row.Zrw | reported);
    // QVMPas1 faults inside RTLTrunc, under the caller's word with 64-bit precision and truncation.
    const std::uint16_t truncWord = (RTLGetControlWord() | x87::PrecisionField | x87::RoundField);
    EXPECT_EQ(observe(FloorDoubleQVMPas1, static_cast<double>(nan)), truncWord);
  }
}
