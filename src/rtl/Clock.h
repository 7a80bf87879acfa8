// SPDX-License-Identifier: MIT
// The local time of day, as a fraction of a day, counted in whole milliseconds.
#pragma once

#include <cstdint>

struct TSystemTime {
  std::uint16_t Hour, Minute, Second, Milliseconds;
};

// The source of local time that RTLTime reads; the local clock unless a test replaces it.
using TLocalTimeSource = TSystemTime (*)();
TSystemTime RTLLocalClock();
// Replaces the source; nullptr restores the local clock. Returns the previous source.
TLocalTimeSource RTLSetLocalTimeSource(TLocalTimeSource source);

// (h*3600000 + m*60000 + s*1000 + ms) / 86400000: the sum as a 32-bit integer, divided on the
// x87 under the control word in force, stored as a double.
double RTLTime();
