// SPDX-License-Identifier: MIT
#include "timing/TimingLoops.h"

#include <cstring>
#include <stdexcept>

// Supplies what a timing loop is given: an empty kernel for a width, and a table of arguments
// stored in that width. The constructor picks a power-of-two count, so that Mask can wrap an index
// with a bitwise and, then fills the slots by cycling through the given values. SlotBytes sets the
// stride both there and in At, so the two must agree.
const void* EmptyKernel(TPrecision width) {
  switch (width) {
    case TPrecision::Extended: return reinterpret_cast<const void*>(&TimingEmptyExtended);
    case TPrecision::Double: return reinterpret_cast<const void*>(&TimingEmptyDouble);
    case TPrecision::Single: return reinterpret_cast<const void*>(&TimingEmptySingle);
  }
  return nullptr;
}

namespace {

std::size_t SlotBytes(TPrecision width) {
  switch (width) {
    case TPrecision::Extended: return 16;
    case TPrecision::Double: return 8;
    case TPrecision::Single: return 4;
  }
  return 16;
}

// The narrowing runs on the x87 under round-to-nearest, extended precision, all faults masked,
// so the stored argument does not depend on the caller's control word.
template <typename T>
T Narrow(long double value) {
  std::uint16_t saved = 0;
  const std::uint16_t nearest = 0x137F;
  T result;
  asm volatile("fnstcw %0" : "=m"(saved));
  asm volatile("fldcw %0" ::"m"(nearest));
  if constexpr (sizeof(T) == 4) {
    // The store rounds to the narrow format and pops the x87 stack; the "st" clobber tells the
    // compiler of the pop.
    asm volatile("fstps %0" : "=m"(result) : "t"(value) : "st");
  } else {
    asm volatile("fstpl %0" : "=m"(result) : "t"(value) : "st");
  }
  asm volatile("fldcw %0" ::"m"(saved));
  return result;
}

}  // namespace

TTimingValues::TTimingValues(TPrecision width, const std::vector<long double>& values) : Width(width) {
  if (values.empty()) throw std::invalid_argument("no values to time");
  // Doubling from 64 keeps a power of two: 100 values give 128 slots, the last 28 repeating values
  // 0 to 27.
  Count = MinimumCount;
  while (Count < values.size()) Count *= 2;
  // Counted in 8-byte words: 64 singles need 32, plus 2 spare.
  Storage.assign(Count * SlotBytes(width) / 8 + 2, 0);
  // 16-byte alignment for the extended slots: vector<uint64_t> gives 16 with glibc's malloc,
  // checked here rather than assumed.
  if (reinterpret_cast<std::uintptr_t>(Storage.data()) % 16 != 0)
    throw std::runtime_error("value storage not 16-byte aligned");
  auto* bytes = reinterpret_cast<unsigned char*>(Storage.data());
  for (std::size_t i = 0; i < Count; ++i) {
    const long double v = values[i % values.size()];
    unsigned char* slot = bytes + i * SlotBytes(width);
    if (width == TPrecision::Extended) {
      // An x87 extended value has 10 bytes; the slot's other 6 stay zero from the assign.
      std::memcpy(slot, &v, 10);
    } else if (width == TPrecision::Double) {
      const double d = Narrow<double>(v);
      std::memcpy(slot, &d, 8);
    } else {
      const float f = Narrow<float>(v);
      std::memcpy(slot, &f, 4);
    }
  }
}

long double TTimingValues::At(std::size_t i) const {
  const auto* slot = reinterpret_cast<const unsigned char*>(Storage.data()) + (i % Count) * SlotBytes(Width);
  if (Width == TPrecision::Extended) {
    // Zeroed first, since the copy leaves the padding bytes untouched.
    long double v = 0;
    std::memcpy(&v, slot, 10);
    return v;
  }
  if (Width == TPrecision::Double) {
    double d;
    std::memcpy(&d, slot, 8);
    return d;
  }
  float f;
  std::memcpy(&f, slot, 4);
  return f;
}
