// Test support: kernels with a fault planted on purpose, shared by the tests of the sweeps, the
// control-word check and the validation commands. Each floors correctly (through the honest
// kernel of its width) apart from its planted fault.
#pragma once

#include <cstdint>

#include "rtl/ControlWord.h"
#include "support/Slots.h"
#include "support/X87Environment.h"

namespace planted {

// Leaves the precision exception unmasked after an honest floor: the next inexact x87 result,
// wherever it is, faults.
template <typename T>
std::int64_t UnmasksPrecision(T x) {
  const std::int64_t floor = fixture::TWidth<T>::Honest(x);
  testing_x87::LoadWord(testing_x87::ReadWord() & ~x87::MaskPrecision);
  return floor;
}

// An invalid integer store under precision "Double" with "rmNearest" (the fifth combination of
// the control-word check); an honest floor under every other setting.
template <typename T>
std::int64_t FaultsUnderDoubleNearest(T x) {
  constexpr std::uint16_t fields = x87::PrecisionField | x87::RoundField;
  if ((testing_x87::ReadWord() & fields) == x87::WithPrecision(0, x87::Precision53)) {
    static const long double tooLarge = 1e19L;
    std::int64_t out;
    asm volatile("fldt %1\n\tfistpll %0\n\tfwait" : "=m"(out) : "m"(tooLarge));
  }
  return fixture::TWidth<T>::Honest(x);
}

}  // namespace planted
