// SPDX-License-Identifier: MIT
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

// Returns the text of the Exception that run throws, or "" when it throws none, so a check that
// wrongly accepts its input shows up as a mismatch with the expected message. An exception of an
// unrelated type is not caught here and fails the test.
std::string MessageOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

TEST(WholeNumbers, RefuseAnythingButDigitsInTheRange) {
  // 60001 is one above the maximum. 18446744073709551616 is 2^64: a parser that wrapped around
  // would read it as 0 and accept it.
  for (const char* text : {"abc", "-1", "+1", "1e3", "0x10", " 5", "5 ", "", "60001", "18446744073709551616",
                           "99999999999999999999999", "nan", "1.0"})
    EXPECT_NE(WholeNumberProblem(text, 0, 60000), "") << text;
  // Both ends of the range are accepted, and leading zeros do not matter: "007" is neither refused
  // nor taken for another notation.
  for (const char* text : {"0", "60000", "007"}) EXPECT_EQ(WholeNumberProblem(text, 0, 60000), "") << text;
  // With the largest 64-bit value as maximum, no parsed value can exceed the range, so overflow
  // has to be noticed while the digits are read.
  EXPECT_EQ(WholeNumberProblem("18446744073709551615", 0, UINT64_MAX), "");
  EXPECT_EQ(WholeNumberProblem("abc", 0, 60000), "'abc' is not a whole number from 0 to 60000");
  // WholeNumberProblem returns its complaint as text; WholeNumber throws it with the option's name
  // in front, and otherwise returns the parsed value.
  EXPECT_EQ(MessageOf([] { WholeNumber("--pause-ms", "-1", 0, 60000); }),
            "--pause-ms: '-1' is not a whole number from 0 to 60000");
  EXPECT_EQ(WholeNumber("--threads", "16", 1, 1024), 16u);
}

TEST(Seconds, RefuseNaNInfinitiesAndWhatIsOutOfRange) {
  // 1e309 is beyond the largest double, 0.0001 is below the minimum and 86401 one above the
  // maximum. 0x1p3 would be 8, well in range, so it is refused for its notation alone.
  for (const char* text : {"nan", "NaN", "inf", "-inf", "1e309", "1e99999", "-1", "0", "0.0001", "abc", "0x1p3",
                           "", ".", "1e", "86401", "1,5"})
    EXPECT_NE(SecondsProblem(text, 86400), "") << text;
  for (const char* text : {"0.5", "600", "1e2", "86400", ".25", "0.001"}) EXPECT_EQ(SecondsProblem(text, 86400), "") << text;
  EXPECT_EQ(SecondsProblem("nan", 86400), "'nan' is not a number of seconds from 0.001 to 86400");
}

// compare's percentages and cycles: "nan" would turn the gate off, "0x10" is no decimal.
TEST(NonNegativeDecimals, RefuseNaNInfinitiesHexAndSigns) {
  // "-0" compares equal to 0, so a test for values below zero would let it through; the sign
  // itself has to be refused.
  for (const char* text : {"nan", "NaN", "inf", "1e309", "-1", "-0", "+5", "0x10", "0x1p3", "", ".", "1e", "1,5", "5%"})
    EXPECT_NE(NonNegativeDecimalProblem(text), "") << text;
  for (const char* text : {"0", "0.0", "5", "2.5", ".25", "1e2", "1E-3"}) EXPECT_EQ(NonNegativeDecimalProblem(text), "") << text;
  EXPECT_EQ(NonNegativeDecimalProblem("nan"), "'nan' is not a decimal number of 0 or more");
}

// Refused before a run starts: an empty name, a missing or read-only folder, a folder as the file.
TEST(OutputFiles, AreCheckedBeforeTheRunAndTheDashIsStandardOutput) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("floorbench-outputs-" + std::to_string(::getpid()));
  fs::create_directories(folder / "locked");
  fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const bool asRoot = ::geteuid() == 0;  // root writes into a read-only folder
  EXPECT_EQ(OutputFileProblem(""), "needs a file name ('-' for standard output)");
  EXPECT_EQ(OutputFileProblem("-"), "");
  // A bare name has no folder part, and that must not be reported as a missing folder.
  EXPECT_EQ(OutputFileProblem("out.json"), "");
  EXPECT_EQ(OutputFileProblem((folder / "new.json").string()), "");
  EXPECT_EQ(OutputFileProblem("/nonexistent/x"), "'/nonexistent/x' cannot be written: there is no folder '/nonexistent'");
  EXPECT_EQ(OutputFileProblem(folder.string()), "'" + folder.string() + "' is a folder");
  // A regular file in the place of the parent folder: the parent exists, yet nothing can be
  // created below it.
  std::ofstream(folder / "file") << "x";
  EXPECT_NE(OutputFileProblem((folder / "file" / "x").string()).find("is no folder"), std::string::npos);
  if (!asRoot) {
    EXPECT_NE(OutputFileProblem((folder / "locked" / "x").string()).find("cannot be written"), std::string::npos);
  }
  // Deleting an entry needs write permission on the folder holding it, so this comes before the
  // clean-up.
  fs::permissions(folder / "locked", fs::perms::owner_all);
  fs::remove_all(folder);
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
  // The "." stays in the string, so this differs from k as text while naming the same file.
  const std::string viaDot = (folder / "." / "k.so").string();
  const std::string link = (folder / "link.so").string();
  const std::string other = (folder / "other.so").string();
  const std::string missing = (folder / "missing.so").string();
  // The dotted path and the symbolic link both lead to k.so and are dropped. missing.so was never
  // created, yet it is still kept, once, so six entries become three.
  EXPECT_EQ(WithoutRepeatedFiles({k, viaDot, other, link, missing, missing}),
            (std::vector<std::string>{k, other, missing}));
  fs::remove_all(folder);
}

TEST(Threads, TheDefaultFollowsTheCpusTheProcessMayRunOn) {
  const testing_cpu::TAffinityGuard affinity;
  ASSERT_TRUE(affinity.Held());
  const int first = affinity.FirstAllowed();
  ASSERT_TRUE(affinity.PinToFirst());
  // These values are read into locals while the process is pinned to one CPU; after Restore the
  // same calls would answer for the full set again.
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
  // Must follow Restore: the default is now compared with the size of the saved CPU set.
  EXPECT_EQ(DefaultThreadCount(), static_cast<unsigned>(CPU_COUNT(&affinity.Saved())));
}

TEST(ScoresInJson, LoseTheConversionNoiseButNeverTheWholeNumberShown) {
  // The first two scores are about 6e-11 and 2.4e-10 away from one decimal and are rounded to it.
  // 41.49999999999 is only 1e-11 away from 41.5 but stays as it is, so closeness alone does not
  // decide.
  EXPECT_EQ(ScoreInJson(45.69999999993968), 45.7);
  EXPECT_EQ(ScoreInJson(54.30000000024), 54.3);
  EXPECT_EQ(ScoreInJson(57.5), 57.5);
  EXPECT_EQ(ScoreInJson(41.49999999999), 41.49999999999) << "41.5 would read as 42 where the line shows 41";
  EXPECT_EQ(RTLScoreToStr(ScoreInJson(41.49999999999)), "41");
}

}  // namespace
