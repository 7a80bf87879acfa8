// SPDX-License-Identifier: MIT
// What differs between the three precisions, as types: the argument width, the kernel type, the
// slot, the catalogue and the names: the width's name, the prefix every kernel label of the width
// starts with (the loader reads a user's kernel's precision from it), the reference floor's label
// and the empty kernel's. VisitPrecision turns a run-time precision into its traits, so
// code that needs the width is written once as a generic lambda.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/Kernels.h"

template <typename F>
struct TCatalogueKernel {
  std::string Label;
  F Function;
  bool Loaded = false;
};

template <TPrecision P>
struct TPrecisionTraits;

template <>
struct TPrecisionTraits<TPrecision::Extended> {
  using TValue = long double;
  using TFunction = TFloorExtendedFunction;
  static constexpr TPrecision Precision = TPrecision::Extended;
  static constexpr std::string_view Name = "Extended";
  static constexpr std::string_view LabelPrefix = "FloorExtended";
  static constexpr std::string_view ReferenceLabel = "FloorExtendedRTL";
  static constexpr std::string_view EmptyLabel = "FloorExtendedEmpty";
  static constexpr double ReferenceSweepUnits = 6.9;  // of the RTL sweep, as TKernel::SweepUnits
  static TFunction& Slot() { return FloorExtendedFunction; }
  static std::vector<TCatalogueKernel<TFunction>>& Catalogue();
};

template <>
struct TPrecisionTraits<TPrecision::Double> {
  using TValue = double;
  using TFunction = TFloorDoubleFunction;
  static constexpr TPrecision Precision = TPrecision::Double;
  static constexpr std::string_view Name = "Double";
  static constexpr std::string_view LabelPrefix = "FloorDouble";
  static constexpr std::string_view ReferenceLabel = "FloorDoubleRTL";
  static constexpr std::string_view EmptyLabel = "FloorDoubleEmpty";
  static constexpr double ReferenceSweepUnits = 5.8;  // of the RTL sweep, as TKernel::SweepUnits
  static TFunction& Slot() { return FloorDoubleFunction; }
  static std::vector<TCatalogueKernel<TFunction>>& Catalogue();
};

template <>
struct TPrecisionTraits<TPrecision::Single> {
  using TValue = float;
  using TFunction = TFloorSingleFunction;
  static constexpr TPrecision Precision = TPrecision::Single;
  static constexpr std::string_view Name = "Single";
  static constexpr std::string_view LabelPrefix = "FloorSingle";
  static constexpr std::string_view ReferenceLabel = "FloorSingleRTL";
  static constexpr std::string_view EmptyLabel = "FloorSingleEmpty";
  static constexpr double ReferenceSweepUnits = 5.8;  // of the RTL sweep, as TKernel::SweepUnits
  static TFunction& Slot() { return FloorSingleFunction; }
  static std::vector<TCatalogueKernel<TFunction>>& Catalogue();
};

// Calls visitor(TPrecisionTraits<precision>{}) and returns what it returns.
template <typename TVisitor>
decltype(auto) VisitPrecision(TPrecision precision, TVisitor&& visitor) {
  switch (precision) {
    case TPrecision::Double: return visitor(TPrecisionTraits<TPrecision::Double>{});
    case TPrecision::Single: return visitor(TPrecisionTraits<TPrecision::Single>{});
    case TPrecision::Extended: break;
  }
  return visitor(TPrecisionTraits<TPrecision::Extended>{});
}

// "Extended", "Double", "Single".
inline std::string_view PrecisionName(TPrecision precision) {
  return VisitPrecision(precision, [](auto traits) { return decltype(traits)::Name; });
}

// "FloorExtended", "FloorDouble", "FloorSingle": every kernel label of the precision starts so.
inline std::string_view LabelPrefix(TPrecision precision) {
  return VisitPrecision(precision, [](auto traits) { return decltype(traits)::LabelPrefix; });
}
// "FloorExtendedRTL" ...: the label of the precision's reference floor.
inline std::string_view ReferenceLabel(TPrecision precision) {
  return VisitPrecision(precision, [](auto traits) { return decltype(traits)::ReferenceLabel; });
}
// "FloorExtendedEmpty" ...: the label of the width's empty kernel (bench's call cost).
inline std::string_view EmptyLabel(TPrecision precision) {
  return VisitPrecision(precision, [](auto traits) { return decltype(traits)::EmptyLabel; });
}

// Every built-in label a command can name: the kernels of the three tables, the reference floors
// and the empty kernels, in that order.
inline constexpr std::array<std::string_view, 3 * KernelsPerPrecision + 6> BuiltInLabels = [] {
  std::array<std::string_view, 3 * KernelsPerPrecision + 6> labels{};
  std::size_t n = 0;
  for (const auto& k : ExtendedKernels) labels[n++] = k.Label;
  for (const auto& k : DoubleKernels) labels[n++] = k.Label;
  for (const auto& k : SingleKernels) labels[n++] = k.Label;
  labels[n++] = TPrecisionTraits<TPrecision::Extended>::ReferenceLabel;
  labels[n++] = TPrecisionTraits<TPrecision::Double>::ReferenceLabel;
  labels[n++] = TPrecisionTraits<TPrecision::Single>::ReferenceLabel;
  labels[n++] = TPrecisionTraits<TPrecision::Extended>::EmptyLabel;
  labels[n++] = TPrecisionTraits<TPrecision::Double>::EmptyLabel;
  labels[n++] = TPrecisionTraits<TPrecision::Single>::EmptyLabel;
  return labels;
}();

template <std::size_t N>
constexpr bool LabelsDistinct(const std::array<std::string_view, N>& labels) {
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = i + 1; j < N; ++j)
      if (labels[i] == labels[j]) return false;
  return true;
}

template <typename TTable>
constexpr bool LabelsStartWith(const TTable& kernels, std::string_view prefix) {
  for (const auto& k : kernels)
    if (!k.Label.starts_with(prefix) || k.Label.size() == prefix.size()) return false;
  return true;
}

// A label names one kernel everywhere (list, bench, verify, the report, the JSON), and the loader
// reads a kernel's precision from its label's prefix: both hold for the built-in tables by build.
static_assert(LabelsDistinct(BuiltInLabels), "two built-in kernels, reference floors or empty kernels share a label");
static_assert(LabelsStartWith(ExtendedKernels, TPrecisionTraits<TPrecision::Extended>::LabelPrefix) &&
                  LabelsStartWith(DoubleKernels, TPrecisionTraits<TPrecision::Double>::LabelPrefix) &&
                  LabelsStartWith(SingleKernels, TPrecisionTraits<TPrecision::Single>::LabelPrefix),
              "a built-in kernel's label does not start with its precision's prefix");
