// SPDX-License-Identifier: MIT
#include "verify/VerifySources.h"

namespace verify {

// The tables of each format, built once.
const TBoundaryTable& TableOf(TPrecision precision) {
  // The order must match TPrecision's numeric values, which index the array below. Initialisation
  // happens on the first call and is thread-safe.
  static const TBoundaryTable tables[3] = {BoundaryTable(TPrecision::Extended), BoundaryTable(TPrecision::Double),
                                           BoundaryTable(TPrecision::Single)};
  return tables[static_cast<int>(precision)];
}

TBulk BulkOf(TPrecision precision, const TVerifyOptions& options, const std::optional<TRangeValues>& range) {
  // A range wins over the sweep and the samples; with none of them the bulk has a null name and
  // count 0.
  if (range) return {set::Range, range->Count()};
  if (precision == TPrecision::Single && options.SingleSweep) return {set::AllSingle, SingleInDomainCount};
  return options.Samples ? TBulk{set::Random, options.Samples} : TBulk{};
}

}  // namespace verify
