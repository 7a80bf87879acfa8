// Kernels that are wrong on purpose, appended to the catalogue at start-up of the test build of
// floorbench-cli, as loaded kernels will be.
#include <cstdint>

#include "kernels/Kernels.h"
#include "rtl/ControlWord.h"
#include "validation/SlotFixtures.h"

namespace {

std::uint16_t ReadWord() {
  std::uint16_t word;
  asm volatile("fnstcw %0" : "=m"(word));
  return word;
}

// Floors correctly and masks the zero-divide exception on every call.
std::int64_t MasksZeroDivide(double x) {
  const std::uint16_t word = ReadWord() | x87::MaskZeroDivide;
  asm volatile("fldcw %0" : : "m"(word));
  return FloorDoubleQVM1(x);
}

// Floors correctly, but an invalid integer store faults under "Double" with "rmNearest".
std::int64_t FaultsUnderDoubleNearest(float x) {
  if ((ReadWord() & (x87::PrecisionField | x87::RoundField)) == 0x0200) {
    static const long double tooLarge = 1e19L;
    std::int64_t out;
    asm volatile("fldt %1\n\tfistpll %0\n\tfwait" : "=m"(out) : "m"(tooLarge));
  }
  return FloorSingleQVM1(x);
}

const bool Planted = [] {
  AddFloorKernel("FloorDoubleTruncating", fixture::Truncating<double>, true);
  AddFloorKernel("FloorDoubleMasksZeroDivide", MasksZeroDivide, true);
  AddFloorKernel("FloorSingleFaulting", FaultsUnderDoubleNearest, true);
  return true;
}();

}  // namespace
