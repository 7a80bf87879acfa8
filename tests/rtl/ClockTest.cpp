// SPDX-License-Identifier: MIT
// RTLTime: the local time of day as a fraction of a day, divided on the x87 under the word in force.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "rtl/Clock.h"
#include "rtl/ControlWord.h"
#include "support/EnvironmentGuard.h"
#include "support/X87Environment.h"

using testing_x87::AllSettings;

namespace {

TSystemTime FakeNow{};
TSystemTime FakeClock() { return FakeNow; }

// Replaces the clock with FakeNow for one test and puts the local clock back afterwards.
class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override { RTLSetLocalTimeSource(FakeClock); }
  void TearDown() override { RTLSetLocalTimeSource(nullptr); }

  static double TimeAt(std::uint16_t h, std::uint16_t m, std::uint16_t s, std::uint16_t ms) {
    FakeNow = {h, m, s, ms};
    return RTLTime();
  }

  testing_x87::TStartupWordGuard Guard;
};

struct TTimeCase {
  const char* Name;
  TSystemTime Time;
  double Expected;  // the 64-bit quotient, then rounded to double
};

TEST_F(ClockTest, WholeMillisecondsOverADay) {
  const TTimeCase cases[] = {
      {"midnight", {0, 0, 0, 0}, 0.0},
      {"one millisecond", {0, 0, 0, 1}, 0x1.8daea1d7f4cf7p-27},
      {"every field counts", {1, 2, 3, 4}, 0x1.60fef5958293dp-5},
      {"six o'clock", {6, 0, 0, 0}, 0.25},
      {"noon", {12, 0, 0, 0}, 0.5},
      {"last millisecond of the day stays below one", {23, 59, 59, 999}, 0x1.ffffff9c94579p-1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeNow = c.Time;
    EXPECT_EQ(RTLTime(), c.Expected);
  }
}

// Under precision "Single" the quotient keeps 24 bits, which only the x87 division honours.
TEST_F(ClockTest, QuotientRoundsUnderThePrecisionAndRoundingInForce) {
  EXPECT_NE(TimeAt(12, 0, 0, 1), 0.5);
  EXPECT_LT(TimeAt(23, 59, 59, 999), 1.0);

  RTLSetPrecisionMode(x87::Precision24);
  EXPECT_EQ(TimeAt(12, 0, 0, 1), 0.5);
  EXPECT_EQ(TimeAt(23, 59, 59, 999), 1.0);
  EXPECT_EQ(TimeAt(0, 0, 0, 1), 0x1.8daea2p-27);

  RTLSetRoundMode(x87::RoundDown);
  EXPECT_EQ(TimeAt(23, 59, 59, 999), 1.0 - 0x1p-24);
}

TEST_F(ClockTest, LeavesControlWordAndStackAsFound) {
  for (const auto& setting : AllSettings) {
    SCOPED_TRACE(setting.Name());
    testing_x87::Apply(setting);
    const std::uint16_t word = RTLGetControlWord();
    TimeAt(17, 30, 15, 250);
    EXPECT_EQ(RTLGetControlWord(), word);
    EXPECT_EQ(RTLStackDepth(), 0);
  }
}

TEST_F(ClockTest, NullSourceRestoresTheLocalClock) {
  EXPECT_EQ(RTLSetLocalTimeSource(nullptr), &FakeClock);
  EXPECT_EQ(RTLSetLocalTimeSource(FakeClock), &RTLLocalClock);
}

// The clock must follow the local time zone, including a change while the program runs.
TEST(LocalClockTest, ReadsTheLocalTimeOfDay) {
  testing_env::TEnvironmentGuard tz("TZ", "UTC0");
  for (int attempt = 0; attempt < 3; ++attempt) {
    setenv("TZ", "UTC0", 1);
    const TSystemTime utc = RTLLocalClock();
    setenv("TZ", "EAST-5:30", 1);  // 5 h 30 min ahead of UTC
    const TSystemTime east = RTLLocalClock();
    if (utc.Second != east.Second) continue;  // a second boundary fell between the readings
    const int utcMinutes = utc.Hour * 60 + utc.Minute;
    const int eastMinutes = east.Hour * 60 + east.Minute;
    EXPECT_EQ((eastMinutes - utcMinutes + 24 * 60) % (24 * 60), 5 * 60 + 30);
    EXPECT_LT(east.Milliseconds, 1000);
    return;
  }
  FAIL() << "no two readings within one second";
}

// Link-time hook of the core test binary (--wrap=clock_gettime): the zone's name when the
// clock is read, while a test asks for it.
bool NoteZoneAtReading = false;
std::string ZoneAtReading;

}  // namespace

extern "C" int __real_clock_gettime(clockid_t clock, timespec* now);
extern "C" int __wrap_clock_gettime(clockid_t clock, timespec* now) {
  if (NoteZoneAtReading) ZoneAtReading = tzname[0];
  return __real_clock_gettime(clock, now);
}

namespace {

// Loading a zone takes up to a millisecond: done after the reading, the first reading of a
// process would carry it into the benchmark it starts.
TEST(LocalClockTest, LoadsTheZoneBeforeReadingTheClock) {
  testing_env::TEnvironmentGuard tz("TZ", "UTC0");
  tzset();
  setenv("TZ", "EAST-5:30", 1);
  NoteZoneAtReading = true;
  RTLLocalClock();
  NoteZoneAtReading = false;
  EXPECT_EQ(ZoneAtReading, "EAST");
}

TEST(LocalClockTest, TimeIsAFractionOfADayInWholeMilliseconds) {
  testing_x87::TStartupWordGuard guard;
  const double t = RTLTime();
  EXPECT_GE(t, 0.0);
  EXPECT_LT(t, 1.0);
  const long double milliseconds = static_cast<long double>(t) * 86400000.0L;
  EXPECT_NEAR(static_cast<double>(milliseconds - std::nearbyint(milliseconds)), 0.0, 1e-6);
}

}  // namespace
