#include "kernels/Kernels.h"

#include "rtl/Exceptions.h"

TFloorExtendedFunction FloorExtendedFunction = FloorExtendedQVM1;
TFloorDoubleFunction FloorDoubleFunction = FloorDoubleQVM1;
TFloorSingleFunction FloorSingleFunction = FloorSingleQVM1;

namespace {
bool IsCatalogueIndex(int index) { return index >= 0 && index < KernelsPerPrecision; }
}  // namespace

std::string_view KernelLabel(TPrecision precision, int index) {
  if (!IsCatalogueIndex(index)) throw Exception(msg::InvalidFunction);
  switch (precision) {
    case TPrecision::Extended: return ExtendedKernels[index].Label;
    case TPrecision::Double: return DoubleKernels[index].Label;
    case TPrecision::Single: return SingleKernels[index].Label;
  }
  throw Exception(msg::InvalidFunction);
}

void SelectFloorFunction(TPrecision precision, int index) {
  if (!IsCatalogueIndex(index)) throw Exception(msg::InvalidFunction);
  switch (precision) {
    case TPrecision::Extended: FloorExtendedFunction = ExtendedKernels[index].Function; break;
    case TPrecision::Double: FloorDoubleFunction = DoubleKernels[index].Function; break;
    case TPrecision::Single: FloorSingleFunction = SingleKernels[index].Function; break;
  }
}
