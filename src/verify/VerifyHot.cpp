#include "verify/VerifyHot.h"

namespace verify {

namespace {

// The hot loop over consecutive bit patterns: kernel, reference, compare, and nothing stored per
// value (a few stores per call cost this loop a quarter of its rate): misses are only counted.
// Returns at the end or at the first value that must fault.
template <TPrecision P>
[[gnu::always_inline]] inline std::uint64_t HotLoop(TFunctions f, std::uint64_t bits, std::uint64_t step,
                                                    std::uint64_t i, std::uint64_t end, unsigned& missed) {
  using T = TTraits<P>;
  unsigned count = 0;
  for (; i < end; ++i, bits += step) {
    const TBits v{bits, 0};
    const TReference expected = T::Reference(v);
    if (!expected.InDomain) [[unlikely]] break;
    count += T::Call(f, v) != expected.Floor;
  }
  missed = count;
  return i;
}

}  // namespace

// One per precision, on a page of their own (x87hot.ld; a section does not stick to a template).
#define VERIFY_HOT_RUN(name, precision)                                                                   \
  __attribute__((noinline, noclone, section(".text.x87verify"))) std::uint64_t name(                     \
      TFunctions f, std::uint64_t bits, std::uint64_t step, std::uint64_t i, std::uint64_t end, unsigned& missed) { \
    return HotLoop<precision>(f, bits, step, i, end, missed);                                             \
  }
VERIFY_HOT_RUN(HotRunDouble, TPrecision::Double)
VERIFY_HOT_RUN(HotRunSingle, TPrecision::Single)
#undef VERIFY_HOT_RUN

}  // namespace verify
