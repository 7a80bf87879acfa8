// SPDX-License-Identifier: MIT
// A program that names nothing of floorcore but a kernel: linking the library alone must give it
// the start-up control word and the fault bridge. Exit 0 when both are there.
#include <cstdint>
#include <cstdio>

#include "kernels/Kernels.h"
#include "rtl/Exceptions.h"

namespace {
// Read here rather than through floorcore, which would pull the start-up code in by itself.
std::uint16_t ControlWord() {
  std::uint16_t word;
  asm volatile("fnstcw %0" : "=m"(word));
  return word;
}
}  // namespace

int main() {
  // The start-up word as the unit reports it (reserved bit 6 may read back as set).
  const std::uint16_t word = ControlWord() & ~0x0040;
  if (word != 0x1332) {
    std::fprintf(stderr, "control word at main is 0x%04X, not the start-up word 0x1332\n", word);
    return 1;
  }
  try {
    const std::int64_t result = FloorExtendedQVM1(1e19L);
    std::fprintf(stderr, "FloorExtendedQVM1(1e19) returned %lld instead of raising EInvalidOp\n",
                 static_cast<long long>(result));
    return 1;
  } catch (const EInvalidOp& e) {
    return 0;
  }
}
