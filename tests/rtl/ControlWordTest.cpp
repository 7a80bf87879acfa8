// SPDX-License-Identifier: MIT
// The control-word operations behind the two settings groups.
#include <gtest/gtest.h>

#include "rtl/ControlWord.h"
#include "support/X87Environment.h"

using testing_x87::AllSettings;

using testing_x87::ReportedExtra;

// Compares against the loaded word itself, so it needs to run before any code in the process
// changes the precision or rounding.
TEST(ControlWord, StartupWordIsLoadedBeforeMain) {
  // Nothing in this process has loaded a word yet except the start-up code.
  EXPECT_EQ(RTLDefaultControlWord, x87::StartupWord);
  // Bit 6 of the x87 control word is reserved and may read back as 1, so it is masked out here.
  // The stored default word is compared whole.
  EXPECT_EQ(RTLGetControlWord() & ~x87::ReservedBit6, x87::StartupWord);
}

TEST(ControlWord, TheTwelveSettingsGiveTheTwelveWords) {
  testing_x87::TStartupWordGuard guard;
  const std::uint16_t extra = ReportedExtra();
  // The order has to match AllSettings: precision in bits 8 and 9 changes slowest, rounding in
  // bits 10 and 11 fastest. Word 0x1632 is 0x1032 plus 0x0200 for 53 bits plus 0x0400 for rounding
  // down.
  const std::uint16_t expected[12] = {0x1032, 0x1432, 0x1832, 0x1C32, 0x1232, 0x1632,
                                      0x1A32, 0x1E32, 0x1332, 0x1732, 0x1B32, 0x1F32};
  // Visit them in an order that changes both fields from every possible previous one.
  for (int from = 0; from < 12; ++from) {
    for (int to = 0; to < 12; ++to) {
      testing_x87::Apply(AllSettings[from]);
      testing_x87::Apply(AllSettings[to]);
      SCOPED_TRACE(AllSettings[from].Name() + " -> " + AllSettings[to].Name());
      EXPECT_EQ(RTLGetControlWord(), expected[to] | extra);
      EXPECT_EQ(RTLDefaultControlWord, expected[to] | extra) << "default word follows the last load";
    }
  }
}

TEST(ControlWord, EachFieldIsReplacedAloneAndTheOldFieldReturned) {
  testing_x87::TStartupWordGuard guard;
  const std::uint16_t extra = ReportedExtra();
  // Each call builds on the word the one before left: 0x1332 loses 0x0300 and becomes 0x1032,
  // rounding down adds 0x0400, 64-bit precision adds 0x0300, and truncation sets both rounding
  // bits, giving 0x1F32.
  EXPECT_EQ(RTLSetPrecisionMode(x87::Precision24), x87::Precision64);
  EXPECT_EQ(RTLSetRoundMode(x87::RoundDown), x87::RoundNearest);
  EXPECT_EQ(RTLGetControlWord(), 0x1432 | extra);
  EXPECT_EQ(RTLSetPrecisionMode(x87::Precision64), x87::Precision24);
  EXPECT_EQ(RTLGetControlWord(), 0x1732 | extra) << "a precision change keeps rounding down";
  EXPECT_EQ(RTLSetRoundMode(x87::RoundTruncate), x87::RoundDown);
  EXPECT_EQ(RTLGetControlWord(), 0x1F32 | extra);
}

TEST(ControlWord, EveryLoadDiscardsPendingExceptionFlags) {
  testing_x87::TStartupWordGuard guard;
  for (const auto& setting : AllSettings) {
    // 1/3 sets the (masked) precision flag; the load must clear it.
    volatile long double third = 1.0L;
    third = third / 3.0L;
    // Without a flag that is really set, the check after the load would pass without showing
    // anything.
    ASSERT_NE(RTLGetStatusWord() & x87::MaskPrecision, 0);
    testing_x87::Apply(setting);
    EXPECT_EQ(RTLGetStatusWord() & x87::MaskAll, 0) << setting.Name();
  }
}

TEST(ControlWord, ResetEmptiesTheStackAndLoadsTheDefaultWord) {
  testing_x87::TStartupWordGuard guard;
  // 53-bit precision with truncation differs from the start-up word in both fields, so a reset
  // that loaded StartupWord instead of the default word would fail below.
  RTLSetControlWord(0x1E32);
  // Pushes 1 and 0 and pops neither, so emptying the stack is left to the reset.
  asm volatile("fld1\n\tfldz" ::: "memory");
  ASSERT_EQ(RTLStackDepth(), 2);
  RTLResetFPU();
  EXPECT_EQ(RTLStackDepth(), 0);
  EXPECT_EQ(RTLGetControlWord() & ~x87::ReservedBit6, 0x1E32);
}
