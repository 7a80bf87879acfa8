// SPDX-License-Identifier: MIT
#include "timing/Tsc.h"

#include <cpuid.h>
#include <time.h>

#include <algorithm>
#include <vector>

// Reads the time-stamp counter and finds its rate by spinning on the raw monotonic clock.
// CalibrateTscTicksPerNs reads the clock, then the counter, at both ends of a window, so the delay
// between the two reads largely cancels.
std::uint64_t ReadTsc() {
  std::uint32_t lo, hi;
  asm volatile("lfence\n\trdtsc" : "=a"(lo), "=d"(hi)::"memory");
  return (static_cast<std::uint64_t>(hi) << 32) | lo;
}

namespace {

std::int64_t MonotonicRawNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

double CalibrateTscTicksPerNs(int rounds, int windowMs) {
  std::vector<double> rates;
  for (int r = 0; r < std::max(rounds, 1); ++r) {
    const std::int64_t t0 = MonotonicRawNs();
    const std::uint64_t c0 = ReadTsc();
    std::int64_t t1 = t0;
    while (t1 - t0 < static_cast<std::int64_t>(windowMs) * 1'000'000) t1 = MonotonicRawNs();
    const std::uint64_t c1 = ReadTsc();
    // Divides by the time that really passed, so overshooting the window does no harm.
    rates.push_back(static_cast<double>(c1 - c0) / static_cast<double>(t1 - t0));
  }
  std::sort(rates.begin(), rates.end());
  return rates[rates.size() / 2];
}

bool TscIsInvariant() {
  unsigned a, b, c, d;
  // Fails when the processor lacks this leaf.
  if (!__get_cpuid(0x80000007, &a, &b, &c, &d)) return false;
  return (d >> 8) & 1;
}
