// The fault bridge: faults of the processor arrive as the program's exceptions, and the unit
// is the user's again afterwards.
#include <gtest/gtest.h>

#include <cstdint>

#include "rtl/ControlWord.h"
#include "rtl/Exceptions.h"
#include "support/X87Environment.h"

namespace {

// Noinline and free of cleanups, so the unwinder passes through from the faulting instruction.
__attribute__((noinline)) std::int64_t Divide(std::int64_t a, std::int64_t b) { return a / b; }

__attribute__((noinline)) void X87DivideOneByZero() {
  asm volatile("fld1\n\tfldz\n\tfdivrp\n\tfwait\n\tfstp %%st(0)" ::: "memory");
}

}  // namespace

TEST(FaultBridge, IntegerDivisionByZeroRaisesDivByZero) {
  volatile std::int64_t zero = 0;
  for (int i = 0; i < 100; ++i) {  // again and again: SIGFPE must stay unblocked
    try {
      volatile std::int64_t quotient = Divide(1, zero);
      (void)quotient;
      ADD_FAILURE() << "no exception";
    } catch (const EDivByZero& e) {
      EXPECT_EQ(e.Message(), "Division by zero");
    }
  }
}

TEST(FaultBridge, X87ZeroDivideRaisesAMathErrorAndResetsToTheSettingsWord) {
  testing_x87::TStartupWordGuard guard;
  RTLSetRoundMode(x87::RoundUp);
  const std::uint16_t word = RTLGetControlWord();
  EXPECT_THROW(X87DivideOneByZero(), EZeroDivide);
  EXPECT_EQ(RTLGetControlWord(), word);
  EXPECT_EQ(RTLStackDepth(), 0) << "the operands of the faulting division are gone";
}
