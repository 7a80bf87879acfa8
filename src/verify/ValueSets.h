// SPDX-License-Identifier: MIT
// The values a kernel is checked on, per format: the boundary tables, the seeded random values,
// every binary32 value in the domain, and every value of an interval.
//
// Everything is built from bit patterns with integer arithmetic: a magnitude is an ordered key
// (biased exponent above the stored fraction bits), so one ulp up or down is key + 1 or key - 1
// in every format, across binades and into the denormals.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "kernels/Kernels.h"
#include "verify/Reference.h"

namespace verify {

using TKey = unsigned __int128;

struct TFormat {
  TPrecision Precision;
  int Digits;           // significand bits, the integer bit included
  int MinExponent;      // unbiased exponent of the smallest normal
  unsigned MaxBiased;   // the biased exponent of infinities and NaNs
};

const TFormat& FormatOf(TPrecision precision);

// A value from its sign and magnitude key, and back.
TBits FromKey(const TFormat& format, bool negative, TKey key);
TKey KeyOf(const TFormat& format, TBits value);
bool IsNegative(const TFormat& format, TBits value);
// The key of 2^exponent (a denormal when below the smallest normal).
TKey KeyOfPower(const TFormat& format, int exponent);
// The key of the representable magnitude next to num * 2^exponent, rounded up or down
// (num > 0 and the result normal).
TKey KeyNear(const TFormat& format, TKey num, int exponent, bool up);

// An extended value with the same value as a double, from its bits.
[[gnu::always_inline]] inline TBits ExtendedFromDouble(std::uint64_t bits) {
  constexpr std::uint64_t IntegerBit = std::uint64_t{1} << 63;
  const auto sign = static_cast<std::uint16_t>((bits >> 63) << 15);
  const unsigned biased = (bits >> 52) & 0x7FF;
  const std::uint64_t fraction = bits & 0xFFFFFFFFFFFFFull;
  if (biased == 0x7FF) return {IntegerBit | (fraction << 11), static_cast<std::uint16_t>(sign | 0x7FFF)};
  if (biased != 0) {
    return {IntegerBit | (fraction << 11), static_cast<std::uint16_t>(sign | (biased - 1023 + 16383))};
  }
  if (fraction == 0) return {0, sign};
  // A double denormal is a normal extended: fraction * 2^-1074, normalised to bit 63.
  const int lead = std::countl_zero(fraction);
  return {fraction << lead, static_cast<std::uint16_t>(sign | (16446 - 1074 - lead))};
}

// The boundary table of a format, split by the reference into values with a floor and values
// that must fault. In table order, no repeats; each value followed by its negation.
struct TBoundaryTable {
  std::vector<TBits> InDomain;
  std::vector<TBits> OutOfDomain;
};
TBoundaryTable BoundaryTable(TPrecision precision);

// The index-th seeded random value of a format: a mix of uniform bit patterns in the domain,
// magnitudes spread evenly over the binades up to 2^63, near-integers and near-halves, and
// neighbours of powers of two (RandomValues.h). The same seed and index give the same value on
// any thread.
TBits RandomValue(TPrecision precision, std::uint64_t seed, std::uint64_t index);

// Every binary32 value in the domain: the non-negative ones below 2^63, then the negative ones
// down to -2^63.
inline constexpr std::uint64_t SinglePositiveInDomain = 0x5F000000;  // bits of 2^63
inline constexpr std::uint64_t SingleInDomainCount = 2 * SinglePositiveInDomain + 1;
inline std::uint32_t SingleInDomainAt(std::uint64_t index) {
  return index < SinglePositiveInDomain ? static_cast<std::uint32_t>(index)
                                        : static_cast<std::uint32_t>(0x80000000u + (index - SinglePositiveInDomain));
}

// Every value of a format in [lo, hi], in increasing order (-0 before +0). For Extended, every
// double of the interval. Throws Exception for a NaN bound or lo > hi.
class TRangeValues {
 public:
  TRangeValues(TPrecision precision, double lo, double hi);
  std::uint64_t Count() const { return FCount; }
  std::int64_t First() const { return FFirst; }  // ordered index of value 0: -1 is -0, 0 is +0
  TBits At(std::uint64_t index) const {
    const std::uint64_t bits = PatternAt(index);
    return FPrecision == TPrecision::Extended ? ExtendedFromDouble(bits) : TBits{bits, 0};
  }
  // The single's or double's bit pattern (for Extended, the double's).
  std::uint64_t PatternAt(std::uint64_t index) const {
    const std::int64_t ordered = FFirst + static_cast<std::int64_t>(index);
    const std::uint64_t negative = ordered < 0;
    const auto magnitude = static_cast<std::uint64_t>(negative ? -1 - ordered : ordered);
    return magnitude | (negative << (FPrecision == TPrecision::Single ? 31 : 63));
  }

 private:
  TPrecision FPrecision;
  std::int64_t FFirst = 0;  // ordered index of the first value
  std::uint64_t FCount = 0;
};

}  // namespace verify
