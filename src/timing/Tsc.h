// SPDX-License-Identifier: MIT
// The time-stamp counter: reading it and its frequency.
#pragma once

#include <cstdint>

// lfence; rdtsc: the counter once every earlier instruction has completed.
std::uint64_t ReadTsc();

// TSC ticks per nanosecond, measured against CLOCK_MONOTONIC_RAW over `rounds` windows of
// `windowMs` milliseconds; the median window.
double CalibrateTscTicksPerNs(int rounds = 5, int windowMs = 20);

// CPUID: an invariant TSC (constant rate, runs in every power state).
bool TscIsInvariant();
