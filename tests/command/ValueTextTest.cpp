// SPDX-License-Identifier: MIT
// The one grammar of typed values (bench --values, verify --range, the windows' fields): what a
// list holds under '.' and ',' as the decimal separator, what is refused and how it is named.
#include <gtest/gtest.h>

#include <functional>

#include "command/BenchCommand.h"
#include "command/ValueText.h"
#include "rtl/Conversions.h"
#include "rtl/Exceptions.h"

namespace {

// Switches the decimal separator, which is shared state read back through RTLDecimalSeparator, for
// the length of one scope. Guards may nest: they are destroyed in reverse order, so each puts back
// what it found and the outermost restores the separator the test started with.
class TDecimalSeparator {
 public:
  // The initializer list runs before the body, so the old separator is saved before the new one
  // replaces it.
  explicit TDecimalSeparator(char separator) : FPrevious(RTLDecimalSeparator()) { RTLSetDecimalSeparator(separator); }
  ~TDecimalSeparator() { RTLSetDecimalSeparator(FPrevious); }
  // A copy would restore the separator a second time, at the end of its own lifetime, so copying
  // is ruled out.
  TDecimalSeparator(const TDecimalSeparator&) = delete;
  TDecimalSeparator& operator=(const TDecimalSeparator&) = delete;

 private:
  char FPrevious;
};

// Turns a refusal into text that can be compared: the message of an EArgumentError, or "" when run
// returns normally. An expected "" therefore means the value was accepted. Any other exception
// type passes through and fails the test.
std::string MessageOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const EArgumentError& e) {
    return e.what();
  }
  return "";
}

struct TListCase {
  const char* Name;
  char Separator;  // the locale's decimal separator
  const char* Text;
  std::vector<long double> Values;  // empty: refused
};

// The same text can appear under both separators with different results: "-2,5" is the two values
// -2 and 5 under '.', but the single value -2.5 under ','.
const TListCase ListCases[] = {
    {"semicolon after a negative fraction", '.', "-2.5;3", {-2.5L, 3}},
    {"spaces and semicolons mixed", '.', "1 2;3", {1, 2, 3}},
    {"blanks around and doubled separators", '.', " -1.5 ;; 2 ", {-1.5L, 2}},
    {"tab and newline separate", '.', "1\t2\n3", {1, 2, 3}},
    {"comma separates where it is no decimal separator", '.', "-2,5", {-2, 5}},
    {"de_DE: -2,5 is one value", ',', "-2,5", {-2.5L}},
    {"de_DE: comma fractions with semicolons and spaces", ',', "1,5;2 -0,5", {1.5L, 2, -0.5L}},
    {"de_DE: semicolon after a negative fraction", ',', "-2,5;3", {-2.5L, 3}},
    {"an exponent", '.', "1E3 -2.5e-1", {1000, -0.25L}},
    {"a point under de_DE is no number", ',', "-2.5", {}},
    {"hex is refused", '.', "0x10", {}},
    {"NaN is refused", '.', "1 nan", {}},
    {"an infinity is refused", '.', "inf", {}},
    {"an exponent of 500 or more is refused", '.', "1e5000", {}},
    {"a word is refused", '.', "1;abc", {}},
    {"nothing but separators", '.', " ; ", {}},
    {"empty", '.', "", {}},
};

TEST(ValueText, ListsReadOneGrammarUnderEitherDecimalSeparator) {
  for (const TListCase& c : ListCases) {
    SCOPED_TRACE(c.Name);
    // Made anew for each row and destroyed at the end of the iteration, also on the continue
    // below, so no row sees its predecessor's separator.
    const TDecimalSeparator separator(c.Separator);
    if (c.Values.empty()) {
      // rfind with position 0 matches only at the start, so the message must begin with the
      // field's name. If nothing is thrown, MessageOf gives "", the prefix is not found and the
      // row fails.
      EXPECT_NE(MessageOf([&] { ReadValueList("Values", c.Text); }).rfind("Values: ", 0), std::string::npos);
      continue;
    }
    std::vector<long double> values;
    for (const TValueItem& item : ReadValueList("Values", c.Text)) values.push_back(item.Value);
    // Exact comparison is sound here because every expected value, such as -2.5 or 0.25, is a
    // binary fraction without rounding error.
    EXPECT_EQ(values, c.Values);
  }
}

TEST(ValueText, MessagesNameTheFieldTheItemAndWhatIsAccepted) {
  {
    const TDecimalSeparator point('.');
    EXPECT_EQ(MessageOf([] { ReadValueList("--values", "1;0x10"); }),
              "--values: '0x10' is not a number as X reads it: digits, optionally '.' and digits, optionally E and "
              "an exponent below 500");
    EXPECT_EQ(MessageOf([] { ReadValueList("--values", " ; "); }), "--values: no values given");
    EXPECT_EQ(ReadValueAsX("Range", " -2.5 "), -2.5L);
    // An E with no digits after it is accepted and leaves the value as it was, 7.
    EXPECT_EQ(ReadValueAsX("Range", "7E"), 7.0L);
  }
  const TDecimalSeparator comma(',');
  // Under ',' the text is not split at its commas, so it is one item with two decimal separators.
  // The message quotes it whole and tells how to separate values instead.
  EXPECT_EQ(MessageOf([] { ReadValueList("Values", "1,2,3"); }),
            "Values: '1,2,3' is not a number; ',' is this locale's decimal separator, so separate the values with "
            "spaces or ';'");
  EXPECT_EQ(MessageOf([] { ReadValueAsX("Range", "1.5"); }),
            "Range: '1.5' is not a number as X reads it: digits, optionally ',' and digits, optionally E and an "
            "exponent below 500");
}

TEST(ValueText, BenchValuesAreCheckedAtEachKernelsWidth) {
  const TDecimalSeparator point('.');
  // Doubles just below 2^63 are 1024 apart, so 2^63 - 8 rounds up to 2^63 as a Double, and as a
  // Single too. The upper bound is exclusive, so only the Extended kernel accepts it.
  const TValueItem justBelow{"9.2233720368547758e18", 9.2233720368547758e18L};  // 2^63 - 8 as an extended value
  EXPECT_EQ(MessageOf([&] { CheckValueForKernel("--values", justBelow, TPrecision::Extended, "FloorExtendedQVM1"); }),
            "");
  EXPECT_EQ(MessageOf([&] { CheckValueForKernel("--values", justBelow, TPrecision::Double, "FloorDoubleQVM1"); }),
            "--values: '9.2233720368547758e18' is 9223372036854775808 as a Double, outside what FloorDoubleQVM1 can "
            "floor (-2^63 <= x < 2^63)");
  EXPECT_NE(MessageOf([&] { CheckValueForKernel("--values", justBelow, TPrecision::Single, "FloorSingleQVM1"); }), "");
  const TValueItem lowest{"-9223372036854775808", -0x1p63L};
  // -2^63 is a power of two, exact at each width, and the lower bound is inclusive, so none of the
  // three refuses it.
  for (TPrecision width : {TPrecision::Extended, TPrecision::Double, TPrecision::Single})
    EXPECT_EQ(MessageOf([&] { CheckValueForKernel("--values", lowest, width, "K"); }), "");
  const TValueItem huge{"1e4000", 1e4000L};  // infinite as a Double
  EXPECT_NE(MessageOf([&] { CheckValueForKernel("--values", huge, TPrecision::Double, "FloorDoubleQVM1"); })
                .find("'1e4000' is inf as a Double"),
            std::string::npos);
  // Far from the boundary the value is told in 17 digits, not in the 301 of every digit.
  EXPECT_EQ(MessageOf([] { CheckValueForKernel("--values", {"1e300", 1e300L}, TPrecision::Double, "K"); }),
            "--values: '1e300' is 1.0000000000000001e+300 as a Double, outside what K can floor (-2^63 <= x < 2^63)");
  const std::vector<TBenchKernel> kernels = {{"FloorSingleQVM1", TPrecision::Single, TPrecision::Single}};
  EXPECT_EQ(ReadBenchValues("Values", "-2.5;3", kernels), (std::vector<long double>{-2.5L, 3}));
  // The first item, 1, is fine for the Single kernel; the second rounds to 2^63 at that width, and
  // the refusal must name the kernel it was checked for.
  EXPECT_NE(MessageOf([&] { ReadBenchValues("Values", "1 9.2233720368547758e18", kernels); }).find("FloorSingleQVM1"),
            std::string::npos);
}

// The Per-call timing window's Values field reads through ParseBenchValues: the same grammar.
TEST(ValueText, TheWindowsBenchValuesReadTheSameGrammar) {
  {
    const TDecimalSeparator point('.');
    EXPECT_EQ(ParseBenchValues("-2.5;3"), (std::vector<long double>{-2.5L, 3}));
    // 1e19 is a well-formed number but lies above 2^63, about 9.22e18, so the range check refuses
    // it, not the grammar.
    EXPECT_EQ(MessageOf([] { ParseBenchValues("1e19"); }).rfind("Values: '1e19' is", 0), 0u);
  }
  const TDecimalSeparator comma(',');
  EXPECT_EQ(ParseBenchValues("-2,5"), (std::vector<long double>{-2.5L})) << "de_DE: one value, not -2 and 5";
  EXPECT_EQ(ParseBenchValues("-2,5;3 0,25"), (std::vector<long double>{-2.5L, 3, 0.25L}));
}

TEST(ValueText, RangeBoundsAreFiniteDoublesAndLoIsNotAboveHi) {
  const TDecimalSeparator point('.');
  // 1e309 fits a long double, so the refusal comes from the limit of double, which a bound must
  // fit.
  EXPECT_EQ(MessageOf([] { ReadRangeBound("--range", "1e309"); }),
            "--range: '1e309' is beyond the largest double (1.79769313486232E308)");
  EXPECT_NE(MessageOf([] { ReadRangeBound("--range", "-inf"); }), "");
  EXPECT_NE(MessageOf([] { ReadRangeBound("--range", "nan"); }), "");
  EXPECT_EQ(ReadRangeBound("--range", "-1e308"), -1e308);
  EXPECT_EQ(ReadRangeBound("--range", "0.1"), 0.1);  // rounded once, to the nearest double
  const std::vector<TKernelTarget> singleKernel = {{TPrecision::Single, 0, "FloorSingleQVM1"}};
  const std::vector<TKernelTarget> doubleKernel = {{TPrecision::Double, 0, "FloorDoubleQVM1"}};
  // The same bounds are accepted for the Single kernel here and refused for the Double kernel
  // below, so the outcome depends on the kernels chosen as well as on the text.
  EXPECT_EQ(ReadVerifyRange("Range", "-2.5", "3", singleKernel), std::make_pair(-2.5, 3.0));
  EXPECT_EQ(MessageOf([&] { ReadVerifyRange("Range", "2", "1", doubleKernel); }), "Range: LO '2' is above HI '1'");
  EXPECT_NE(MessageOf([&] { ReadVerifyRange("Range", "-2.5", "3", doubleKernel); }).find("Double values for FloorDoubleQVM1"),
            std::string::npos);
  // Declared while the '.' guard is still alive: ',' holds from here to the end of the test, and
  // each bound is read with it, so "-2,5" is -2.5.
  const TDecimalSeparator comma(',');
  EXPECT_EQ(ReadVerifyRange("Range", "-2,5", "-1", singleKernel), std::make_pair(-2.5, -1.0));
}

}  // namespace
