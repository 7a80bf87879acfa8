// SPDX-License-Identifier: MIT
#include "verify/ValueSets.h"

#include <bit>
#include <cmath>
#include <set>
#include <utility>

#include "rtl/Exceptions.h"
#include "verify/RandomValues.h"

namespace verify {

namespace {

// Produces the values to verify with: a table of boundary encodings, single random values by seed
// and index, and ranges between two bounds. The table rests on a key, the magnitude's biased
// exponent placed directly above its fraction, so that adjacent magnitudes have adjacent integers.
// BoundaryTable computes keys with KeyOfPower and KeyNear, steps to their neighbours by adding or
// subtracting one, encodes them with FromKey and lets ReferenceFloor decide which half of the
// table each belongs to. TRangeValues uses a signed variant of the same idea and stores a first
// index and a count instead of a list.
constexpr TFormat SingleFormat{TPrecision::Single, 24, -126, 0xFF};
constexpr TFormat DoubleFormat{TPrecision::Double, 53, -1022, 0x7FF};
constexpr TFormat ExtendedFormat{TPrecision::Extended, 64, -16382, 0x7FFF};

constexpr std::uint64_t IntegerBit = std::uint64_t{1} << 63;

int BitLength(TKey x) {
  const auto high = static_cast<std::uint64_t>(x >> 64);
  const auto low = static_cast<std::uint64_t>(x);
  if (high) return 128 - std::countl_zero(high);
  return 64 - std::countl_zero(low);
}

// As a key this is also the largest denormal: 0x7FFFFF for Single.
TKey FractionMask(const TFormat& format) { return (TKey{1} << (format.Digits - 1)) - 1; }

// The extended sign sits in Hi, so the callers deal with that format before they come here.
int SignBit(const TFormat& format) { return format.Precision == TPrecision::Single ? 31 : 63; }


}  // namespace

const TFormat& FormatOf(TPrecision precision) {
  switch (precision) {
    case TPrecision::Single: return SingleFormat;
    case TPrecision::Double: return DoubleFormat;
    case TPrecision::Extended: break;
  }
  return ExtendedFormat;
}

// Adding one to a key carries from a full fraction into the exponent: Single 0x3F7FFFFF + 1 is
// 0x3F800000, which is 1.0. Infinity and NaN keys encode the same way.
TBits FromKey(const TFormat& format, bool negative, TKey key) {
  if (format.Precision == TPrecision::Extended) {
    const auto biased = static_cast<std::uint16_t>(key >> 63);
    const auto fraction = static_cast<std::uint64_t>(key) & ~IntegerBit;
    // The key leaves out the explicit integer bit, so it is rebuilt here: set for each nonzero
    // exponent. Unnormals and the pseudo forms thus cannot come from a key.
    return {fraction | (biased ? IntegerBit : 0), static_cast<std::uint16_t>(biased | (negative ? 0x8000 : 0))};
  }
  return {static_cast<std::uint64_t>(key) | (std::uint64_t{negative} << SignBit(format)), 0};
}

// Undoes FromKey for the encodings it makes. The integer bit is discarded, so a pseudo-denormal
// gets the key of a different, smaller value.
TKey KeyOf(const TFormat& format, TBits value) {
  if (format.Precision == TPrecision::Extended) {
    return (TKey{static_cast<unsigned>(value.Hi & 0x7FFF)} << 63) | (value.Lo & ~IntegerBit);
  }
  return value.Lo & ~(std::uint64_t{1} << SignBit(format));
}

// Reads the raw sign bit, so -0 and a NaN with its sign set count as negative.
bool IsNegative(const TFormat& format, TBits value) {
  if (format.Precision == TPrecision::Extended) return value.Hi >> 15;
  return (value.Lo >> SignBit(format)) & 1;
}

// A normal power has a zero fraction: for 2^0 in Single, (0 + 126 + 1) << 23 is 0x3F800000. Below
// MinExponent it is one bit of a denormal, and exponent must not be under that of the smallest
// denormal, or the shift count is negative.
TKey KeyOfPower(const TFormat& format, int exponent) {
  if (exponent >= format.MinExponent) {
    return TKey{static_cast<unsigned>(exponent - format.MinExponent + 1)} << (format.Digits - 1);
  }
  return TKey{1} << (exponent - (format.MinExponent - format.Digits + 1));
}

// The key of num * 2^exponent, cut to the format's digits or, with up, rounded away from zero when
// bits were lost. Expects a nonzero num and a result in the normal range. For 2^24 + 1/2 in
// Single, num is 2^25 + 1 and exponent -1, giving 2^24 down and 2^24 + 2 up.
TKey KeyNear(const TFormat& format, TKey num, int exponent, bool up) {
  int length = BitLength(num);
  if (length > format.Digits) {
    const int drop = length - format.Digits;
    const bool rest = (num & ((TKey{1} << drop) - 1)) != 0;
    num >>= drop;
    exponent += drop;
    if (up && rest) ++num;
    // Rounding up 2^25 - 1 in Single goes from 2^24 - 1 to 2^24, one digit too many; halving it
    // loses nothing.
    if (BitLength(num) > format.Digits) {  // rounded up to the next power of two
      num >>= 1;
      ++exponent;
    }
    length = BitLength(num);
  }
  // A shorter num is moved up until its leading bit is the integer bit, with the exponent lowered
  // to match, so the value is unchanged.
  const int shift = format.Digits - length;
  num <<= shift;
  exponent -= shift;
  const int unbiased = exponent + format.Digits - 1;
  return (TKey{static_cast<unsigned>(unbiased - format.MinExponent + 1)} << (format.Digits - 1)) |
         (num & FractionMask(format));
}

TBoundaryTable BoundaryTable(TPrecision precision) {
  const TFormat& format = FormatOf(precision);
  std::vector<TBits> values;
  std::set<std::pair<std::uint64_t, std::uint16_t>> seen;
  auto add = [&](TBits v) {
    // The set filters repeats while the vector keeps the order of first insertion, which the final
    // tables inherit.
    if (seen.insert({v.Lo, v.Hi}).second) values.push_back(v);
  };
  auto addKey = [&](TKey key) {
    add(FromKey(format, false, key));
    add(FromKey(format, true, key));
  };
  auto addWithNeighbours = [&](TKey key) {
    // Key 0 has no predecessor; subtracting one from it would wrap.
    if (key > 0) addKey(key - 1);
    addKey(key);
    addKey(key + 1);
  };

  addKey(0);
  addKey(1);                           // smallest denormal
  addKey(FractionMask(format));        // largest denormal
  const int lowest = format.MinExponent - format.Digits + 1;
  // Covers each power of two from the smallest denormal (2^-149 in Single) to 2^64, in both signs,
  // so both edges of the domain at 2^63 are included.
  for (int e = lowest; e <= 64; ++e) addWithNeighbours(KeyOfPower(format, e));
  // n - 1/2, n, n + 1/2 for n next to 2^b; those a format cannot hold give the values either side.
  for (int b : {23, 24, 31, 32, 52, 53, 62, 63}) {
    for (int dn : {-1, 0, 1}) {
      const TKey n = (TKey{1} << b) + dn;
      for (int dh : {-1, 0, 1}) {
        // Doubling makes the half an integer, undone by the exponent -1 below. For n = 2^63 and dh
        // = -1 this is 2^64 - 1, whose 64 digits fit Extended exactly, while Single and Double get
        // the values on either side.
        const TKey twice = 2 * n + dh;
        addWithNeighbours(KeyNear(format, twice, -1, false));
        addWithNeighbours(KeyNear(format, twice, -1, true));
      }
    }
  }
  // Out of the domain: powers of two beyond 2^64, the largest finite value, infinity, NaNs.
  const int highest = static_cast<int>(format.MaxBiased) - 1 + format.MinExponent - 1;
  // Single steps up to 72 and then by (127 - 64) / 8 + 1 = 8, so 80, 88 and on to 120. The growing
  // stride keeps the huge Extended range down to a few samples.
  for (int e = 65; e <= highest; e += (e < 72 ? 1 : (highest - 64) / 8 + 1)) addWithNeighbours(KeyOfPower(format, e));
  // Infinity is the largest exponent with a zero fraction, so the key just below it is the largest
  // finite value and the keys above it are NaNs.
  const TKey infinity = TKey{format.MaxBiased} << (format.Digits - 1);
  addKey(infinity - 1);
  addKey(infinity);
  addKey(infinity | (TKey{1} << (format.Digits - 2)));  // quiet NaN
  addKey(infinity | 1);                                 // signalling NaN
  addKey(infinity | FractionMask(format));
  if (precision == TPrecision::Extended) {
    // The encodings without a value: pseudo-denormals, unnormals (and pseudo-zero),
    // pseudo-infinity, pseudo-NaNs.
    const std::pair<std::uint16_t, std::uint64_t> odd[] = {
        {0x0000, IntegerBit},          {0x0000, IntegerBit | 1},     {0x0000, ~std::uint64_t{0}},
        {0x0001, 0},                   {0x0001, 1},                  {0x3FFF, 0x4000000000000000ull},
        {0x3FFF + 62, 1},              {0x7FFE, ~IntegerBit},        {0x7FFF, 0},
        {0x7FFF, 1},                   {0x7FFF, 0x4000000000000000ull}, {0x7FFF, ~IntegerBit},
    };
    for (auto [se, sig] : odd) {
      // Added as raw bits, since FromKey derives the integer bit and could not express these.
      add({sig, se});
      add({sig, static_cast<std::uint16_t>(se | 0x8000)});
    }
  }

  TBoundaryTable table;
  // Sorting by ReferenceFloor settles the asymmetric edge: -2^63 goes to InDomain and +2^63 to
  // OutOfDomain.
  for (TBits v : values) (ReferenceFloor(precision, v).InDomain ? table.InDomain : table.OutOfDomain).push_back(v);
  return table;
}

TBits RandomValue(TPrecision precision, std::uint64_t seed, std::uint64_t index) {
  const std::uint64_t stream = StreamOf(seed);
  switch (precision) {
    case TPrecision::Single: return RandomAt<TPrecision::Single>(stream, index);
    case TPrecision::Double: return RandomAt<TPrecision::Double>(stream, index);
    case TPrecision::Extended: break;
  }
  return RandomAt<TPrecision::Extended>(stream, index);
}

namespace {
// Ordered index of an IEEE value: ... -1 is -0, 0 is +0, 1 the smallest positive denormal.
std::int64_t OrderedIndex(std::uint64_t magnitude, bool negative) {
  // A magnitude has at most 63 bits, so the lowest result is -1 - (2^63 - 1), which still fits.
  return negative ? -1 - static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
}
std::int64_t OrderedIndexOfDouble(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  return OrderedIndex(bits & ~IntegerBit, bits >> 63);
}
std::int64_t OrderedIndexOfSingle(float x) {
  const auto bits = std::bit_cast<std::uint32_t>(x);
  return OrderedIndex(bits & 0x7FFFFFFF, bits >> 31);
}
}  // namespace

TRangeValues::TRangeValues(TPrecision precision, double lo, double hi) : FPrecision(precision) {
  // Must come before the order check: comparisons with NaN are false, so lo > hi would let one
  // through.
  if (std::isnan(lo) || std::isnan(hi)) throw Exception("The range bounds must be numbers");
  if (lo > hi) throw Exception("The range is empty: LO is above HI");
  std::int64_t first;
  std::int64_t last;
  if (precision == TPrecision::Single) {
    // The singles nearest the bounds, then one step inward where they fall outside.
    const auto flo = static_cast<float>(lo);
    const auto fhi = static_cast<float>(hi);
    // Widening back to double is exact, so the comparison shows truly which way the conversion
    // went. With both bounds 0.1 the nearest single lies above, last steps below first, and the
    // count is 0.
    first = OrderedIndexOfSingle(flo) + (static_cast<double>(flo) < lo ? 1 : 0);
    last = OrderedIndexOfSingle(fhi) - (static_cast<double>(fhi) > hi ? 1 : 0);
  } else {
    // Extended shares this branch, so its ranges are also counted in steps of one double.
    first = OrderedIndexOfDouble(lo);
    last = OrderedIndexOfDouble(hi);
  }
  // An ordered index, not an encoding. Both ends are included in the count: equal bounds in Double
  // give 1, and -0 to +0 gives 0 - (-1) + 1 = 2.
  FFirst = first;
  // In unsigned arithmetic: from -inf to inf the difference is above the largest int64.
  FCount = last >= first ? static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first) + 1 : 0;
}

}  // namespace verify
