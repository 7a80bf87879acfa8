// Where the values of each set come from, and how a value reaches a kernel of its precision.
// Internal to the verification engine.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "verify/ValueSets.h"
#include "verify/Verify.h"

extern "C" {
std::int64_t VerifyCallExtended(TFloorExtendedFunction kernel, std::uint64_t significand, std::uint64_t signExponent);
}

namespace verify {

using TFunctions = decltype(TVerifyKernel::Function);

// The per-precision call and reference, all of it integer work outside the kernel.
template <TPrecision P>
struct TTraits;
template <>
struct TTraits<TPrecision::Single> {
  [[gnu::always_inline]] static std::int64_t Call(TFunctions f, TBits v) {
    return f.Single(std::bit_cast<float>(static_cast<std::uint32_t>(v.Lo)));
  }
  [[gnu::always_inline]] static TReference Reference(TBits v) { return ReferenceFloorSingle(static_cast<std::uint32_t>(v.Lo)); }
};
template <>
struct TTraits<TPrecision::Double> {
  [[gnu::always_inline]] static std::int64_t Call(TFunctions f, TBits v) { return f.Double(std::bit_cast<double>(v.Lo)); }
  [[gnu::always_inline]] static TReference Reference(TBits v) { return ReferenceFloorDouble(v.Lo); }
};
template <>
struct TTraits<TPrecision::Extended> {
  [[gnu::always_inline]] static std::int64_t Call(TFunctions f, TBits v) { return VerifyCallExtended(f.Extended, v.Lo, v.Hi); }
  [[gnu::always_inline]] static TReference Reference(TBits v) { return ReferenceFloorExtended(v.Hi, v.Lo); }
};

// A run of consecutive bit patterns: Bits at the index asked for, then Step per index, up to
// (not including) index Until.
struct TSegment {
  std::uint64_t Bits;
  std::uint64_t Step;  // +1, or -1 modulo 2^64
  std::uint64_t Until;
};

struct TTableSource {
  static constexpr bool Linear = false;
  const std::vector<TBits>* Values;
  TBits operator()(std::uint64_t i) const { return (*Values)[i]; }
};
struct TAllSingleSource {
  static constexpr bool Linear = true;
  TBits operator()(std::uint64_t i) const { return {SingleInDomainAt(i), 0}; }
  TSegment Segment(std::uint64_t i) const {
    if (i < SinglePositiveInDomain) return {i, 1, SinglePositiveInDomain};
    return {SingleInDomainAt(i), 1, SingleInDomainCount};
  }
};
struct TRandomSource {
  static constexpr bool Linear = false;
  TPrecision Precision;
  std::uint64_t Seed;
  TBits operator()(std::uint64_t i) const { return RandomValue(Precision, Seed, i); }
};
template <TPrecision P>
struct TRangeSource {
  // Extended values are widened doubles, not consecutive patterns.
  static constexpr bool Linear = P != TPrecision::Extended;
  const TRangeValues* Range;
  TBits operator()(std::uint64_t i) const { return Range->At(i); }
  TSegment Segment(std::uint64_t i) const {
    const std::int64_t ordered = Range->First() + static_cast<std::int64_t>(i);
    if (ordered >= 0) return {Range->At(i).Lo, 1, ~std::uint64_t{0}};
    // Negative values: the magnitude falls as the index rises, until +0.
    return {Range->At(i).Lo, ~std::uint64_t{0}, i + static_cast<std::uint64_t>(-ordered)};
  }
};

// The tables of each format, built once.
const TBoundaryTable& TableOf(TPrecision precision);

struct TBulk {
  const char* Name = nullptr;
  std::uint64_t Count = 0;
};

// The set after the tables: a range, every binary32 value, the random values, or none.
TBulk BulkOf(TPrecision precision, const TVerifyOptions& options, const std::optional<TRangeValues>& range);

}  // namespace verify
