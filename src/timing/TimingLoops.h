// SPDX-License-Identifier: MIT
// The timing loops (TimingLoops.S) and the empty kernels, as C++ sees them.
#pragma once

#include <cstdint>
#include <vector>

#include "kernels/Kernels.h"

enum class TTimingMode { Throughput, Latency };

// Copies of every timing loop, each on its own page at its own offset.
inline constexpr int TimingLoopCopies = 4;

using TTimingLoop = std::uint64_t (*)(const void* kernel, const void* values, std::uint64_t mask,
                                      std::uint64_t calls, std::int64_t* sink);

extern "C" {
extern const TTimingLoop TimingLoopTable[3][2][TimingLoopCopies];
// Kernel-shaped, no x87: each returns its argument's low bits, so a latency chain runs through it.
std::int64_t TimingEmptyExtended(long double X);
std::int64_t TimingEmptyDouble(double X);
std::int64_t TimingEmptySingle(float X);
}

inline TTimingLoop TimingLoop(TPrecision width, TTimingMode mode, int copy) {
  return TimingLoopTable[static_cast<int>(width)][static_cast<int>(mode)][copy];
}

const void* EmptyKernel(TPrecision width);

// The arguments of a timing loop in one width: the given values repeated to a power-of-two
// count (at least MinimumCount), aligned as the loops need. Converted on the x87 under
// round-to-nearest, whatever the caller's word.
class TTimingValues {
 public:
  static constexpr std::size_t MinimumCount = 64;
  TTimingValues(TPrecision width, const std::vector<long double>& values);
  const void* Data() const { return Storage.data(); }
  std::uint64_t Mask() const { return Count - 1; }
  std::size_t Size() const { return Count; }
  // Value i as a long double (exact: widening).
  long double At(std::size_t i) const;

 private:
  TPrecision Width;
  std::size_t Count = 0;
  std::vector<std::uint64_t> Storage;  // 16-byte slots for extended values, packed otherwise
};
