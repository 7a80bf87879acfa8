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

}  // namespace

// One per precision and walk, on a page of their own (x87hot.ld; a section does not stick to a
// template).
#define VERIFY_HOT_RUN(name, precision, walk)                                                            \
  __attribute__((noinline, noclone, section(".text.x87verify"))) std::uint64_t name(                     \
      TFunctions f, walk w, std::uint64_t i, std::uint64_t end, unsigned& missed) {                      \
    return HotLoop<precision>(f, w, i, end, missed);                                                     \
  }
VERIFY_HOT_RUN(HotRunDouble, TPrecision::Double, TStepWalk)
VERIFY_HOT_RUN(HotRunSingle, TPrecision::Single, TStepWalk)
VERIFY_HOT_RUN(HotRunDoubleRandom, TPrecision::Double, TRandomWalk<TPrecision::Double>)
VERIFY_HOT_RUN(HotRunExtendedRandom, TPrecision::Extended, TRandomWalk<TPrecision::Extended>)
VERIFY_HOT_RUN(HotRunExtendedRange, TPrecision::Extended, TDoubleAsExtendedWalk)
#undef VERIFY_HOT_RUN

}  // namespace verify
