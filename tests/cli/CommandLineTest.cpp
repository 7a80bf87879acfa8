// floorbench-cli given what a user mistypes: every complaint one line on stderr that starts with
// "floorbench-cli: " and names what was wrong, status 2, and never an abort.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/RunProgram.h"

using testing_process::RunProgram;
using testing_process::TRun;

namespace fs = std::filesystem;

namespace {

const std::string Cli = FLOORBENCH_CLI;
const std::string Fixtures = FLOORBENCH_LOAD_FIXTURES;

struct TUsageCase {
  std::vector<std::string> Arguments;
  std::string Err;  // the whole of stderr
};

TEST(CommandLine, NamesTheUnknownVerbOptionOrArgument) {
  const TUsageCase cases[] = {
      {{}, "floorbench-cli: no verb given; the verbs are list, validate, score, floor, bench, verify, merge (see "
           "--help)\n"},
      {{"frobnicate"}, "floorbench-cli: unknown verb 'frobnicate'; the verbs are list, validate, score, floor, bench, "
                       "verify, merge.\n"},
      {{"validate", "--frob"}, "floorbench-cli: validate: unknown option '--frob' (see validate --help)\n"},
      {{"bench", "--frob=1"}, "floorbench-cli: bench: unknown option '--frob=1' (see bench --help)\n"},
      {{"floor", "FloorDoubleQVM1", "1", "2"}, "floorbench-cli: floor: unexpected argument '2'\n"},
  };
  for (const TUsageCase& c : cases) {
    std::vector<std::string> arguments{Cli};
    arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
    const TRun run = RunProgram(arguments);
    EXPECT_EQ(run.Status, 2) << run.Err;
    EXPECT_EQ(run.Err, c.Err);
    EXPECT_EQ(run.Out, "");
  }
}

TEST(CommandLine, EveryParserComplaintCarriesTheProgramsName) {
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {Cli, "validate", "--pause-ms"}, {Cli, "floor", "FloorDoubleQVM1"}, {Cli, "verify", "--range", "1"},
           {Cli, "--frob"}}) {
    const TRun run = RunProgram(arguments);
    EXPECT_EQ(run.Status, 2) << arguments.back();
    EXPECT_TRUE(run.Err.starts_with("floorbench-cli: ")) << run.Err;
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
  }
}

TEST(CommandLine, AFileThatCannotBeReadIsAnErrorNotAnAbort) {
  const TRun run = RunProgram({Cli, "list", "--load", "/proc/self/mem"});
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(run.Err, "floorbench-cli: /proc/self/mem: cannot be read: Input/output error.\n");
  EXPECT_EQ(run.Out, "");
}

// Only the headers are read: a file far larger than the memory limit is judged by them.
TEST(CommandLine, AFileLargerThanTheMemoryLimitIsJudgedByItsHeaders) {
  const fs::path big = fs::temp_directory_path() / ("floorbench-big-" + std::to_string(::getpid()) + ".so");
  {
    std::ofstream out(big, std::ios::binary);
    out.seekp((std::streamoff{1} << 31) - 1);  // 2 GiB, sparse
    out.put('\0');
  }
  const TRun run = RunProgram({"/bin/sh", "-c", "ulimit -v 400000 && exec \"$0\" list --load \"$1\"", Cli, big.string()});
  fs::remove(big);
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(run.Err, "floorbench-cli: " + big.string() + ": not an ELF shared object for x86-64.\n");
}

TEST(CommandLine, TheSameFileUnderTwoNamesIsLoadedOnce) {
  const std::string file = Fixtures + "/good.so";
  const TRun once = RunProgram({Cli, "list", "--load", file});
  const TRun twice = RunProgram({Cli, "list", "--load", file, "--load", Fixtures + "/../load-fixtures/./good.so"});
  ASSERT_EQ(once.Status, 0) << once.Err;
  EXPECT_EQ(twice.Status, 0) << twice.Err;
  EXPECT_EQ(twice.Out, once.Out);
  EXPECT_EQ(twice.Err, "");
  // A different file with the same kernel names still clashes.
  const TRun clash = RunProgram({Cli, "list", "--load", file, "--load", Fixtures + "/twin.so"});
  EXPECT_EQ(clash.Status, 2);
  EXPECT_NE(clash.Err.find("clashes with the same name in"), std::string::npos) << clash.Err;
}

}  // namespace
