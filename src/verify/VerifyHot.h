// The engine's innermost loops: the hot loop, which calls the kernel on a run of values and only
// counts its misses, and the noting run, which repeats such a run keeping what a miss or a fault
// needs. Internal to the verification engine.
#pragma once

#include <cstdint>

#include "verify/VerifySources.h"

namespace verify {

// Wrong results of the hot loop, noted without a branch on the result: on some processors a
// kernel's control-word load waits for a branch on the previous result to resolve.
struct TMisses {
  static constexpr unsigned Slots = 8;  // the last slot is scratch, overwritten by every call
  std::uint64_t Index[Slots];
  std::int64_t Got[Slots];
  unsigned Count = 0;

  void Note(std::uint64_t i, std::int64_t got, std::int64_t expected) {
    const unsigned slot = Count < Slots - 1 ? Count : Slots - 1;
    Index[slot] = i;
    Got[slot] = got;
    Count += got != expected;
  }
};

// The hot loops, one per precision, on a page of their own (x87hot.ld): Bits at index i, then
// Step per index, until end or the first value that must fault; returns where it stopped.
std::uint64_t HotRunDouble(TFunctions f, std::uint64_t bits, std::uint64_t step, std::uint64_t i, std::uint64_t end,
                           unsigned& missed);
std::uint64_t HotRunSingle(TFunctions f, std::uint64_t bits, std::uint64_t step, std::uint64_t i, std::uint64_t end,
                           unsigned& missed);

template <TPrecision P>
inline std::uint64_t HotRun(TFunctions f, std::uint64_t bits, std::uint64_t step, std::uint64_t i, std::uint64_t end,
                     unsigned& missed) {
  // Extended values are never consecutive patterns.
  static_assert(P != TPrecision::Extended);
  if constexpr (P == TPrecision::Double) return HotRunDouble(f, bits, step, i, end, missed);
  if constexpr (P == TPrecision::Single) return HotRunSingle(f, bits, step, i, end, missed);
}

// The same run noting what the caller needs: the index before each call (for a fault inside
// it) and the misses, without a branch on the result. Only a run the hot loop found a miss or a
// fault in is redone this way.
template <TPrecision P>
__attribute__((noinline)) std::uint64_t NotingRun(TFunctions f, std::uint64_t bits, std::uint64_t step,
                                                  std::uint64_t i, std::uint64_t end, TMisses& misses,
                                                  std::uint64_t& cursor) {
  using T = TTraits<P>;
  unsigned count = misses.Count;
  for (; i < end; ++i, bits += step) {
    const TBits v{bits, 0};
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
