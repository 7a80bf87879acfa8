// SPDX-License-Identifier: MIT
// The engine's innermost loops: the hot loop, which calls the kernel on a walk of values and only
// counts its misses, and the noting run, which repeats such a walk keeping what a miss or a fault
// needs. Internal to the verification engine.
#pragma once

#include <cstdint>
#include <type_traits>

#include "verify/VerifySources.h"

namespace verify {

// Wrong results of the hot loop, noted without a branch on the result: on some processors a
// kernel's control-word load waits for a branch on the previous result to resolve.
struct TMisses {
  static constexpr unsigned Slots = 8;  // the last slot is scratch, overwritten by every call
  std::uint64_t Index[Slots];
  std::int64_t Got[Slots];
  unsigned Count = 0;
};

// The hot loops, one per precision and walk, on pages of their own (x87hot.ld): the walk's
// values from index i until end or the first value that must fault; returns where it stopped.
#define VERIFY_HOT_RUN_DECLARE(name, walk) \
  std::uint64_t name(TFunctions f, walk w, std::uint64_t i, std::uint64_t end, unsigned& missed);
VERIFY_HOT_RUN_DECLARE(HotRunSingle, TStepWalk)
VERIFY_HOT_RUN_DECLARE(HotRunDouble, TStepWalk)
VERIFY_HOT_RUN_DECLARE(HotRunDoubleRandom, TRandomWalk<TPrecision::Double>)
VERIFY_HOT_RUN_DECLARE(HotRunExtendedRandom, TRandomWalk<TPrecision::Extended>)
VERIFY_HOT_RUN_DECLARE(HotRunExtendedRange, TDoubleAsExtendedWalk)
#undef VERIFY_HOT_RUN_DECLARE

// Values 0 to end of a walk through one hot loop alone, as the benchmarks time it: a value that
// must fault ends a run early and the next run takes the rest. Returns the misses.
template <class Walk>
unsigned HotRunThrough(TFunctions f, Walk w, std::uint64_t end,
                       std::uint64_t (*run)(TFunctions, Walk, std::uint64_t, std::uint64_t, unsigned&)) {
  unsigned missedAll = 0;
  for (std::uint64_t i = 0; i < end;) {
    unsigned missed = 0;
    i = run(f, w, i, end, missed);
    missedAll += missed;
    if (i < end) ++i;
  }
  return missedAll;
}

template <TPrecision P, class Walk>
inline std::uint64_t HotRun(TFunctions f, Walk w, std::uint64_t i, std::uint64_t end, unsigned& missed) {
  constexpr bool Step = std::is_same_v<Walk, TStepWalk>;
  if constexpr (P == TPrecision::Single && Step) {
    return HotRunSingle(f, w, i, end, missed);
  } else if constexpr (P == TPrecision::Double && Step) {
    return HotRunDouble(f, w, i, end, missed);
  } else if constexpr (P == TPrecision::Double) {
    return HotRunDoubleRandom(f, w, i, end, missed);
  } else if constexpr (P == TPrecision::Single) {
    // Single's random values (a quick check's, never the every-binary32 sweep) need no loop
    // of their own on the hot pages: the plain loop, as the noting run has it.
    static_assert(std::is_same_v<Walk, TRandomWalk<TPrecision::Single>>);
    unsigned count = 0;
    for (; i < end; ++i) {
      const TBits v = w.Value(i);
      const TReference expected = TTraits<P>::Reference(v);
      if (!expected.InDomain) [[unlikely]] break;
      count += TTraits<P>::Call(f, v) != expected.Floor;
    }
    missed = count;
    return i;
  } else if constexpr (std::is_same_v<Walk, TDoubleAsExtendedWalk>) {
    return HotRunExtendedRange(f, w, i, end, missed);
  } else {
    static_assert(P == TPrecision::Extended && std::is_same_v<Walk, TRandomWalk<TPrecision::Extended>>);
    return HotRunExtendedRandom(f, w, i, end, missed);
  }
}

// The same walk noting what the caller needs: the index before each call (for a fault inside
// it) and the misses, without a branch on the result. Only a walk the hot loop found a miss or a
// fault in is redone this way.
template <TPrecision P, class Walk>
__attribute__((noinline)) std::uint64_t NotingRun(TFunctions f, Walk w, std::uint64_t i, std::uint64_t end,
                                                  TMisses& misses, std::uint64_t& cursor) {
  using T = TTraits<P>;
  unsigned count = misses.Count;
  for (; i < end; ++i, w.Next()) {
    const TBits v = w.Value(i);
    const TReference expected = T::Reference(v);
    if (!expected.InDomain) [[unlikely]] break;
    cursor = i;
    const std::int64_t got = T::Call(f, v);
    const unsigned slot = count < TMisses::Slots - 1 ? count : TMisses::Slots - 1;
    misses.Index[slot] = i;
    misses.Got[slot] = got;
    count += got != expected.Floor;
    misses.Count = count;
  }
  return i;
}

}  // namespace verify
