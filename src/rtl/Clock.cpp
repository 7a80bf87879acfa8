// SPDX-License-Identifier: MIT
#include "rtl/Clock.h"

#include <algorithm>
#include <ctime>

extern "C" double RTLMillisecondsToDays(std::int32_t milliseconds);  // Clock.S

namespace {
TLocalTimeSource LocalTimeSource = RTLLocalClock;
}

TSystemTime RTLLocalClock() {
  // The zone first: the first call of a process loads it (up to a millisecond with a zone file),
  // and that must not fall between the reading and the loop a benchmark times. localtime_r alone
  // would keep the zone it first saw; the user may change it.
  tzset();
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  // A leap second (possible with some time-zone data) counts as the last second of the minute,
  // so the time of day stays below one day.
  return {static_cast<std::uint16_t>(local.tm_hour), static_cast<std::uint16_t>(local.tm_min),
          static_cast<std::uint16_t>(std::min(local.tm_sec, 59)),
          static_cast<std::uint16_t>(now.tv_nsec / 1000000)};
}

TLocalTimeSource RTLSetLocalTimeSource(TLocalTimeSource source) {
  const TLocalTimeSource previous = LocalTimeSource;
  LocalTimeSource = source ? source : RTLLocalClock;
  return previous;
}

double RTLTime() {
  const TSystemTime t = LocalTimeSource();
  const std::int32_t milliseconds =
      t.Hour * 3600000 + t.Minute * 60000 + t.Second * 1000 + t.Milliseconds;
  return RTLMillisecondsToDays(milliseconds);
}
