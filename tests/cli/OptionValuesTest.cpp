// The option checks of floorbench-cli as functions: what each accepts, what it refuses and the
// message naming the option and what it takes.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cli/OptionValues.h"
#include "command/Records.h"
#include "rtl/Conversions.h"
#include "support/CpuAffinity.h"

namespace {

using namespace cli;

class TDecimalSeparator {
 public:
  explicit TDecimalSeparator(char separator) : FPrevious(RTLDecimalSeparator()) { RTLSetDecimalSeparator(separator); }
  ~TDecimalSeparator() { RTLSetDecimalSeparator(FPrevious); }

 private:
  char FPrevious;
};

std::string MessageOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const EUsageError& e) {
    return e.what();
  }
  return "";
}

TEST(WholeNumbers, RefuseAnythingButDigitsInTheRange) {
  for (const char* text : {"abc", "-1", "+1", "1e3", "0x10", " 5", "5 ", "", "60001", "18446744073709551616",
                           "99999999999999999999999", "nan", "1.0"})
    EXPECT_NE(WholeNumberProblem(text, 0, 60000), "") << text;
  for (const char* text : {"0", "60000", "007"}) EXPECT_EQ(WholeNumberProblem(text, 0, 60000), "") << text;
  EXPECT_EQ(WholeNumberProblem("18446744073709551615", 0, UINT64_MAX), "");
  EXPECT_EQ(WholeNumberProblem("abc", 0, 60000), "'abc' is not a whole number from 0 to 60000");
  EXPECT_EQ(MessageOf([] { WholeNumber("--pause-ms", "-1", 0, 60000); }),
            "--pause-ms: '-1' is not a whole number from 0 to 60000");
  EXPECT_EQ(WholeNumber("--threads", "16", 1, 1024), 16u);
}

TEST(Seconds, RefuseNaNInfinitiesAndWhatIsOutOfRange) {
  for (const char* text : {"nan", "NaN", "inf", "-inf", "1e309", "1e99999", "-1", "0", "0.0001", "abc", "0x1p3",
                           "", ".", "1e", "86401", "1,5"})
    EXPECT_NE(SecondsProblem(text, 86400), "") << text;
  for (const char* text : {"0.5", "600", "1e2", "86400", ".25", "0.001"}) EXPECT_EQ(SecondsProblem(text, 86400), "") << text;
  EXPECT_EQ(SecondsProblem("nan", 86400), "'nan' is not a number of seconds from 0.001 to 86400");
}

// compare's percentages and cycles: "nan" would turn the gate off, "0x10" is no decimal.
TEST(NonNegativeDecimals, RefuseNaNInfinitiesHexAndSigns) {
  for (const char* text : {"nan", "NaN", "inf", "1e309", "-1", "-0", "+5", "0x10", "0x1p3", "", ".", "1e", "1,5", "5%"})
    EXPECT_NE(NonNegativeDecimalProblem(text), "") << text;
  for (const char* text : {"0", "0.0", "5", "2.5", ".25", "1e2", "1E-3"}) EXPECT_EQ(NonNegativeDecimalProblem(text), "") << text;
  EXPECT_EQ(NonNegativeDecimalProblem("nan"), "'nan' is not a decimal number of 0 or more");
}

TEST(OutputFiles, AnEmptyNameIsRefusedAndTheDashIsStandardOutput) {
  EXPECT_NE(OutputFileProblem(""), "");
  EXPECT_EQ(OutputFileProblem("-"), "");
  EXPECT_EQ(OutputFileProblem("out.json"), "");
}

TEST(Values, AreReadAsXReadsThem) {
  const TDecimalSeparator point('.');
  for (const char* text : {"0x10", "1e-5000", "1e5000", "1e4999", "nan", "inf", "1,5", "\t1", "abc", ""})
    EXPECT_NE(MessageOf([text] { ValueAsX("--values", text); }), "") << text;
  EXPECT_EQ(MessageOf([] { ValueAsX("--values", "0x10"); }),
            "--values: '0x10' is not a number as X reads it: digits, optionally '.' and digits, optionally E and "
            "an exponent below 500");
  EXPECT_EQ(ValueAsX("--values", " -2.5 "), -2.5L);
  EXPECT_EQ(ValueAsX("--values", "7E"), 7.0L);
}

TEST(Values, ListsAreSplitOnSpacesAndSemicolonsNeverOnTheDecimalSeparator) {
  struct TCase {
    char Separator;
    const char* Text;
    std::vector<long double> Values;
  };
  const TCase cases[] = {
      {'.', "1 2;3", {1, 2, 3}},
      {'.', "-2,5", {-2, 5}},  // ',' separates where it is no decimal separator
      {'.', " -1.5 ;; 2 ", {-1.5L, 2}},
      {',', "-2,5", {-2.5L}},
      {',', "1,5;2 -0,5", {1.5L, 2, -0.5L}},
  };
  for (const TCase& c : cases) {
    const TDecimalSeparator separator(c.Separator);
    std::vector<long double> values;
    for (const TValueItem& item : ValueList("--values", c.Text)) values.push_back(item.Value);
    EXPECT_EQ(values, c.Values) << c.Text << " with '" << c.Separator << "'";
  }
  const TDecimalSeparator comma(',');
  EXPECT_EQ(MessageOf([] { ValueList("--values", "1,2,3"); }),
            "--values: '1,2,3' is not a number; ',' is this locale's decimal separator, so separate the values with "
            "spaces or ';'");
  EXPECT_EQ(MessageOf([] { ValueList("--values", " ; "); }), "--values: no values given");
}

TEST(Values, AreCheckedAtEachKernelsWidth) {
  const TValueItem justBelow{"9.2233720368547758e18", 9.2233720368547758e18L};  // 2^63 - 8 as an extended value
  EXPECT_EQ(MessageOf([&] { CheckValueForKernel("--values", justBelow, TPrecision::Extended, "FloorExtendedQVM1"); }),
            "");
  EXPECT_EQ(MessageOf([&] { CheckValueForKernel("--values", justBelow, TPrecision::Double, "FloorDoubleQVM1"); }),
            "--values: '9.2233720368547758e18' is 9223372036854775808 as a Double, outside what FloorDoubleQVM1 can "
            "floor (-2^63 <= x < 2^63)");
  EXPECT_NE(MessageOf([&] { CheckValueForKernel("--values", justBelow, TPrecision::Single, "FloorSingleQVM1"); }), "");
  const TValueItem lowest{"-9223372036854775808", -0x1p63L};
  for (TPrecision width : {TPrecision::Extended, TPrecision::Double, TPrecision::Single})
    EXPECT_EQ(MessageOf([&] { CheckValueForKernel("--values", lowest, width, "K"); }), "");
  // The largest double in the digits that tell doubles apart, not its 309.
  try {
    CheckValueForKernel("--values", {"1.7976931348623157e308", 0x1.fffffffffffffp1023L}, TPrecision::Double,
                        "FloorDoubleQVM1");
    ADD_FAILURE() << "accepted";
  } catch (const EUsageError& e) {
    EXPECT_EQ(e.Message(), "--values: '1.7976931348623157e308' is 1.7976931348623157e+308 as a Double, outside what "
                           "FloorDoubleQVM1 can floor (-2^63 <= x < 2^63)");
  }
  const TValueItem huge{"1e4000", 1e4000L};  // infinite as a Double
  EXPECT_NE(MessageOf([&] { CheckValueForKernel("--values", huge, TPrecision::Double, "FloorDoubleQVM1"); })
                .find("'1e4000' is inf as a Double"),
            std::string::npos);
}

TEST(RangeBounds, AreFiniteDoubles) {
  const TDecimalSeparator point('.');
  EXPECT_EQ(MessageOf([] { RangeBound("--range", "1e309"); }),
            "--range: '1e309' is beyond the largest double (1.79769313486232E308)");
  EXPECT_NE(MessageOf([] { RangeBound("--range", "-inf"); }), "");
  EXPECT_NE(MessageOf([] { RangeBound("--range", "nan"); }), "");
  EXPECT_EQ(RangeBound("--range", "-1e308"), -1e308);
  EXPECT_EQ(RangeBound("--range", "0.1"), 0.1);  // rounded once, to the nearest double
}

TEST(Repeats, ALabelOrFileGivenTwiceIsKeptOnceInTheOrderFirstGiven) {
  EXPECT_EQ(WithoutRepeats({"B", "A", "B", "C", "A"}), (std::vector<std::string>{"B", "A", "C"}));
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("floorbench-repeats-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "k.so") << "x";
  std::ofstream(folder / "other.so") << "y";
  fs::create_symlink(folder / "k.so", folder / "link.so");
  const std::string k = (folder / "k.so").string();
  const std::string viaDot = (folder / "." / "k.so").string();
  const std::string link = (folder / "link.so").string();
  const std::string other = (folder / "other.so").string();
  const std::string missing = (folder / "missing.so").string();
  EXPECT_EQ(WithoutRepeatedFiles({k, viaDot, other, link, missing, missing}),
            (std::vector<std::string>{k, other, missing}));
  fs::remove_all(folder);
}

TEST(Threads, TheDefaultFollowsTheCpusTheProcessMayRunOn) {
  const testing_cpu::TAffinityGuard affinity;
  ASSERT_TRUE(affinity.Held());
  const int first = affinity.FirstAllowed();
  ASSERT_TRUE(affinity.PinToFirst());
  const unsigned threads = DefaultThreadCount();
  const std::string text = AllowedCpusText();
  const bool allowed = CpuAllowed(first);
  const bool otherAllowed = CpuAllowed(first + 1);
  affinity.Restore();
  EXPECT_EQ(threads, 1u);
  EXPECT_EQ(text, std::to_string(first));
  EXPECT_TRUE(allowed);
  EXPECT_FALSE(otherAllowed);
  EXPECT_FALSE(CpuAllowed(-1));
  EXPECT_EQ(DefaultThreadCount(), static_cast<unsigned>(CPU_COUNT(&affinity.Saved())));
}

TEST(ScoresInJson, LoseTheConversionNoiseButNeverTheWholeNumberShown) {
  EXPECT_EQ(ScoreInJson(45.69999999993968), 45.7);
  EXPECT_EQ(ScoreInJson(54.30000000024), 54.3);
  EXPECT_EQ(ScoreInJson(57.5), 57.5);
  EXPECT_EQ(ScoreInJson(41.49999999999), 41.49999999999) << "41.5 would read as 42 where the line shows 41";
  EXPECT_EQ(RTLScoreToStr(ScoreInJson(41.49999999999)), "41");
}

}  // namespace
