// The seeded random values of the Double and Extended sets, computed in registers so the hot loop
// draws them itself: a counter-based generator (value i from the seed and i alone, so a run
// repeats from its seed whatever the threads or shards): one word of wyrand per value (a 128-bit
// product of a Weyl sequence) for the fraction and a second from its low product with a constant
// for the picks, ranges taken by multiplying (no division), the four kinds of value in turn by
// index (a branch the processor predicts), and no branch on the random bits. Every operation
// here costs the hot loop: drawing two full words per value took it from 0.64 to 0.51 of the
// every-binary32 pace. splitmix64 only turns the seed into the start of the sequence.
#pragma once

#include <algorithm>
#include <cstdint>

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
  using Key = std::uint64_t;
  static constexpr int Digits = 24, MinExponent = -126;
};
template <>
struct TRandomFormat<TPrecision::Double> {
  using Key = std::uint64_t;
  static constexpr int Digits = 53, MinExponent = -1022;
};
template <>
struct TRandomFormat<TPrecision::Extended> {
  using Key = unsigned __int128;
  static constexpr int Digits = 64, MinExponent = -16382;
};

// The index-th value of the stream (StreamOf(seed)). Index mod 4 is the kind: 0 uniform over the
// bit patterns of the domain, 1 spread evenly over the binades from 1/4 up to 2^63, 2 an integer
// or a half of up to 2^62 and its neighbours two ulps either side, 3 a power of two from the
// smallest denormal up to 2^63 and its neighbours. The sign changes every four values, so each
// kind has both in equal numbers.
template <TPrecision P>
[[gnu::always_inline]] inline TBits RandomAt(std::uint64_t stream, std::uint64_t index) {
  using F = TRandomFormat<P>;
  using K = typename F::Key;
  constexpr int S = F::Digits - 1;             // stored fraction bits
  constexpr int Lowest = F::MinExponent - S;   // exponent of the smallest denormal
  constexpr std::uint64_t FractionMask = (std::uint64_t{1} << S) - 1;
  auto power = [](int e) -> K { return K{static_cast<std::uint64_t>(e - F::MinExponent + 1)} << S; };  // normal

  const std::uint64_t s1 = stream + index * WyStep;
  const std::uint64_t r2 = Fold(s1, s1 ^ WyMix);
  const std::uint64_t r1 = r2 * 0xD6E8FEB86659FD93ull;  // the low half of a product: enough for the picks
  const std::uint64_t negative = (index >> 2) & 1;
  const std::uint64_t fraction = r2 & FractionMask;
  const std::uint64_t pick = r1 >> 32;
  const std::int64_t d = static_cast<std::int64_t>((((r1 >> 29) & 7) * 5) >> 3) - 2;  // -2 .. 2 ulps
  const K delta = static_cast<K>(d);
  K key;
  switch (index & 3) {
    case 0:  // below 2^63: the biased exponents 0 .. 63 - MinExponent
      key = (K{Below(64 - F::MinExponent, pick)} << S) | fraction;
      break;
    case 1:
      key = power(-2 + static_cast<int>(Below(65, pick))) | fraction;
      break;
    case 2: {
      const int e = static_cast<int>(Below(63, pick));
      const int below = S - e;  // fraction bits below the units
      const int cut = std::max(below, 1);
      const std::uint64_t some = -static_cast<std::uint64_t>(below > 0);
      const std::uint64_t mask = ((std::uint64_t{1} << cut) - 1) & some;
      const std::uint64_t half = (std::uint64_t{1} << (cut - 1)) & some & -((r1 >> 28) & 1);
      key = (((power(e) | fraction) & ~K{mask}) | half) + delta;
      break;
    }
    default: {
      const int p = Lowest + static_cast<int>(Below(63 - Lowest + 1, pick));
      const K normal = -static_cast<K>(p >= F::MinExponent);
      const K pow2 = (power(std::max(p, F::MinExponent)) & normal) |
                     (K{std::uint64_t{1} << std::min(p - Lowest, 63)} & ~normal);
      const K wraps = -static_cast<K>((d < 0) & (pow2 < static_cast<K>(-d)));  // below zero: zero
      key = (pow2 + delta) & ~wraps;
      break;
    }
  }
  if constexpr (P == TPrecision::Extended) {
    constexpr std::uint64_t IntegerBit = std::uint64_t{1} << 63;
    const auto biased = static_cast<std::uint16_t>(key >> 63);
    const std::uint64_t significand = (static_cast<std::uint64_t>(key) & ~IntegerBit) | (biased ? IntegerBit : 0);
    return {significand, static_cast<std::uint16_t>(biased | (negative << 15))};
  } else {
    constexpr int SignBit = P == TPrecision::Single ? 31 : 63;
    return {static_cast<std::uint64_t>(key) | (negative << SignBit), 0};
  }
}

}  // namespace verify
