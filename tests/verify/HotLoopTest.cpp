// SPDX-License-Identifier: MIT
// The random walks' hot loops against a plain loop over the same indices: the kernel is handed
// exactly the values RandomAt gives, in order, and the loop counts exactly the wrong answers,
// from a start and to an end off a round, through values at 2^63 and above.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "verify/RandomValues.h"
#include "verify/Reference.h"
#include "verify/VerifyHot.h"

using namespace verify;

namespace {

// What the recording kernels saw: how many calls, a hash of the arguments in order.
std::uint64_t Calls = 0, Seen = 0;

void Record(TBits v) {
  ++Calls;
  // A mix that spreads every bit (a multiply alone leaves a flip of bit 63 in bit 63, so an even
  // number of wrong signs would cancel).
  Seen = MixBits(Seen + v.Lo);
  Seen = MixBits(Seen + v.Hi);
}

// Right but for the values whose lowest bit is set: those get their floor with its lowest bit
// flipped (not plus one, which overflows at 2^63 - 1).
std::int64_t Answer(TPrecision p, TBits v) { return ReferenceFloor(p, v).Floor ^ static_cast<std::int64_t>(v.Lo & 1); }

std::int64_t RecordingDouble(double x) {
  const TBits v{std::bit_cast<std::uint64_t>(x), 0};
  Record(v);
  return Answer(TPrecision::Double, v);
}

std::int64_t RecordingExtended(long double x) {
  TBits v;
  std::memcpy(&v.Lo, &x, 8);
  std::memcpy(&v.Hi, reinterpret_cast<const char*>(&x) + 8, 2);
  Record(v);
  return Answer(TPrecision::Extended, v);
}

struct TExpected {
  std::uint64_t Calls = 0, Seen = 0, Missed = 0, AtOrAbove2p63 = 0;
};

template <TPrecision P>
TExpected PlainLoop(std::uint64_t stream, std::uint64_t begin, std::uint64_t end) {
  TExpected e;
  Calls = Seen = 0;
  for (std::uint64_t i = begin; i < end; ++i) {
    const TDrawn d = RandomDrawnAt<P>(stream, i);
    e.AtOrAbove2p63 += d.Shift <= 0;
    if (!ReferenceFloor(P, d.Bits).InDomain) continue;
    Record(d.Bits);
    e.Missed += d.Bits.Lo & 1;
  }
  e.Calls = Calls;
  e.Seen = Seen;
  return e;
}

// The walk from begin to end through its hot loop, stepping over the values that must fault.
template <TPrecision P>
std::uint64_t HotLoop(TFunctions f, std::uint64_t stream, std::uint64_t begin, std::uint64_t end) {
  Calls = Seen = 0;
  std::uint64_t missedAll = 0;
  for (std::uint64_t i = begin; i < end;) {
    unsigned missed = 0;
    i = HotRun<P>(f, TRandomWalk<P>{stream}, i, end, missed);
    missedAll += missed;
    if (i < end) ++i;
  }
  return missedAll;
}

template <TPrecision P>
void ExpectTheValuesOfRandomAt(TFunctions f) {
  const std::uint64_t stream = StreamOf(9);
  const std::uint64_t begin = 3, end = (std::uint64_t{1} << 20) + 5;  // off a round at both ends
  const TExpected e = PlainLoop<P>(stream, begin, end);
  ASSERT_GT(e.AtOrAbove2p63, 0u);  // the walk's step out of line is taken
  const std::uint64_t missed = HotLoop<P>(f, stream, begin, end);
  EXPECT_EQ(Calls, e.Calls);
  EXPECT_EQ(Seen, e.Seen);
  EXPECT_EQ(missed, e.Missed);
}

}  // namespace

TEST(HotLoops, DoubleRandomWalkCallsTheKernelOnEachValueOfRandomAt) {
  TFunctions f;
  f.Double = RecordingDouble;
  ExpectTheValuesOfRandomAt<TPrecision::Double>(f);
}

TEST(HotLoops, ExtendedRandomWalkCallsTheKernelOnEachValueOfRandomAt) {
  TFunctions f;
  f.Extended = RecordingExtended;
  ExpectTheValuesOfRandomAt<TPrecision::Extended>(f);
}
