// SPDX-License-Identifier: MIT
#include "verify/Shrink.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace verify {

namespace {

// Reduces a failing value to something simpler by working on its sign, odd significand and power
// of two instead of its encoding. Shrink asks ShrinkCandidates for a sorted list, takes the first
// entry that still fails and starts again from it. The list is built by decoding with PartsOf,
// deriving new parts, and keeping those that BitsOf can encode exactly, that SimplicityOf ranks
// strictly below the current value, and that lie on the same side of the floor's domain. That
// strict ordering is what makes the search end even without the call limit.
struct TFormat {
  int Bits;      // significand bits, the integer bit included
  int Bias;
  int MaxLead;   // the largest binade
  int MinLow;    // the exponent of the smallest denormal
};

// MinLow follows from the other fields as 1 - Bias - (Bits - 1); for Single that is 1 - 127 - 23 =
// -149.
TFormat FormatOf(TPrecision precision) {
  switch (precision) {
    case TPrecision::Single: return {24, 127, 127, -149};
    case TPrecision::Double: return {53, 1023, 1023, -1074};
    case TPrecision::Extended: break;
  }
  return {64, 16383, 16383, -16445};
}

// Gives 0 for zero, because countl_zero of a zero 64-bit word is 64. For 2^64 the high word is 1,
// so the result is 128 - 63 = 65.
int BitLength(unsigned __int128 m) {
  const auto hi = static_cast<std::uint64_t>(m >> 64);
  return hi ? 128 - std::countl_zero(hi) : 64 - std::countl_zero(static_cast<std::uint64_t>(m));
}

// m * 2^e with the trailing zeros moved into e; none when the significand needs over 64 bits.
std::optional<TValueParts> Normalized(bool negative, unsigned __int128 m, int e) {
  // Zero must leave here, since the loop below would never find a set bit. Its sign is kept, so -0
  // and +0 stay distinct.
  if (m == 0) return TValueParts{negative, 0, 0};
  while ((m & 1) == 0) {
    m >>= 1;
    ++e;
  }
  // Width is measured after the zeros are stripped, so a carry up to 2^64 passes as M = 1 with a
  // larger exponent.
  if (BitLength(m) > 64) return std::nullopt;
  return TValueParts{negative, static_cast<std::uint64_t>(m), e};
}

// A magnitude m * 2^e in 128 bits, for the sums the candidates are made of.
struct TFixed {
  unsigned __int128 M = 0;
  int E = 0;
};

// Adds or subtracts exactly by bringing both operands to the smaller exponent: 3 * 2^0 plus 1 *
// 2^-1 becomes (6 + 1) * 2^-1, which is 3.5. Returns none when the aligned operands are too wide
// or the difference would be negative, as a TFixed carries no sign.
std::optional<TFixed> Sum(TFixed a, TFixed b, bool subtract = false) {
  if (a.M == 0 && !subtract) return b;
  if (b.M == 0) return a;
  const int e = std::min(a.E, b.E);
  const int sa = a.E - e, sb = b.E - e;
  // Checked before shifting: it keeps both shift counts below 128 and leaves room for the carry of
  // the addition.
  if (sa + BitLength(a.M) > 126 || sb + BitLength(b.M) > 126) return std::nullopt;
  const unsigned __int128 x = a.M << sa, y = b.M << sb;
  if (subtract && y > x) return std::nullopt;
  return TFixed{subtract ? x - y : x + y, e};
}

// The exponent of the leading bit, so 3 * 2^-1 (1.5) gives -1 + 2 - 1 = 0. Zero has no leading bit
// and is given 0 by convention.
int LeadOf(const TValueParts& p) { return p.M ? p.E + BitLength(p.M) - 1 : 0; }

// The candidates made from a nonzero value's own bits.
template <class Add, class AddFixed>
void AddNearer(const TValueParts& v, const Add& add, const AddFixed& addFixed) {
  const int lead = LeadOf(v);
  const int n = BitLength(v.M);
  // The significand at every binade nearer 1.
  for (int to = 0; to != lead; to += lead > 0 ? 1 : -1) add(TValueParts{v.Negative, v.M, v.E + (to - lead)});
  // Fewer significant bits: the top k, cut, and rounded up one unit of the k-th.
  for (int k = 1; k < n; ++k) {
    // With M = 13 (binary 1101) and k = 2, drop is 2 and cut is 3, giving 12 and 16 in units of
    // 2^E. Normalized later turns that 16 into a single bit.
    const int drop = n - k;
    const std::uint64_t cut = v.M >> drop;
    addFixed(v.Negative, TFixed{cut, v.E + drop});
    addFixed(v.Negative, TFixed{static_cast<unsigned __int128>(cut) + 1, v.E + drop});
  }
  // The integer part with fewer bits, one either side, with a half or the value's own fraction.
  if (lead >= 0) {
    // A leading bit at or above 2^0 means -E is at most 63, so the shifts here are in range. For
    // 13 * 2^-2 (3.25) whole is 3 and fraction is 1 * 2^-2.
    const TFixed whole = v.E >= 0 ? TFixed{v.M, v.E} : TFixed{v.M >> -v.E, 0};
    const TFixed fraction = v.E >= 0 ? TFixed{0, 0} : TFixed{v.M & ((std::uint64_t{1} << -v.E) - 1), v.E};
    const int wholeBits = BitLength(whole.M);
    for (int k = 1; k <= wholeBits; ++k) {
      const int drop = wholeBits - k;
      // Keeps the top k bits and clears the rest. From 3.25 with k = 1 top is 2, and the steps
      // below offer 2, 3 and 1, each also with .5 and .25 added.
      const TFixed top{(whole.M >> drop) << drop, whole.E};
      for (int step : {0, 1, -1}) {
        const std::optional<TFixed> base =
            step == 0 ? std::optional(top) : Sum(top, TFixed{1, 0}, step < 0);
        // For a large exponent the unit step cannot be aligned in 128 bits; that candidate is
        // simply left out.
        if (!base) continue;
        addFixed(v.Negative, base);
        addFixed(v.Negative, Sum(*base, TFixed{1, -1}));
        addFixed(v.Negative, Sum(*base, fraction));
      }
    }
  }
}

}  // namespace

std::optional<TValueParts> PartsOf(TPrecision precision, TBits bits) {
  switch (precision) {
    case TPrecision::Single: {
      const auto b = static_cast<std::uint32_t>(bits.Lo);
      const unsigned exponent = (b >> 23) & 0xFF;
      if (exponent == 0xFF) return std::nullopt;
      const std::uint64_t m = (b & 0x7FFFFF) | (exponent ? 0x800000u : 0u);
      // Exponent field 0 is read as 1, the scale of denormals. For 1.0 the field is 127 and m is
      // 2^23, so 2^23 * 2^-23 normalizes to 1 * 2^0.
      return Normalized(b >> 31, m, static_cast<int>(exponent ? exponent : 1) - 150);
    }
    case TPrecision::Double: {
      const unsigned exponent = (bits.Lo >> 52) & 0x7FF;
      if (exponent == 0x7FF) return std::nullopt;
      const std::uint64_t m = (bits.Lo & 0xFFFFFFFFFFFFFull) | (exponent ? (std::uint64_t{1} << 52) : 0);
      return Normalized(bits.Lo >> 63, m, static_cast<int>(exponent ? exponent : 1) - 1075);
    }
    case TPrecision::Extended: break;
  }
  const int exponent = bits.Hi & 0x7FFF;
  const TExtendedClass c = ClassifyExtended(bits.Hi, bits.Lo);
  if (c != TExtendedClass::Zero && c != TExtendedClass::Denormal && c != TExtendedClass::Normal &&
      c != TExtendedClass::PseudoDenormal)
    return std::nullopt;
  // A pseudo-denormal decodes to the value of the normal number with exponent field 1, so BitsOf
  // returns that ordinary encoding for it.
  return Normalized(bits.Hi >> 15, bits.Lo, (exponent ? exponent : 1) - 16446);
}

std::optional<TBits> BitsOf(TPrecision precision, const TValueParts& p) {
  const TFormat f = FormatOf(precision);
  const int n = p.M ? BitLength(p.M) : 0;
  const int lead = LeadOf(p);
  // Relies on M being odd: trailing zeros would inflate n and lower E, and refuse values that the
  // format does hold.
  if (n > f.Bits || lead > f.MaxLead || (p.M && p.E < f.MinLow)) return std::nullopt;
  std::uint64_t field = 0;     // the significand as the format stores it
  std::uint64_t exponent = 0;  // biased; zero for zeros and denormals
  if (p.M && lead >= 1 - f.Bias) {
    exponent = static_cast<std::uint64_t>(lead + f.Bias);
    // Moves the leading bit to the integer-bit position. For 1.5 in Single, 3 << 22 is 0xC00000;
    // masking off the integer bit and adding exponent 127 gives 0x3FC00000.
    field = p.M << (f.Bits - n);
  } else if (p.M) {
    // Denormals count in units of 2^MinLow, and the check above keeps this shift from being
    // negative.
    field = p.M << (p.E - f.MinLow);
  }
  switch (precision) {
    case TPrecision::Single:
      return TBits{(std::uint64_t{p.Negative} << 31) | (exponent << 23) | (field & 0x7FFFFF), 0};
    case TPrecision::Double:
      return TBits{(std::uint64_t{p.Negative} << 63) | (exponent << 52) | (field & 0xFFFFFFFFFFFFFull), 0};
    case TPrecision::Extended: break;
  }
  // Extended stores the integer bit, so field goes in unmasked, unlike in the other two formats.
  return TBits{field, static_cast<std::uint16_t>((p.Negative ? 0x8000 : 0) | exponent)};
}

TSimplicity SimplicityOf(const TValueParts& p) {
  const int lead = LeadOf(p);
  return {p.M ? BitLength(p.M) : 0, std::abs(lead), p.Negative, lead < 0, p.M};
}

std::vector<TBits> ShrinkCandidates(TPrecision precision, TBits value) {
  const std::optional<TValueParts> parts = PartsOf(precision, value);
  // Infinities and NaNs have no parts to simplify, so Shrink hands them back unchanged.
  if (!parts) return {};
  const TValueParts v = *parts;
  const TFormat f = FormatOf(precision);
  const TSimplicity bound = SimplicityOf(v);
  const bool inDomain = ReferenceFloor(precision, value).InDomain;
  std::vector<std::pair<TSimplicity, TBits>> found;
  auto add = [&](std::optional<TValueParts> c) {
    // Strictly simpler, so the value itself and anything tied with it are dropped. For -0 this
    // leaves +0 as the sole candidate.
    if (!c || !(SimplicityOf(*c) < bound)) return;
    const std::optional<TBits> bits = BitsOf(precision, *c);
    if (!bits || ReferenceFloor(precision, *bits).InDomain != inDomain) return;
    found.emplace_back(SimplicityOf(*c), *bits);
  };
  auto addFixed = [&](bool negative, std::optional<TFixed> x) {
    if (x) add(Normalized(negative, x->M, x->E));
  };
  const int lead = LeadOf(v);
  for (bool negative : {false, true}) {
    add(TValueParts{negative, 0, 0});
    add(TValueParts{negative, 1, -1});
    add(TValueParts{negative, 1, 0});
    add(TValueParts{negative, 3, -1});
    // Every power of two at most as far from 1 as the value.
    // (In the domain nothing reaches past 2^63, out of it nothing short of it.)
    const int low = std::max(inDomain ? f.MinLow : 63, -std::abs(lead));
    // A value with its leading bit at 2^5 tries 2^-5 to 2^5; an out-of-domain one at 2^70 tries
    // 2^63 to 2^70. Both ranges may include 63 because -2^63 is in the domain and +2^63 is not;
    // add rejects the wrong sign.
    const int high = std::min(inDomain ? 63 : f.MaxLead, std::abs(lead));
    for (int j = low; j <= high; ++j)
      add(TValueParts{negative, 1, j});
  }
  // Survives just when the value is negative, as positive ranks simpler.
  add(TValueParts{!v.Negative, v.M, v.E});
  if (v.M != 0) AddNearer(v, add, addFixed);
  // Equal simplicity means equal parts and so equal bits. Duplicates therefore end up adjacent,
  // which the unique call below needs.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  found.erase(std::unique(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second == b.second; }),
              found.end());
  std::vector<TBits> candidates;
  candidates.reserve(found.size());
  for (const auto& c : found) candidates.push_back(c.second);
  return candidates;
}

// Assumes that first fails and does not test it; with no simpler failure, or maxCalls of 0, it is
// what comes back.
TBits Shrink(TPrecision precision, TBits first, const std::function<bool(TBits)>& fails, unsigned maxCalls) {
  TBits best = first;
  unsigned calls = 0;
  for (bool shrunk = true; shrunk && calls < maxCalls;) {
    shrunk = false;
    for (const TBits candidate : ShrinkCandidates(precision, best)) {
      // Tested before the call, so fails runs at most maxCalls times over all rounds together.
      if (calls++ >= maxCalls) break;
      if (fails(candidate)) {
        best = candidate;
        shrunk = true;
        // The remaining candidates were derived from the old value, so a fresh list is built from
        // the new one.
        break;
      }
    }
  }
  return best;
}

}  // namespace verify
