// SPDX-License-Identifier: MIT
#include "kernels/Kernels.h"

#include "kernels/PrecisionTraits.h"
#include "rtl/Exceptions.h"

// Holds the program's current-kernel slots and a growable catalogue of kernels for each precision,
// and looks kernels up, adds, removes and selects them. VisitPrecision turns a run-time precision
// into a traits type, through which the shared templates reach that precision's catalogue and
// slot. Each catalogue starts with the built-in kernels and added ones follow, so built-in indexes
// never change. Selecting copies a function pointer from the catalogue into the slot, and the
// slots start out with the kernels at index 0.
TFloorExtendedFunction FloorExtendedFunction = FloorExtendedQVM1;
TFloorDoubleFunction FloorDoubleFunction = FloorDoubleQVM1;
TFloorSingleFunction FloorSingleFunction = FloorSingleQVM1;

namespace {

// Copies each label into a string of its own, as added kernels have, and marks the kernel as not
// loaded.
template <typename F, std::size_t N>
std::vector<TCatalogueKernel<F>> BuiltIn(const std::array<TKernel<F>, N>& kernels) {
  std::vector<TCatalogueKernel<F>> catalogue;
  for (const auto& kernel : kernels) catalogue.push_back({std::string(kernel.Label), kernel.Function, false});
  return catalogue;
}

template <typename TTraits>
bool IsCatalogueIndex(int index) {
  return index >= 0 && index < static_cast<int>(TTraits::Catalogue().size());
}

// The new kernel goes last, so its index is the new size less one: the first one added after the
// three built-in kernels gets 3. Labels are not compared with those already there.
template <typename TTraits>
int Append(std::string label, typename TTraits::TFunction function, bool loaded) {
  auto& catalogue = TTraits::Catalogue();
  catalogue.push_back({std::move(label), function, loaded});
  return static_cast<int>(catalogue.size()) - 1;
}

}  // namespace

// Built on the first call, so it is ready even when used while other globals are being
// initialised. Callers get the one shared list by reference, and what they append stays.
std::vector<TCatalogueKernel<TFloorExtendedFunction>>& TPrecisionTraits<TPrecision::Extended>::Catalogue() {
  static std::vector<TCatalogueKernel<TFunction>> catalogue = BuiltIn(ExtendedKernels);
  return catalogue;
}
std::vector<TCatalogueKernel<TFloorDoubleFunction>>& TPrecisionTraits<TPrecision::Double>::Catalogue() {
  static std::vector<TCatalogueKernel<TFunction>> catalogue = BuiltIn(DoubleKernels);
  return catalogue;
}
std::vector<TCatalogueKernel<TFloorSingleFunction>>& TPrecisionTraits<TPrecision::Single>::Catalogue() {
  static std::vector<TCatalogueKernel<TFunction>> catalogue = BuiltIn(SingleKernels);
  return catalogue;
}

int KernelCount(TPrecision precision) {
  return VisitPrecision(precision, [](auto traits) {
    return static_cast<int>(decltype(traits)::Catalogue().size());
  });
}

// The view points at the label held in the catalogue, so it should not be kept while kernels are
// added or removed.
std::string_view KernelLabel(TPrecision precision, int index) {
  return VisitPrecision(precision, [index](auto traits) -> std::string_view {
    using T = decltype(traits);
    if (!IsCatalogueIndex<T>(index)) throw Exception(msg::InvalidFunction);
    return T::Catalogue()[index].Label;
  });
}

bool IsLoadedKernel(TPrecision precision, int index) {
  return VisitPrecision(precision, [index](auto traits) {
    using T = decltype(traits);
    if (!IsCatalogueIndex<T>(index)) throw Exception(msg::InvalidFunction);
    return T::Catalogue()[index].Loaded;
  });
}

int AddFloorKernel(std::string label, TFloorExtendedFunction function, bool loaded) {
  return Append<TPrecisionTraits<TPrecision::Extended>>(std::move(label), function, loaded);
}
int AddFloorKernel(std::string label, TFloorDoubleFunction function, bool loaded) {
  return Append<TPrecisionTraits<TPrecision::Double>>(std::move(label), function, loaded);
}
int AddFloorKernel(std::string label, TFloorSingleFunction function, bool loaded) {
  return Append<TPrecisionTraits<TPrecision::Single>>(std::move(label), function, loaded);
}

// Built-in kernels come first in each catalogue, so cutting it to their number drops just the
// added ones.
void RemoveAddedFloorKernels() {
  for (TPrecision precision : AllPrecisions)
    VisitPrecision(precision, [](auto traits) { decltype(traits)::Catalogue().resize(KernelsPerPrecision); });
}

// Searches in the order of AllPrecisions, then by index, so of several kernels with the same label
// the earliest is found.
std::optional<TKernelRef> FindKernel(std::string_view label) {
  for (TPrecision precision : AllPrecisions) {
    for (int index = 0; index < KernelCount(precision); ++index)
      if (KernelLabel(precision, index) == label) return TKernelRef{precision, index};
  }
  return std::nullopt;
}

void SelectFloorFunction(TPrecision precision, int index) {
  VisitPrecision(precision, [index](auto traits) {
    using T = decltype(traits);
    // Tested before the assignment, so a bad index leaves the slot unchanged.
    if (!IsCatalogueIndex<T>(index)) throw Exception(msg::InvalidFunction);
    T::Slot() = T::Catalogue()[index].Function;
  });
}
