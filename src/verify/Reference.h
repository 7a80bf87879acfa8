// SPDX-License-Identifier: MIT
// The exact floor of a value from its bit pattern, with integer arithmetic only, so that no
// precision or rounding setting can reach it.
//
// Domain: -2^63 <= X < 2^63 has a 64-bit floor; every other value (NaN, infinities, too large,
// and the extended encodings that the x87 refuses as operands) must raise the invalid-operation
// fault instead.
#pragma once

#include <cstdint>
#include <string>

#include "kernels/Kernels.h"

namespace verify {

// One value of any of the three formats: Single and Double in Lo (Hi zero); Extended with its
// 64-bit significand (explicit integer bit included) in Lo and sign and exponent in Hi.
struct TBits {
  std::uint64_t Lo = 0;
  std::uint16_t Hi = 0;
  friend bool operator==(const TBits&, const TBits&) = default;
};

struct TReference {
  bool InDomain;       // false: the kernel must raise the invalid-operation fault
  std::int64_t Floor;  // meaningful when InDomain
};

// What an 80-bit encoding is. The last four have no value: the 387 and later refuse unnormals,
// pseudo-infinities and pseudo-NaNs as invalid operands, and accept pseudo-denormals as the
// denormals of the same significand (with the denormal-operand flag).
enum class TExtendedClass {
  Zero, Denormal, Normal, Infinity, NaN, PseudoDenormal, Unnormal, PseudoInfinity, PseudoNaN
};

TExtendedClass ClassifyExtended(std::uint16_t signExponent, std::uint64_t significand);
const char* ExtendedClassName(TExtendedClass c);

// floor(m * 2^exponent), negated first when negative; m < 2^64. Out of domain when the value
// (after the sign) is below -2^63 or at least 2^63.
[[gnu::always_inline]] inline TReference FloorOfParts(bool negative, std::uint64_t m, int exponent) {
  std::uint64_t magnitude;
  std::uint64_t fraction;
  if (exponent >= 0) {
    if (m == 0) return {true, 0};
    // m * 2^exponent >= 2^63 unless m's bits all sit below bit 63 - exponent.
    if (exponent > 63 || (m >> (63 - exponent)) != 0) {
      const bool isMinus2p63 = negative && exponent <= 63 && m == (std::uint64_t{1} << (63 - exponent));
      return {isMinus2p63, isMinus2p63 ? INT64_MIN : 0};
    }
    magnitude = m << exponent;
    fraction = 0;
  } else if (exponent > -64) {
    const int shift = -exponent;
    magnitude = m >> shift;
    fraction = m << (64 - shift);
  } else {
    magnitude = 0;
    fraction = m;
  }
  // Below zero and not whole: one further down. Unsigned arithmetic, so -2^63 needs no branch.
  const std::uint64_t down = negative & (fraction != 0);
  const std::uint64_t sign = -static_cast<std::uint64_t>(negative);
  return {true, static_cast<std::int64_t>(((magnitude + down) ^ sign) - sign)};
}

// The floor of significand * 2^-shift for shift >= 1 (a magnitude below 2^63), sign all ones
// below zero: a few instructions and no branch, for the random values, whose exponents no
// predictor can follow. Below zero the floor is minus the magnitude rounded up, the significand
// plus all ones below the units, shifted down; halved first, so that the sum cannot wrap (the
// halves of the two low bits carry one when both are set).
[[gnu::always_inline]] inline std::int64_t FloorOfSignificand(std::uint64_t sign, std::uint64_t significand,
                                                             int shift) {
  // min(shift, 64) - 1, 0 .. 63, in arithmetic: the compiler made a branch of a conditional here,
  // mispredicted on a random value's exponent.
  const int over = (64 - shift) >> 31;  // all ones above 64
  const unsigned down = static_cast<unsigned>((shift - 1) | over) & 63;
  const std::uint64_t ones = (sign >> 1) >> (down ^ 63);                       // below the units, halved
  const std::uint64_t magnitude = ((significand >> 1) + ones + (significand & sign & 1)) >> down;
  return static_cast<std::int64_t>((magnitude ^ sign) - sign);
}

[[gnu::always_inline]] inline TReference ReferenceFloorSingle(std::uint32_t bits) {
  const unsigned exponent = (bits >> 23) & 0xFF;
  if (exponent == 0xFF) return {false, 0};
  const std::uint32_t m = (bits & 0x7FFFFF) | (exponent ? 0x800000u : 0u);
  return FloorOfParts(bits >> 31, m, static_cast<int>(exponent ? exponent : 1) - 150);
}

[[gnu::always_inline]] inline TReference ReferenceFloorDouble(std::uint64_t bits) {
  const unsigned exponent = (bits >> 52) & 0x7FF;
  if (exponent == 0x7FF) return {false, 0};
  const std::uint64_t m = (bits & 0xFFFFFFFFFFFFFull) | (exponent ? (std::uint64_t{1} << 52) : 0);
  return FloorOfParts(bits >> 63, m, static_cast<int>(exponent ? exponent : 1) - 1075);
}

// Zeros, denormals and pseudo-denormals are read with the smallest normal exponent, as the unit
// reads them; infinities, NaNs and the operands the unit refuses have no floor.
[[gnu::always_inline]] inline TReference ReferenceFloorExtended(std::uint16_t signExponent, std::uint64_t significand) {
  const int exponent = signExponent & 0x7FFF;
  const bool integerBit = significand >> 63;
  if (exponent == 0x7FFF || (exponent != 0 && !integerBit)) return {false, 0};
  return FloorOfParts(signExponent >> 15, significand, (exponent ? exponent : 1) - 16446);
}

// The reference for a value of the given format.
TReference ReferenceFloor(TPrecision precision, TBits value);

// "0x3F800000", "0x3FF0000000000000", "0x3FFF:8000000000000000".
std::string HexText(TPrecision precision, TBits value);
// The value in decimal, enough digits to name it exactly; the extended encodings without a
// value by their class ("pseudo-NaN").
std::string DecimalText(TPrecision precision, TBits value);

}  // namespace verify
