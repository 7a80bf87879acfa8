// What differs between the three precisions, as types: the argument width, the kernel type, the
// slot, the catalogue and the name. VisitPrecision turns a run-time precision into its traits, so
// code that needs the width is written once as a generic lambda.
#pragma once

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
  static TFunction& Slot() { return FloorExtendedFunction; }
  static std::vector<TCatalogueKernel<TFunction>>& Catalogue();
};

template <>
struct TPrecisionTraits<TPrecision::Double> {
  using TValue = double;
  using TFunction = TFloorDoubleFunction;
  static constexpr TPrecision Precision = TPrecision::Double;
  static constexpr std::string_view Name = "Double";
  static TFunction& Slot() { return FloorDoubleFunction; }
  static std::vector<TCatalogueKernel<TFunction>>& Catalogue();
};

template <>
struct TPrecisionTraits<TPrecision::Single> {
  using TValue = float;
  using TFunction = TFloorSingleFunction;
  static constexpr TPrecision Precision = TPrecision::Single;
  static constexpr std::string_view Name = "Single";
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
