// SPDX-License-Identifier: MIT
// Test support: the one set of kernels with a fault planted on purpose, shared by the tests of
// the sweeps, the control-word check, the validation commands and the test build of
// floorbench-cli. Each floors correctly (through the honest kernel of its width) apart from its
// planted fault.
#pragma once

#include <cmath>
#include <cstdint>

#include "rtl/ControlWord.h"
#include "rtl/Trunc.h"
#include "support/Slots.h"
#include "support/X87Environment.h"

namespace planted {

// Rounds toward zero: wrong for every negative non-integer.
template <typename T>
std::int64_t Truncating(T x) {
  return RTLTruncValue(x);
}

template <typename T>
std::int64_t MinusOneForNegativeZero(T x) {
  if (x == 0 && std::signbit(x)) return -1;
  return fixture::TWidth<T>::Honest(x);
}

// -1 with a zero upper half: equal to the reference in its low 32 bits only.
template <typename T>
std::int64_t UnsignedMinusOne(T x) {
  const std::int64_t floor = fixture::TWidth<T>::Honest(x);
  return floor == -1 ? std::int64_t{4294967295} : floor;
}

// Masks the zero-divide exception on every call: the caller's control word changes.
template <typename T>
std::int64_t MasksZeroDivide(T x) {
  testing_x87::LoadWord(testing_x87::ReadWord() | x87::MaskZeroDivide);
  return fixture::TWidth<T>::Honest(x);
}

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
