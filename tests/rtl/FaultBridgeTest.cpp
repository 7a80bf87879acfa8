// SPDX-License-Identifier: MIT
// The fault bridge: faults of the processor arrive as the program's exceptions, and the unit
// is the user's again afterwards.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <thread>

#include "rtl/ControlWord.h"
#include "kernels/Kernels.h"
#include "rtl/Exceptions.h"
#include "rtl/FaultBridge.h"
#include "support/X87Environment.h"

namespace {

// Noinline and free of cleanups, so the unwinder passes through from the faulting instruction.
// The processor's trap is the subject: the sanitizer's own check stays out of it.
__attribute__((noinline, no_sanitize("integer-divide-by-zero"))) std::int64_t Divide(std::int64_t a, std::int64_t b) { return a / b; }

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

// Faults on a kernel thread other than the main one: the worker marks itself, as a verifying
// worker does, and catches the kernel's fault there.
TEST(FaultBridge, WorkerThreadThatMarksItselfGetsEInvalidOpFromAKernel) {
  bool caught = false;
  std::string message;
  std::thread worker([&] {
    RTLEnterKernelThread();
    RTLSetControlWord(x87::StartupWord);  // its own word: a thread's x87 state is its own
    try {
      volatile std::int64_t result = FloorExtendedQVM1(1e19L);
      (void)result;
    } catch (const EInvalidOp& e) {
      caught = true;
      message = e.Message();
    }
  });
  worker.join();
  EXPECT_TRUE(caught);
  EXPECT_EQ(message, msg::InvalidOp);
}

// A fault on a thread that never said it runs kernels (Qt's own threads) would throw into code
// that cannot catch it: the process ends by SIGFPE instead.
TEST(FaultBridgeDeathTest, FaultOnAnUnmarkedThreadEndsTheProcessBySigfpe) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::thread other([] {
          try {
            volatile std::int64_t result = FloorExtendedQVM1(1e19L);
            (void)result;
          } catch (...) {
            _exit(3);
          }
          _exit(4);
        });
        other.join();
      },
      testing::KilledBySignal(SIGFPE), "");
}

// SIGFPE sent by a process is no fault of ours: the default action, never a false exception.
TEST(FaultBridgeDeathTest, SigfpeSentByAProcessGetsTheDefaultAction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* Name;
    std::function<void()> Send;
  } senders[] = {
      {"kill", [] { kill(getpid(), SIGFPE); }},
      {"sigqueue", [] { sigqueue(getpid(), SIGFPE, sigval{}); }},
      {"tgkill", [] { syscall(SYS_tgkill, getpid(), gettid(), SIGFPE); }},
      {"raise", [] { raise(SIGFPE); }},
  };
  for (const auto& sender : senders) {
    SCOPED_TRACE(sender.Name);
    EXPECT_EXIT(
        {
          try {
            sender.Send();
            for (int i = 0; i < 100; ++i) usleep(10000);  // the signal may arrive a little later
          } catch (...) {
            _exit(3);
          }
          _exit(4);
        },
        testing::KilledBySignal(SIGFPE), "");
  }
}
