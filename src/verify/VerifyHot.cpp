// SPDX-License-Identifier: MIT
#include "verify/VerifyHot.h"

namespace verify {

namespace {

// The hot loop: value, reference, kernel, compare, all in registers, and nothing stored per
// value (a few stores per call cost this loop a quarter of its rate): misses are only counted.
// Returns at the end or at the first value that must fault.
template <TPrecision P, class Walk>
[[gnu::always_inline]] inline std::uint64_t HotLoop(TFunctions f, Walk w, std::uint64_t i, std::uint64_t end,
                                                    unsigned& missed) {
  using T = TTraits<P>;
  unsigned count = 0;
  for (; i < end; ++i, w.Next()) {
    const TBits v = w.Value(i);
    const TReference expected = T::Reference(v);
    if (!expected.InDomain) [[unlikely]] break;
    count += T::Call(f, v) != expected.Floor;
  }
  missed = count;
  return i;
}

// A random walk's step out of line: the value at i of any kind, for the few before and after
// the rounds and those at 2^63 and above. -1: the value must fault; else 1 for a miss. A result,
// not a count by reference, so that the loop keeps its count in a register.
template <TPrecision P>
__attribute__((noinline)) int RandomMissAt(TFunctions f, std::uint64_t stream, std::uint64_t i) {
  const TBits v = RandomAt<P>(stream, i);
  const TReference expected = ReferenceFloor(P, v);
  if (!expected.InDomain) return -1;
  return TTraits<P>::Call(f, v) != expected.Floor;
}

// One random value of a known kind and sign: drawn, its floor, the call. False: the value must
// fault. The sign a constant, so that a positive value's floor is a shift.
template <TPrecision P, unsigned Kind, bool Negative>
[[gnu::always_inline]] inline bool RandomStepOfSign(TFunctions f, std::uint64_t stream, std::uint64_t i,
                                                    unsigned& count) {
  const TDrawn v = RandomOfKind<P, Kind>(stream, i, Negative);
  if (Kind >= 2 && v.Shift <= 0) [[unlikely]] {
    const int miss = RandomMissAt<P>(f, stream, i);
    if (miss < 0) return false;
    count += static_cast<unsigned>(miss);
    return true;
  }
  std::int64_t floor = FloorOfSignificand(Negative ? ~std::uint64_t{0} : 0, v.Significand, v.Shift);
  // The floor whole in one register before the call: its parts kept across it were spilled, two
  // instructions more per value.
  asm volatile("" : "+r"(floor));
  count += TTraits<P>::Call(f, v.Bits) != floor;
  return true;
}

// A round of four values at i (i a multiple of 4), one of each kind: how many of them were done
// before one that must fault (4: all).
template <TPrecision P, bool Negative>
[[gnu::always_inline]] inline unsigned RandomRound(TFunctions f, std::uint64_t stream, std::uint64_t i,
                                                   unsigned& count) {
  if (!RandomStepOfSign<P, 0, Negative>(f, stream, i, count)) return 0;
  if (!RandomStepOfSign<P, 1, Negative>(f, stream, i + 1, count)) return 1;
  if (!RandomStepOfSign<P, 2, Negative>(f, stream, i + 2, count)) return 2;
  if (!RandomStepOfSign<P, 3, Negative>(f, stream, i + 3, count)) return 3;
  return 4;
}

// The random walks: rounds of four values, one of each kind, each kind's own code and a floor from
// the drawn parts (choosing the kind per value and decoding each value for its floor ran at half
// the every-binary32 pace), taken in pairs, the first round's values positive and the second's
// negative, each sign with code of its own. With the sign in a register the Double walk had no
// register left for the floor across the call and stored it: 0.73 of the every-binary32 pace, and
// 0.81 so built. Some placements of this loop on its page run four to five times slower (the
// layout check times it).
template <TPrecision P>
[[gnu::always_inline]] inline std::uint64_t HotLoop(TFunctions f, TRandomWalk<P> w, std::uint64_t i,
                                                    std::uint64_t end, unsigned& missed) {
  unsigned count = 0;
  const std::uint64_t stream = w.Stream;
  for (; i < end && (i & 7) != 0; ++i) {
    const int miss = RandomMissAt<P>(f, stream, i);
    if (miss < 0) goto out;
    count += static_cast<unsigned>(miss);
  }
  for (; end - i >= 8; i += 8) {
    const unsigned positives = RandomRound<P, false>(f, stream, i, count);
    if (positives < 4) { i += positives; goto out; }
    const unsigned negatives = RandomRound<P, true>(f, stream, i + 4, count);
    if (negatives < 4) { i += 4 + negatives; goto out; }
  }
  for (; i < end; ++i) {
    const int miss = RandomMissAt<P>(f, stream, i);
    if (miss < 0) break;
    count += static_cast<unsigned>(miss);
  }
out:
  missed = count;
  return i;
}

}  // namespace

// One per precision and walk, on pages of their own (x87hot.ld; a section does not stick to a
// template): the stepped walks on one, each random walk on one of the next two. No stack
// protector, as in the x87 hot block (rtl/X87Hot.h): its canary would move the timed loops.
#define VERIFY_HOT_RUN(name, precision, walk, page)                                                      \
  __attribute__((noinline, noclone, no_stack_protector, section(page))) std::uint64_t name(              \
      TFunctions f, walk w, std::uint64_t i, std::uint64_t end, unsigned& missed) {                      \
    return HotLoop<precision>(f, w, i, end, missed);                                                     \
  }
VERIFY_HOT_RUN(HotRunDouble, TPrecision::Double, TStepWalk, ".text.x87verify")
VERIFY_HOT_RUN(HotRunSingle, TPrecision::Single, TStepWalk, ".text.x87verify")
VERIFY_HOT_RUN(HotRunDoubleRandom, TPrecision::Double, TRandomWalk<TPrecision::Double>, ".text.x87verify.random.double")
VERIFY_HOT_RUN(HotRunExtendedRandom, TPrecision::Extended, TRandomWalk<TPrecision::Extended>,
               ".text.x87verify.random.extended")
VERIFY_HOT_RUN(HotRunExtendedRange, TPrecision::Extended, TDoubleAsExtendedWalk, ".text.x87verify")
#undef VERIFY_HOT_RUN

}  // namespace verify
