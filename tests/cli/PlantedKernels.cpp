// SPDX-License-Identifier: MIT
// The planted kernels of support/PlantedKernels.h, appended to the catalogue at start-up of the
// test build of floorbench-cli, as loaded kernels will be.
#include "kernels/Kernels.h"
#include "support/PlantedKernels.h"

namespace {

const bool Planted = [] {
  AddFloorKernel("FloorDoubleTruncating", planted::Truncating<double>, true);
  AddFloorKernel("FloorDoubleMasksZeroDivide", planted::MasksZeroDivide<double>, true);
  AddFloorKernel("FloorSingleFaulting", planted::FaultsUnderDoubleNearest<float>, true);
  return true;
}();

}  // namespace
