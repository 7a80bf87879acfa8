// SPDX-License-Identifier: MIT
// The simplest failing value: after a failure, simpler values of the same kind are tried while
// the kernel still fails, as property-based testing shrinks a counterexample. Pure integer work
// on the values' parts (no x87, so no setting reaches it); the same first failure always shrinks
// to the same value.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>
#include <vector>

#include "kernels/Kernels.h"
#include "verify/Reference.h"

namespace verify {

// A value with a value: (-1)^Negative * M * 2^E, M odd (or zero, with E zero).
struct TValueParts {
  bool Negative = false;
  std::uint64_t M = 0;
  int E = 0;
  friend bool operator==(const TValueParts&, const TValueParts&) = default;
};

// The parts of an encoding; none for infinities, NaNs and the extended encodings without a value.
std::optional<TValueParts> PartsOf(TPrecision precision, TBits bits);
// The encoding of the parts in the format; none when the format cannot hold the value exactly.
std::optional<TBits> BitsOf(TPrecision precision, const TValueParts& parts);

// How simple a value reads, smaller first: fewer significant bits, then a leading bit nearer
// 2^0 (values nearer 1), then positive before negative, then 2^k before 2^-k, then the smaller.
// So -0.5 is simpler than -1.5, which is simpler than -0.375.
using TSimplicity = std::tuple<int, int, bool, bool, std::uint64_t>;
TSimplicity SimplicityOf(const TValueParts& parts);

// The values tried after `value`: zero, the halves and ones, every power of two and the value's
// significand at every binade nearer 1, the value with fewer significant bits (cut and rounded
// up), its integer part with fewer bits, plus or minus one and with a half or its own fraction,
// and its negation. Simpler than `value`, on the same side of the domain (a value in the domain
// shrinks to values in it, a value that must fault to values that must), deduplicated, simplest
// first.
std::vector<TBits> ShrinkCandidates(TPrecision precision, TBits value);

// The most kernel calls one shrink makes.
inline constexpr unsigned MaxShrinkCalls = 200000;

// Shrinks `first` greedily: the simplest candidate that still fails becomes the value, until no
// candidate does or the calls run out. `fails` says whether a value still fails the same way.
TBits Shrink(TPrecision precision, TBits first, const std::function<bool(TBits)>& fails,
             unsigned maxCalls = MaxShrinkCalls);

}  // namespace verify
