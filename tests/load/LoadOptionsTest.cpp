// SPDX-License-Identifier: MIT
#include "load/LoadOptions.h"

#include <gtest/gtest.h>

// Exercises the command-line split between the loader and Qt. TakeLoadOptions edits the vector it
// is given, removing the load options with their values, and returns what they said. Bad input
// ends in an ELoadOptionError whose text is compared whole. The help text is checked for where it
// says a file's code runs.
TEST(LoadOptions, TakesItsOptionsAndLeavesTheRestForQt) {
  // Both spellings appear, the value as the next argument and joined by '=', on either side of a
  // Qt pair that must stay together and in order.
  std::vector<std::string> arguments = {"floorbench", "--load",       "a.so", "-platform", "offscreen",
                                        "--load=./b.so", "--timeout", "2.5"};
  const TLoadOptions options = TakeLoadOptions(arguments);
  EXPECT_EQ(options.Files, (std::vector<std::string>{"a.so", "./b.so"}));
  EXPECT_EQ(options.TimeoutSeconds, 2.5);
  EXPECT_FALSE(options.Help);
  EXPECT_EQ(arguments, (std::vector<std::string>{"floorbench", "-platform", "offscreen"}));
}

TEST(LoadOptions, WithoutOptionsNothingIsTakenAndTheTimeoutIsTheDefault) {
  std::vector<std::string> arguments = {"floorbench"};
  const TLoadOptions options = TakeLoadOptions(arguments);
  EXPECT_TRUE(options.Files.empty());
  EXPECT_EQ(options.TimeoutSeconds, 600.0);
  EXPECT_EQ(arguments.size(), 1u);
}

TEST(LoadOptions, RefusesAMissingFileAndABadTimeout) {
  struct TRow {
    std::vector<std::string> Arguments;
    const char* Message;
  };
  const TRow rows[] = {
      {{"floorbench", "--load"}, "--load needs a value"},
      {{"floorbench", "--timeout", "0"}, "--timeout: '0' is not a positive number of seconds"},
      {{"floorbench", "--timeout=ten"}, "--timeout: 'ten' is not a positive number of seconds"},
      {{"floorbench", "--timeout", "-5"}, "--timeout: '-5' is not a positive number of seconds"},
  };
  // Each row is copied because the rows are const and TakeLoadOptions changes its argument.
  for (TRow row : rows) {
    SCOPED_TRACE(row.Message);
    try {
      TakeLoadOptions(row.Arguments);
      ADD_FAILURE() << "accepted";
    } catch (const ELoadOptionError& e) {
      EXPECT_EQ(e.Message(), row.Message);
    }
  }
}

// The window's --help (and floorbench(1), made from it) says where a file's code runs: never in
// the program itself.
TEST(LoadOptions, HelpSaysAFilesCodeRunsInTheRunnerOnly) {
  const std::string help = LoadOptionsHelp("floorbench");
  EXPECT_EQ(help.find("runs its code in this program"), std::string::npos) << help;
  // The match includes the line break and indentation, so rewrapping the help fails here.
  EXPECT_NE(help.find("its code runs only in\n                     floorbench-runner"), std::string::npos) << help;
}
