// SPDX-License-Identifier: MIT
// The seeded random values of the Double and Extended sets, computed in registers so the hot loop
// draws them itself: a counter-based generator (value i from the seed and i alone, so a run
// repeats from its seed whatever the threads or shards): one word of wyrand per value (a 128-bit
// product of a Weyl sequence) for the fraction and its low product with a constant for the
// picks, ranges taken by multiplying (no division), the four kinds of value in turn by index,
// and no branch on the random bits. Every operation here costs the hot loop, which runs at the
// pace of its instruction count: drawing two full words per value took it from 0.64 to 0.51 of
// the every-binary32 pace; one function per kind, each handing the hot loop its value's parts so
// that the floor needs no decoding, from 0.53 to 0.7. splitmix64 only turns the seed into the
// start of the sequence.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "kernels/Kernels.h"
#include "verify/Reference.h"

namespace verify {

inline constexpr std::uint64_t Golden = 0x9E3779B97F4A7C15ull;

// splitmix64's output function.
[[gnu::always_inline]] inline std::uint64_t MixBits(std::uint64_t x) {
  x += Golden;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// wyrand's mix: the high and the low half of the 128-bit product, folded.
[[gnu::always_inline]] inline std::uint64_t Fold(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product >> 64) ^ static_cast<std::uint64_t>(product);
}
inline constexpr std::uint64_t WyStep = 0xA0761D6478BD642Full, WyMix = 0xE7037ED1A0B428DBull;

// Where a seed's stream starts.
[[gnu::always_inline]] inline std::uint64_t StreamOf(std::uint64_t seed) { return MixBits(seed); }

// Uniform in [0, n) from 32 random bits.
[[gnu::always_inline]] inline std::uint64_t Below(std::uint64_t n, std::uint64_t bits32) {
  return ((bits32 & 0xFFFFFFFFu) * n) >> 32;
}

template <TPrecision P>
struct TRandomFormat;
template <>
struct TRandomFormat<TPrecision::Single> {
  static constexpr int Digits = 24, MinExponent = -126;
};
template <>
struct TRandomFormat<TPrecision::Double> {
  static constexpr int Digits = 53, MinExponent = -1022;
};
template <>
struct TRandomFormat<TPrecision::Extended> {
  static constexpr int Digits = 64, MinExponent = -16382;
};

// A drawn value, and its magnitude as significand * 2^-Shift with the significand's top bit at
// bit 63, which is what the hot loop's reference needs (FloorOfSignificand).
struct TDrawn {
  TBits Bits;
  std::uint64_t Significand;
  int Shift;
};

// The index-th value of the stream (StreamOf(seed)), of the given kind (index mod 4): 0 uniform
// over the bit patterns of the domain, 1 spread evenly over the binades from 1/4 up to 2^63, 2 an
// integer or a half of up to 2^62 and its neighbours two ulps either side, 3 a power of two from
// the smallest denormal up to 2^63 and its neighbours. The sign changes every four values
// (negative: (index >> 2) & 1), so each kind has both in equal numbers. One function per kind,
// so that the hot loop, taking the kinds in turn, has no choice to make per value; each builds
// its value from the parts it drew, so its floor needs no decoding.
template <TPrecision P, unsigned Kind>
[[gnu::always_inline]] inline TDrawn RandomOfKind(std::uint64_t stream, std::uint64_t index, std::uint64_t negative) {
  using F = TRandomFormat<P>;
  constexpr int S = F::Digits - 1;              // stored fraction bits
  constexpr std::uint64_t FractionMask = (std::uint64_t{1} << S) - 1;
  constexpr std::uint64_t One = 1 - F::MinExponent;  // the biased exponent of 1
  constexpr int Shift = 64 - F::MinExponent;         // of a top bit at 63, less the biased exponent
  constexpr bool Wide = P == TPrecision::Extended;
  constexpr int SignBit = P == TPrecision::Single ? 31 : 63;

  const std::uint64_t s1 = stream + index * WyStep;
  const std::uint64_t r2 = Fold(s1, s1 ^ WyMix);
  const std::uint64_t r1 = r2 * 0xD6E8FEB86659FD93ull;  // the low half of a product: enough for the picks
  const std::uint64_t pick = r1 >> 32;
  const std::int64_t d = static_cast<std::int64_t>((((r1 >> 29) & 7) * 5) >> 3) - 2;  // -2 .. 2 ulps
  // A value from its biased exponent and stored fraction; normal is all ones or zero.
  auto value = [&](std::uint64_t biased, std::uint64_t fraction, std::uint64_t normal) -> TDrawn {
    const int shift = Shift - static_cast<int>(biased | (normal ? 0 : 1));
    if constexpr (Wide) {
      const std::uint64_t significand = fraction | (normal << 63);
      return {{significand, static_cast<std::uint16_t>(biased | (negative << 15))}, significand, shift};
    } else {
      return {{(biased << S) | fraction | (negative << SignBit), 0}, (fraction << (63 - S)) | (normal << 63), shift};
    }
  };
  // Parts moved d ulps: the fraction carried into the exponent or borrowed from it (the
  // magnitude as one integer, the exponent above the fraction). Only a power of two can go below
  // zero (to zero) or to a denormal.
  auto moved = [&](std::uint64_t biased, std::uint64_t fraction, auto power) -> TDrawn {
    constexpr bool Power = decltype(power)::value;
    std::uint64_t b, f;
    if constexpr (Wide) {
      // The key is biased:fraction*2 (128 bits) plus 2d, sign-extended: in two words, for a 128-bit
      // integer's add went through the stack.
      const std::uint64_t low = fraction << 1;
      const std::uint64_t step = static_cast<std::uint64_t>(d * 2);
      f = low + step;
      b = biased + static_cast<std::uint64_t>(f < low) - static_cast<std::uint64_t>(d < 0);
      f >>= 1;
      if constexpr (Power) {
        const std::uint64_t keep = ~static_cast<std::uint64_t>(static_cast<std::int64_t>(b) >> 63);
        b &= keep;
        f &= keep;
      }
    } else {
      std::uint64_t key = ((biased << S) | fraction) + static_cast<std::uint64_t>(d);
      if constexpr (Power) key &= ~static_cast<std::uint64_t>(static_cast<std::int64_t>(key) >> 63);
      b = key >> S;
      f = key & FractionMask;
    }
    return value(b, f, Power ? -static_cast<std::uint64_t>(b != 0) : ~std::uint64_t{0});
  };
  const std::uint64_t fraction = r2 & FractionMask;
  if constexpr (Kind == 0) {  // below 2^63: the biased exponents 0 .. 63 - MinExponent
    const std::uint64_t biased = Below(64 - F::MinExponent, pick);
    return value(biased, fraction, -static_cast<std::uint64_t>(biased != 0));
  } else if constexpr (Kind == 1) {
    return value(One - 2 + Below(65, pick), fraction, ~std::uint64_t{0});
  } else if constexpr (Kind == 2) {
    const int e = static_cast<int>(Below(63, pick));
    // The fraction's bits below the units cleared, and the half's set or not.
    const int below = std::max(S - e, 0);
    const std::uint64_t f = ((fraction >> below) << below) | ((((r1 >> 28) & 1) << below) >> 1);
    return moved(One + static_cast<std::uint64_t>(e), f, std::false_type{});
  } else {
    static_assert(Kind == 3);
    // 2^p for p from the smallest denormal's exponent (MinExponent - S) up to 63.
    const std::uint64_t q = Below(63 - F::MinExponent + S + 1, pick);
    const bool normal = q >= static_cast<std::uint64_t>(S);
    const std::uint64_t biased = normal ? q - S + 1 : 0;
    const std::uint64_t power = normal ? 0 : std::uint64_t{1} << (q & 63);
    return moved(biased, power, std::true_type{});
  }
}

template <TPrecision P>
[[gnu::always_inline]] inline TDrawn RandomDrawnAt(std::uint64_t stream, std::uint64_t index) {
  const std::uint64_t negative = (index >> 2) & 1;
  switch (index & 3) {
    case 0: return RandomOfKind<P, 0>(stream, index, negative);
    case 1: return RandomOfKind<P, 1>(stream, index, negative);
    case 2: return RandomOfKind<P, 2>(stream, index, negative);
  }
  return RandomOfKind<P, 3>(stream, index, negative);
}

template <TPrecision P>
[[gnu::always_inline]] inline TBits RandomAt(std::uint64_t stream, std::uint64_t index) {
  return RandomDrawnAt<P>(stream, index).Bits;
}

}  // namespace verify
