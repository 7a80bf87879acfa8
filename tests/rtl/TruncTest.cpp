// SPDX-License-Identifier: MIT
// RTLTrunc, RTLFrac and the reference floor RTLFloor.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "rtl/ControlWord.h"
#include "rtl/Exceptions.h"
#include "rtl/Trunc.h"
#include "support/X87Environment.h"

using testing_x87::AllSettings;

// Floors beyond 32 bits are reduced modulo 2^32 instead of raising. For -2^31 - 0.5 the floor is
// -2147483649, and adding 2^32 gives 2147483647.
TEST(RTLFloor, FloorsAndWrapsAtThirtyTwoBitsUnderEverySetting) {
  struct TCase {
    const char* Name;
    long double X;
    std::int32_t Floor;
  } const cases[] = {
      {"zero", 0.0L, 0},
      {"negative zero", -0.0L, 0},
      {"minus half", -0.5L, -1},
      {"minus one", -1.0L, -1},
      {"2.5", 2.5L, 2},
      {"-2.5", -2.5L, -3},
      {"1000000000.5", 1000000000.5L, 1000000000},
      {"-999999999.5", -999999999.5L, -1000000000},
      {"2^31 wraps to -2^31", 2147483648.0L, std::numeric_limits<std::int32_t>::min()},
      {"-2^31 - 0.5 wraps to 2^31 - 1", -2147483648.5L, std::numeric_limits<std::int32_t>::max()},
      {"2^32 + 5.5 keeps the low 32 bits", 4294967301.5L, 5},
  };
  testing_x87::TStartupWordGuard guard;
  for (const auto& setting : AllSettings) {
    testing_x87::Apply(setting);
    // Read after the setting is applied, so the later comparison shows that RTLFloor puts back the
    // caller's word, whichever setting is in force.
    const std::uint16_t word = RTLGetControlWord();
    for (const auto& c : cases) {
      SCOPED_TRACE(setting.Name() + " " + c.Name);
      EXPECT_EQ(RTLFloor(c.X), c.Floor);
      EXPECT_EQ(RTLGetControlWord(), word);
      EXPECT_EQ(RTLStackDepth(), 0);
    }
  }
}

TEST(RTLTrunc, TruncatesTowardZeroWhateverTheRounding) {
  testing_x87::TStartupWordGuard guard;
  for (const auto& setting : AllSettings) {
    testing_x87::Apply(setting);
    SCOPED_TRACE(setting.Name());
    EXPECT_EQ(RTLTruncValue(2.75L), 2);
    EXPECT_EQ(RTLTruncValue(-2.75L), -2);
    // 2^63 - 1 fits the 64-bit significand of the x87 extended format exactly; as a double it
    // would round to 2^63, which is out of range.
    EXPECT_EQ(RTLTruncValue(9223372036854775807.0L), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(RTLFracValue(-2.75L), -0.75L);
    EXPECT_EQ(RTLFracValue(5.0L), 0.0L);
  }
}

TEST(RTLTrunc, OutOfRangeRaisesInvalidOpAndLeavesTheSettingsWord) {
  testing_x87::TStartupWordGuard guard;
  // Round up differs from the startup rounding, so a word reset to the startup value after the
  // exception would not pass for the caller's own.
  RTLSetRoundMode(x87::RoundUp);
  const std::uint16_t word = RTLGetControlWord();
  EXPECT_THROW(RTLTruncValue(1e19L), EInvalidOp);
  EXPECT_EQ(RTLGetControlWord(), word);
  // Finite values wrap in RTLFloor, but a NaN has no integer to wrap and must raise. The stack
  // check after it covers both throwing calls.
  EXPECT_THROW(RTLFloor(std::numeric_limits<long double>::quiet_NaN()), EInvalidOp);
  EXPECT_EQ(RTLStackDepth(), 0);
}
