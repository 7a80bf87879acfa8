// SPDX-License-Identifier: MIT
// Text to extended, extended to text, integers and score texts.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "kernels/Kernels.h"
#include "rtl/ControlWord.h"
#include "rtl/Conversions.h"
#include "rtl/ExtendedBits.h"
#include "rtl/Exceptions.h"
#include "support/EnvironmentGuard.h"
#include "support/NumericLocale.h"
#include "support/X87Environment.h"

using testing_x87::AllSettings;

namespace {

// Builds a value from its raw fields: the sign is the top bit of the first argument, above a
// 15-bit exponent, and the significand carries its integer bit explicitly as bit 63. That reaches
// encodings no literal can produce, such as a non-zero exponent with the integer bit clear.
long double Extended(std::uint16_t signAndExponent, std::uint64_t significand) {
  return x87::ExtendedFromBits(signAndExponent, significand);
}

// The 80 bits of an extended value as "seee:significand", so that a failure shows the bits.
std::string Bits(long double value) {
  std::uint64_t significand;
  std::uint16_t signAndExponent;
  // Only ten bytes of an extended hold its value. The padding after them is left out, so equal
  // values always give equal text.
  std::memcpy(&significand, &value, 8);
  std::memcpy(&signAndExponent, reinterpret_cast<const char*>(&value) + 8, 2);
  char text[32];
  std::snprintf(text, sizeof text, "%04X:%016llX", signAndExponent,
                static_cast<unsigned long long>(significand));
  return text;
}

// The exponent 0x400F is 16 above the bias 0x3FFF, so the top 17 bits of the significand are the
// integer part, 0x10005 or 65541. The remaining bits repeat 101, which is 5/7, so the value is
// 65541.714285...
const long double DefaultX = Extended(0x400F, 0x8002DB6DB6DB6DB7);

// Puts the text between the apostrophes untrimmed, so a message that lost the caller's blanks
// would not compare equal.
std::string InvalidFloatMessage(const std::string& text) {
  return "'" + text + "' is not a valid floating point value";
}

// Every test starts with '.' as the separator and the start-up word, and leaves them so.
class ConversionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The separator is shared by the whole process, so the value found here is kept for TearDown.
    // A test may then set a comma without affecting the next one.
    FSavedSeparator = RTLDecimalSeparator();
    RTLSetDecimalSeparator('.');
  }
  void TearDown() override { RTLSetDecimalSeparator(FSavedSeparator); }

 private:
  char FSavedSeparator = '.';
  // As a member it is constructed before SetUp and destroyed after TearDown, also when an
  // assertion ends the test body early.
  testing_x87::TStartupWordGuard FGuard;
};

// --- text to extended ---

struct TParseCase {
  const char* Name;
  const char* Text;
  long double Expected;
};

TEST_F(ConversionsTest, StrToFloatAcceptsTheGrammar) {
  // The exponent rows fix a limit on reading digits: 1e4931 passes because 493 is still below 500
  // when the last digit is read. The rejected 1e5000 in the next test has already reached 500 with
  // a digit to go.
  const TParseCase cases[] = {
      {"spaces around a negative value", " -2.5 ", -2.5L},
      {"exponent", "1e3", 1000.0L},
      {"exponent sign", "25E-1", 2.5L},
      {"exponent marker without digits", "7E", 7.0L},
      {"separator alone", ".", 0.0L},
      {"separator alone with a sign keeps the sign", "-.", -0.0L},
      {"separator then digits", ".5", 0.5L},
      {"digits then separator", "5.", 5.0L},
      {"plus sign", "+1.25", 1.25L},
      {"separator alone with an exponent", ".e7", 0.0L},
      {"leading zeros of the exponent are read", "1e0000000002", 100.0L},
      {"three-digit exponent", "1e499", 1e499L},
      {"four digits once the exponent is below 500", "1e4931", 1e4931L},
      {"largest extended", "1.18973149535723176502e4932", LDBL_MAX},
      {"rounded once to nearest", "3.14159265358979323846264338327950288",
       3.14159265358979323846264338327950288L},
      {"one tenth to nearest", "0.1", 0.1L},
      {"default X as shown", "65541.7142857143", 65541.7142857143L},
      {"underflow to a subnormal", "1e-4940", 1e-4940L},
      {"underflow to zero gives zero", "1e-4999", 0.0L},
      {"negative zero", "-0", -0.0L},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Compares the bits and not the values, because -0 equals 0 as a number. The rows for "-0" and
    // "-." would otherwise accept a lost sign, and a result one unit off in the last place shows
    // up in the failure text.
    EXPECT_EQ(Bits(RTLStrToFloat(c.Text)), Bits(c.Expected)) << '"' << c.Text << '"';
  }
}

TEST_F(ConversionsTest, StrToFloatRejectsWithTheUnchangedText) {
  const char* const texts[] = {
      "",          // nothing at all
      " ",         // blanks only
      "+",         // a sign without digits
      "-",
      "e5",        // no digit before the exponent
      "1,5",       // not the separator in force, and no thousands separator
      "1,000",
      " 1,5 ",     // the message keeps the spaces
      "\t1",       // a tab is no blank
      "1\t",
      "1 2",       // blank inside
      "1..2",
      "1.5.",
      "--1",
      "+-1",
      "1e+-2",
      "1e5.0",
      "0x10",
      "inf",
      "nan",
      "1e5000",    // the exponent reached 500 with a digit left unread
      "1e-5000",
      "1e4933",    // overflow
      "1e4999",
      "-1e4999",
      "1.19e4932",  // just above the largest extended
  };
  // Each text becomes a std::string here, so the label and the expected message are built from
  // exactly what was passed to the conversion.
  for (const std::string text : texts) {
    SCOPED_TRACE('"' + text + '"');
    try {
      RTLStrToFloat(text);
      // Records the failure without leaving the loop, so one wrongly accepted text does not hide
      // the results of those after it.
      ADD_FAILURE() << "accepted";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), InvalidFloatMessage(text));
    }
  }
}

TEST_F(ConversionsTest, EmptyTextNamesTwoApostrophesAndNothingBetween) {
  try {
    RTLStrToFloat("");
    FAIL() << "accepted";
  } catch (const EConvertError& e) {
    // The message is written out instead of coming from InvalidFloatMessage, and it is read
    // through what(), so this check does not depend on the helper and also covers the C-string
    // view.
    EXPECT_STREQ(e.what(), "'' is not a valid floating point value");
  }
}

TEST_F(ConversionsTest, StrToFloatReadsTheSeparatorInForce) {
  RTLSetDecimalSeparator(',');
  EXPECT_EQ(RTLStrToFloat("1,5"), 1.5L);
  EXPECT_EQ(RTLStrToFloat(","), 0.0L);
  // The point gets no special treatment: once the comma is in force, a text with a point is as
  // invalid as "1,5" is under the point.
  EXPECT_THROW(RTLStrToFloat("1.5"), EConvertError);
}

// The result must not drift with the caller's rounding and precision, the caller's word must come
// back bit for bit, and no flag raised while masked may fault under the caller's word afterwards.
TEST_F(ConversionsTest, StrToFloatRunsUnderItsOwnWordAndRestoresTheCallers) {
  // Two values that must be rounded, one underflow, one overflow, one exponent that is too long
  // and one text that is no number. The last three throw, so the checks after the catch cover both
  // the normal and the exceptional way out.
  const char* const texts[] = {"0.1", "0.7", "1e-4999", "1e4999", "1e5000", "x"};
  for (const auto& setting : AllSettings) {
    testing_x87::Apply(setting);
    const std::uint16_t word = RTLGetControlWord();
    for (const char* text : texts) {
      SCOPED_TRACE(setting.Name() + " \"" + text + '"');
      try {
        const long double value = RTLStrToFloat(text);
        if (std::strcmp(text, "0.1") == 0) {
          // The compiler rounds the literal to nearest at full precision. A conversion that worked
          // under the caller's 24-bit or downward setting would give other bits.
          EXPECT_EQ(Bits(value), Bits(0.1L));
        } else if (std::strcmp(text, "0.7") == 0) {
          EXPECT_EQ(Bits(value), Bits(0.7L));
        }
      } catch (const EConvertError&) {
      }
      EXPECT_EQ(RTLGetControlWord(), word);
      // The x87 stack has eight registers, so a conversion that left one behind would soon
      // overflow it over these repeated calls.
      EXPECT_EQ(RTLStackDepth(), 0);
      // The start-up word leaves overflow and invalid operation unmasked. A flag still pending
      // from the conversion would therefore fault at the next waiting x87 instruction, which this
      // call supplies.
      EXPECT_EQ(FloorExtendedQVM1(-1.5L), -2) << "a kernel call right after the conversion";
    }
  }
}

// --- extended to text ---

struct TFormatCase {
  const char* Name;
  long double Value;
  const char* Expected;
};

TEST_F(ConversionsTest, FloatToStrGeneralFormatWith15Digits) {
  // The rows around the limits fix when plain notation ends: 0.0001 and 15 integer digits are
  // still plain, 0.00001 and 16 integer digits are scientific. The choice follows the rounded
  // digits, so 999999999999999.5 turns into 1E15. The exponent has neither a plus sign nor
  // padding.
  const TFormatCase cases[] = {
      {"default X", DefaultX, "65541.7142857143"},
      {"negative default X", -DefaultX, "-65541.7142857143"},
      {"zero", 0.0L, "0"},
      {"negative zero", -0.0L, "0"},
      {"one", 1.0L, "1"},
      {"minus one", -1.0L, "-1"},
      {"a half", 0.5L, "0.5"},
      {"minus two and a half", -2.5L, "-2.5"},
      {"integer digits only", 100.0L, "100"},
      {"one third: 15 digits", 1.0L / 3.0L, "0.333333333333333"},
      {"two thirds: the 16th digit rounds up", 2.0L / 3.0L, "0.666666666666667"},
      {"15 integer digits stay plain", 999999999999999.0L, "999999999999999"},
      {"1e14 has 15 integer digits", 1e14L, "100000000000000"},
      {"1e15 has 16 integer digits", 1e15L, "1E15"},
      {"1e16", 1e16L, "1E16"},
      {"negative scientific", -1e16L, "-1E16"},
      {"scientific with digits", 123456789012345678.0L, "1.23456789012346E17"},
      {"rounding up carries into a 16th integer digit", 999999999999999.5L, "1E15"},
      {"0.001", 0.001L, "0.001"},
      {"0.0001 is the last plain one", 0.0001L, "0.0001"},
      {"plain with leading fraction zeros", 0.00012345L, "0.00012345"},
      {"rounding up carries into 0.0001", 9.99999999999999999e-5L, "0.0001"},
      {"0.00001 is scientific", 0.00001L, "1E-5"},
      {"negative power", -2.5e-7L, "-2.5E-7"},
      {"largest extended", LDBL_MAX, "1.18973149535723E4932"},
      {"smallest subnormal", std::numeric_limits<long double>::denorm_min(), "3.64519953188247E-4951"},
      {"18 digits first, then 15: ...454999 gives ...455, then ...46", 1234567890123454999.0L,
       "1.23456789012346E18"},
      {"infinity", std::numeric_limits<long double>::infinity(), "INF"},
      {"negative infinity", -std::numeric_limits<long double>::infinity(), "-INF"},
      {"NaN", std::numeric_limits<long double>::quiet_NaN(), "NAN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(RTLFloatToStr(c.Value), c.Expected);
  }
}

TEST_F(ConversionsTest, FloatToStrUsesTheSeparatorInForce) {
  RTLSetDecimalSeparator(',');
  EXPECT_EQ(RTLFloatToStr(DefaultX), "65541,7142857143");
  EXPECT_EQ(RTLFloatToStr(1.5e20L), "1,5E20");
  // With a single significant digit there is no fraction, so no separator appears whichever one is
  // in force.
  EXPECT_EQ(RTLFloatToStr(1e15L), "1E15");
}

// A file format's text: the separator given, whatever the one in force.
TEST_F(ConversionsTest, FloatToStrWithAGivenSeparatorIgnoresTheOneInForce) {
  RTLSetDecimalSeparator(',');
  EXPECT_EQ(RTLFloatToStr(DefaultX, '.'), "65541.7142857143");
  EXPECT_EQ(RTLFloatToStr(-1.5e-20L, '.'), "-1.5E-20");
  EXPECT_EQ(RTLFloatToStr(DefaultX), "65541,7142857143") << "the one in force stays";
}

// The 18-digit expansion rounds under the caller's word; the word and the stack stay as found.
TEST_F(ConversionsTest, FloatToStrRoundsUnderTheWordInForce) {
  // Rounding this value twice differs from rounding it once. To 18 digits it gives
  // 123456789012345500, whose last three digits are a half and carry ...345 to ...346. Rounded
  // straight to 15 digits, the dropped 4999 would leave ...345.
  const long double boundary = 1234567890123454999.0L;  // exact: below 2^63
  for (const auto& setting : AllSettings) {
    SCOPED_TRACE(setting.Name());
    testing_x87::Apply(setting);
    const std::uint16_t word = RTLGetControlWord();
    // The value is positive, so rounding down and truncating both cut it to 123456789012345499 at
    // 18 digits. The step to 15 digits then drops 499 and keeps ...345.
    const bool towardZero = setting.RoundingControl == x87::RoundDown ||
                            setting.RoundingControl == x87::RoundTruncate;
    EXPECT_EQ(RTLFloatToStr(boundary), towardZero ? "1.23456789012345E18" : "1.23456789012346E18");
    // The setting cannot show here: the 18-digit text ends in 857 or 858, and either one rounds
    // the tenth decimal up from 2 to 3.
    EXPECT_EQ(RTLFloatToStr(DefaultX), "65541.7142857143");
    EXPECT_EQ(RTLGetControlWord(), word);
    EXPECT_EQ(RTLStackDepth(), 0);
  }
}

// --- integers and scores ---

TEST_F(ConversionsTest, IntToStrDecimalWithoutGrouping) {
  // The smallest 64-bit value is the critical row: its magnitude, 9223372036854775808, does not
  // fit in the signed type, so negating it before taking digits would overflow.
  const struct {
    std::int64_t Value;
    const char* Expected;
  } cases[] = {
      {0, "0"},
      {65541, "65541"},
      {-3, "-3"},
      {1000000, "1000000"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  RTLSetDecimalSeparator(',');
  for (const auto& c : cases) EXPECT_EQ(RTLIntToStr(c.Value), c.Expected);
}

TEST_F(ConversionsTest, ScoreToStrRoundsHalvesAwayFromZero) {
  // Only the rows 0.5 and -0.5 tell this rule from rounding halves to even, which would give 0 for
  // both. 57.5 and 9.5 come out as 58 and 10 under either rule.
  const struct {
    double Score;
    const char* Expected;
  } cases[] = {
      {57.5, "58"},
      {57.49, "57"},
      {-57.5, "-58"},
      {-57.49, "-57"},
      {-0.3, "0"},  // rounds to zero: no sign
      {-0.0, "0"},
      {0.0, "0"},
      {1e-300, "0"},
      {0.49, "0"},
      {0.5, "1"},
      {-0.5, "-1"},
      {9.5, "10"},
      {99.99, "100"},
      {1234.0, "1234"},
      {8639999.9, "8640000"},
      {-8639999.9, "-8640000"},
  };
  // A score text is a whole number, so the same expected texts have to hold under both separators.
  for (const char separator : {'.', ','}) {
    RTLSetDecimalSeparator(separator);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(1, separator) + " " + std::to_string(c.Score));
      EXPECT_EQ(RTLScoreToStr(c.Score), c.Expected);
    }
  }
}

// --- the user's separator ---

TEST(DecimalSeparatorTest, ReadFromTheUsersLocale) {
  // U+066B takes two bytes in UTF-8 and cannot be held in the single char the function returns,
  // hence the fallback to the point.
  const struct {
    const char* Name;
    const char* DecimalPoint;
    char Expected;
  } cases[] = {
      {"comma", "<U002C>", ','},
      {"a separator of two bytes cannot be typed: the point", "<U066B>", '.'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    testing_env::TNumericLocale locale(c.DecimalPoint);
    if (!locale.Built()) GTEST_SKIP() << "localedef could not build a test locale";
    // LOCPATH makes the C library look for locales in the test's folder, and LC_ALL takes
    // precedence over the other locale variables, so the machine's own settings do not decide the
    // result.
    testing_env::TEnvironmentGuard path("LOCPATH", locale.Folder().c_str());
    testing_env::TEnvironmentGuard all("LC_ALL", testing_env::TNumericLocale::Name);
    EXPECT_EQ(RTLLocaleDecimalSeparator(), c.Expected);
  }
  testing_env::TEnvironmentGuard unknown("LC_ALL", "no_SUCH.locale");
  EXPECT_EQ(RTLLocaleDecimalSeparator(), '.') << "a locale that cannot be loaded";
}

}  // namespace

namespace {

// The score text of NaN or an infinity was built from uninitialised bytes.
TEST_F(ConversionsTest, ScoreToStrOfNaNAndInfinitiesIsDefined) {
  // NaN gives the same text with or without its sign, while an infinity keeps the minus. A null
  // Expected marks the row whose digits are too many to spell out.
  const struct {
    const char* Name;
    double Score;
    const char* Expected;
  } cases[] = {
      {"quiet NaN", std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {"signalling NaN", std::numeric_limits<double>::signaling_NaN(), "NAN"},
      {"negative NaN", -std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {"infinity", std::numeric_limits<double>::infinity(), "INF"},
      {"negative infinity", -std::numeric_limits<double>::infinity(), "-INF"},
      {"largest double", std::numeric_limits<double>::max(), nullptr},  // a number: digits only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string text = RTLScoreToStr(c.Score);
    if (c.Expected) {
      EXPECT_EQ(text, c.Expected);
    } else {
      // The largest double has 309 integer digits. Finding nothing but digits rules out a sign, a
      // separator, an exponent and stray bytes.
      EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos) << text;
    }
    EXPECT_EQ(RTLGetControlWord() & ~x87::ReservedBit6, x87::StartupWord);
  }
}

// The general format of an encoding without a value faulted inside the C library's printf
// (invalid operation unmasked); every setting must give a defined text and keep its word.
TEST_F(ConversionsTest, FloatToStrOfNonCanonicalEncodingsIsDefinedUnderEverySetting) {
  // In the first five rows the integer bit is clear although the exponent is not zero, which the
  // x87 treats as an invalid operand. The expected texts that call RTLFloatToStr are computed
  // here, before the loop applies another setting.
  const struct {
    const char* Name;
    long double Value;
    std::string Expected;
  } cases[] = {
      {"pseudo-infinity", Extended(0x7FFF, 0x0000000000000000), "NAN"},
      {"negative pseudo-infinity", Extended(0xFFFF, 0x0000000000000000), "NAN"},
      {"pseudo-NaN", Extended(0x7FFF, 0x4000000000000001), "NAN"},
      {"unnormal", Extended(0x3FFF, 0x4000000000000000), "NAN"},
      {"unnormal zero significand", Extended(0x4000, 0), "NAN"},
      {"signalling NaN", Extended(0x7FFF, 0x8000000000000001), "NAN"},
      // A pseudo-denormal has the value of the smallest normal with the same significand.
      {"pseudo-denormal", Extended(0x0000, 0x8000000000000000), RTLFloatToStr(LDBL_MIN)},
      {"negative pseudo-denormal", Extended(0x8000, 0x8000000000000000), "-" + RTLFloatToStr(LDBL_MIN)},
      {"smallest denormal", Extended(0x0000, 1), "3.64519953188247E-4951"},
  };
  for (const auto& setting : AllSettings) {
    testing_x87::Apply(setting);
    const std::uint16_t word = RTLGetControlWord();
    for (const auto& c : cases) {
      SCOPED_TRACE(setting.Name() + " " + c.Name + " " + Bits(c.Value));
      EXPECT_EQ(RTLFloatToStr(c.Value), c.Expected);
      EXPECT_EQ(RTLGetControlWord(), word);
      // The loop reuses one word for many values, so a flag left by one row would also be blamed
      // on the rows after it.
      EXPECT_EQ(RTLGetStatusWord() & x87::MaskAll, 0) << "no flag left to fault at the next wait";
      EXPECT_EQ(RTLStackDepth(), 0);
    }
  }
}

}  // namespace
