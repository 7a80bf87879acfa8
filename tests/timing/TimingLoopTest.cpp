// SPDX-License-Identifier: MIT
// The timing loops call the kernel the given number of times on values[i & mask] in order, in
// both modes and every copy, add up the results, keep the x87 state, and let a fault through.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kernels/Kernels.h"
#include "rtl/ControlWord.h"
#include "rtl/Exceptions.h"
#include "support/X87Environment.h"
#include "timing/TimingLoops.h"

namespace {

std::vector<long double> Seen;  // arguments in the order the recording kernels received them

// Returns a large odd number: the latency chain must AND it away, not add it to the offset.
constexpr std::int64_t Junk = 0x7FFF'FFFF'FFFF'FFF1;
std::int64_t RecordExtended(long double x) { Seen.push_back(x); return Junk; }
std::int64_t RecordDouble(double x) { Seen.push_back(x); return Junk; }
std::int64_t RecordSingle(float x) { Seen.push_back(x); return Junk; }

const void* Recorder(TPrecision width) {
  switch (width) {
    case TPrecision::Extended: return reinterpret_cast<const void*>(&RecordExtended);
    case TPrecision::Double: return reinterpret_cast<const void*>(&RecordDouble);
    case TPrecision::Single: return reinterpret_cast<const void*>(&RecordSingle);
  }
  return nullptr;
}

const void* Qvm1(TPrecision width) {
  switch (width) {
    case TPrecision::Extended: return reinterpret_cast<const void*>(&FloorExtendedQVM1);
    case TPrecision::Double: return reinterpret_cast<const void*>(&FloorDoubleQVM1);
    case TPrecision::Single: return reinterpret_cast<const void*>(&FloorSingleQVM1);
  }
  return nullptr;
}

const std::vector<long double> Arguments = {-2.5L, -1.0L, -0.5L, 0.0L, 0.5L, 1.0L, 2.5L, 1000000.5L, -7.0L};

struct TLoopCase {
  TPrecision Width;
  TTimingMode Mode;
  int Copy;
};

std::vector<TLoopCase> AllLoops() {
  std::vector<TLoopCase> cases;
  for (TPrecision w : AllPrecisions)
    for (TTimingMode m : {TTimingMode::Throughput, TTimingMode::Latency})
      for (int c = 0; c < TimingLoopCopies; ++c) cases.push_back({w, m, c});
  return cases;
}

std::string Name(const TLoopCase& c) {
  const char* widths[] = {"Extended", "Double", "Single"};
  return std::string(widths[static_cast<int>(c.Width)]) + "/" +
         (c.Mode == TTimingMode::Throughput ? "throughput" : "latency") + "/copy" + std::to_string(c.Copy);
}

}  // namespace

// Over-long or short loops, a wrong stride or a latency chain that leaks the result into the
// address would all change the sequence of arguments.
TEST(TimingLoops, EveryLoopPassesValuesInOrderWrappingAtTheMask) {
  for (const auto& c : AllLoops()) {
    SCOPED_TRACE(Name(c));
    const TTimingValues values(c.Width, Arguments);
    const std::uint64_t calls = values.Size() + 37;  // wraps once, ends mid-array
    Seen.clear();
    std::int64_t sink = 0;
    TimingLoop(c.Width, c.Mode, c.Copy)(Recorder(c.Width), values.Data(), values.Mask(), calls, &sink);
    ASSERT_EQ(Seen.size(), calls);
    for (std::size_t i = 0; i < calls; ++i) {
      ASSERT_EQ(Seen[i], values.At(i)) << "call " << i;
      ASSERT_EQ(Seen[i], values.At(i % values.Size()));
    }
    EXPECT_EQ(static_cast<std::uint64_t>(sink), static_cast<std::uint64_t>(Junk) * calls) << "results not summed";
  }
}

TEST(TimingLoops, SumOfFloorsThroughARealKernelWithTheStateKept) {
  testing_x87::TStartupWordGuard guard;
  for (const auto& c : AllLoops()) {
    SCOPED_TRACE(Name(c));
    const TTimingValues values(c.Width, Arguments);
    std::int64_t expected = 0;
    for (std::size_t i = 0; i < 100; ++i) expected += static_cast<std::int64_t>(std::floor(values.At(i)));
    const std::uint16_t word = RTLGetControlWord();
    const int depth = RTLStackDepth();
    std::int64_t sink = 0;
    const std::uint64_t ticks = TimingLoop(c.Width, c.Mode, c.Copy)(Qvm1(c.Width), values.Data(), values.Mask(), 100, &sink);
    EXPECT_EQ(sink, expected);
    EXPECT_GT(ticks, 0u);
    EXPECT_EQ(RTLGetControlWord(), word);
    EXPECT_EQ(RTLStackDepth(), depth);
  }
}

TEST(TimingLoops, CopiesSitOnDifferentPagesAtDifferentOffsets) {
  for (TPrecision w : AllPrecisions)
    for (TTimingMode m : {TTimingMode::Throughput, TTimingMode::Latency})
      for (int a = 0; a < TimingLoopCopies; ++a)
        for (int b = a + 1; b < TimingLoopCopies; ++b) {
          const auto pa = reinterpret_cast<std::uintptr_t>(TimingLoop(w, m, a));
          const auto pb = reinterpret_cast<std::uintptr_t>(TimingLoop(w, m, b));
          EXPECT_NE(pa / 4096, pb / 4096);
          EXPECT_NE(pa % 64, pb % 64);
        }
}

// The fault leaves the kernel inside the loop: without the loop's unwind information the
// process would terminate instead of catching it.
TEST(TimingLoops, KernelFaultUnwindsThroughTheLoop) {
  testing_x87::TStartupWordGuard guard;
  const TTimingValues values(TPrecision::Extended, {1.0L, 1e19L});
  for (TTimingMode m : {TTimingMode::Throughput, TTimingMode::Latency}) {
    std::int64_t sink = 0;
    EXPECT_THROW(TimingLoop(TPrecision::Extended, m, 0)(Qvm1(TPrecision::Extended), values.Data(), values.Mask(), 10, &sink),
                 EInvalidOp);
    RTLSetControlWord(x87::StartupWord);
  }
}

TEST(TimingLoops, EmptyKernelsReturnTheirArgumentBits) {
  const long double e = 1.5L;
  std::uint64_t low;
  std::memcpy(&low, &e, 8);
  EXPECT_EQ(static_cast<std::uint64_t>(TimingEmptyExtended(e)), low);
  EXPECT_EQ(static_cast<std::uint64_t>(TimingEmptyDouble(1.5)), 0x3FF8000000000000u);
  EXPECT_EQ(static_cast<std::uint64_t>(TimingEmptySingle(1.5f)), 0x3FC00000u);
}

TEST(TimingValues, RepeatedToAPowerOfTwoAndRoundedToNearestUnderAnyWord) {
  testing_x87::TStartupWordGuard guard;
  RTLSetControlWord(static_cast<std::uint16_t>(x87::StartupWord | 0x0C00));  // toward zero
  const TTimingValues d(TPrecision::Double, {0.1L, -0.1L, 1.0L / 3});
  const TTimingValues s(TPrecision::Single, {0.1L, -0.1L, 1.0L / 3});
  RTLSetControlWord(x87::StartupWord);
  EXPECT_EQ(d.Size(), TTimingValues::MinimumCount);
  EXPECT_EQ(d.Mask(), TTimingValues::MinimumCount - 1);
  EXPECT_EQ(d.At(0), 0.1);   // the compiler's nearest double
  EXPECT_EQ(d.At(1), -0.1);
  EXPECT_EQ(d.At(2), 1.0 / 3);
  EXPECT_EQ(d.At(3), 0.1);  // repeated
  EXPECT_EQ(s.At(0), 0.1f);
  EXPECT_EQ(s.At(2), 1.0f / 3);
  const TTimingValues big(TPrecision::Extended, std::vector<long double>(65, 2.0L));
  EXPECT_EQ(big.Size(), 128u);
  EXPECT_THROW(TTimingValues(TPrecision::Double, {}), std::invalid_argument);
}
