// SPDX-License-Identifier: MIT
// Where the values of each set come from, and how a value reaches a kernel of its precision.
// Internal to the verification engine.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "verify/RandomValues.h"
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

// A walk: the values of a bulk set from some index on, stepped in registers by the hot loop.
// Value(i) is the value at index i, the walk's index; Next() steps to the index after it.
struct TStepWalk {  // consecutive bit patterns of a single or a double
  std::uint64_t Bits;
  std::uint64_t Step;  // +1, or -1 modulo 2^64
  [[gnu::always_inline]] TBits Value(std::uint64_t) const { return {Bits, 0}; }
  [[gnu::always_inline]] void Next() { Bits += Step; }
};
struct TDoubleAsExtendedWalk {  // consecutive doubles, each widened to extended
  std::uint64_t Bits;
  std::uint64_t Step;
  [[gnu::always_inline]] TBits Value(std::uint64_t) const { return ExtendedFromDouble(Bits); }
  [[gnu::always_inline]] void Next() { Bits += Step; }
};
template <TPrecision P>
struct TRandomWalk {  // the seeded random values, index by index
  std::uint64_t Stream;  // StreamOf(seed)
  [[gnu::always_inline]] TBits Value(std::uint64_t i) const { return RandomAt<P>(Stream, i); }
  [[gnu::always_inline]] void Next() {}
};

// A walk from an index, good up to (not including) index Until.
template <class Walk>
struct TWalkFrom {
  Walk From;
  std::uint64_t Until;
};

// The sets' sources: the value at an index, and for the bulk sets (Stepped) a walk from it.
struct TTableSource {
  static constexpr bool Stepped = false;
  const std::vector<TBits>* Values;
  TBits operator()(std::uint64_t i) const { return (*Values)[i]; }
};
struct TAllSingleSource {
  static constexpr bool Stepped = true;
  TBits operator()(std::uint64_t i) const { return {SingleInDomainAt(i), 0}; }
  TWalkFrom<TStepWalk> WalkAt(std::uint64_t i) const {
    if (i < SinglePositiveInDomain) return {{i, 1}, SinglePositiveInDomain};
    return {{SingleInDomainAt(i), 1}, SingleInDomainCount};
  }
};
template <TPrecision P>
struct TRandomSource {
  static constexpr bool Stepped = true;
  std::uint64_t Stream;  // StreamOf(seed)
  TBits operator()(std::uint64_t i) const { return RandomAt<P>(Stream, i); }
  TWalkFrom<TRandomWalk<P>> WalkAt(std::uint64_t) const { return {{Stream}, ~std::uint64_t{0}}; }
};
template <TPrecision P>
struct TRangeSource {
  static constexpr bool Stepped = true;
  using Walk = std::conditional_t<P == TPrecision::Extended, TDoubleAsExtendedWalk, TStepWalk>;
  const TRangeValues* Range;
  TBits operator()(std::uint64_t i) const { return Range->At(i); }
  TWalkFrom<Walk> WalkAt(std::uint64_t i) const {
    const std::int64_t ordered = Range->First() + static_cast<std::int64_t>(i);
    if (ordered >= 0) return {{Range->PatternAt(i), 1}, ~std::uint64_t{0}};
    // Negative values: the magnitude falls as the index rises, until +0.
    return {{Range->PatternAt(i), ~std::uint64_t{0}}, i + static_cast<std::uint64_t>(-ordered)};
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
