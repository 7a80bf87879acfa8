// SPDX-License-Identifier: MIT
// floorbench-cli bench as a user runs it: exit statuses, output files, bad arguments, Ctrl-C.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/RunProgram.h"
#include "timing/CpuSurvey.h"

namespace fs = std::filesystem;

namespace {

using testing_process::RunProgram;
using testing_process::TRun;

// Warnings silenced unless a test asks for them: the machine decides whether there are any.
TRun Bench(std::vector<std::string> args, bool warnings = false) {
  // Callers give only what follows the verb: {"all"} is run as the program's path, "bench", "all".
  args.insert(args.begin(), {FLOORBENCH_CLI, "bench"});
  // The switch travels in the environment, so it has to be in place before the child starts. The
  // first branch also removes a value exported by the shell that started the tests.
  if (warnings) {
    ::unsetenv("FLOORBENCH_NO_WARNINGS");
  } else {
    ::setenv("FLOORBENCH_NO_WARNINGS", "1", 1);
  }
  // The variable is unset after the run whichever branch was taken, so a silenced run does not
  // silence a later one that asks for warnings.
  TRun run = RunProgram(args);
  ::unsetenv("FLOORBENCH_NO_WARNINGS");
  return run;
}

// One scratch folder per process, made before a test and removed with everything in it afterwards.
// The tests reuse names such as "run.json" freely because the folder does not outlive the test
// that filled it.
class BenchCli : public ::testing::Test {
 protected:
  // The process id keeps test processes running at the same time out of each other's files.
  fs::path Dir = fs::temp_directory_path() / ("floorbench-cli-" + std::to_string(getpid()));
  void SetUp() override { fs::create_directories(Dir); }
  void TearDown() override { fs::remove_all(Dir); }
  std::string Path(const char* name) const { return (Dir / name).string(); }
};

}  // namespace

TEST_F(BenchCli, TimesAKernelAndWritesJsonCsvAndChart) {
  // A fixed number such as 0 might lie outside the affinity mask the tests were started with, so
  // the CPU running this thread is used.
  const std::string cpu = std::to_string(sched_getcpu());  // one this process may use
  const auto r = Bench({"FloorDoubleQVM1", "FloorSingleRTL", "--repetitions", "3", "--cpu", cpu, "--json",
                        Path("run.json"), "--csv", Path("run.csv"), "--chart", Path("run.svg")});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "") << "silenced: no warnings, no progress on a file";
  EXPECT_NE(r.Out.find("TSC: "), std::string::npos);
  EXPECT_NE(r.Out.find("CPU: " + cpu + " "), std::string::npos);
  // Labels are padded so that the mode starts at column 23: "FloorDoubleQVM1" is 15 characters and
  // 8 spaces follow. The two Empty rows must appear although no argument names them,
  // FloorExtendedEmpty even though no Extended kernel was asked for.
  for (const char* line : {"FloorDoubleEmpty       throughput", "FloorDoubleQVM1        latency",
                           "FloorExtendedEmpty     latency", "FloorSingleRTL         throughput"})
    EXPECT_NE(r.Out.find(line), std::string::npos) << line;
  const auto json = nlohmann::json::parse(std::ifstream(Path("run.json")));
  EXPECT_EQ(json["context"]["cpu"], std::stoi(cpu));
  EXPECT_EQ(json["context"]["repetitions"], 3);
  // The core clock and the slow-state probe, measured around every repetition.
  const auto& context = json["context"];
  // The clock depends on the machine, so the bounds are only loose ones: a positive, plausible
  // frequency and a spread that is not negative.
  EXPECT_GT(context["core_ghz"].get<double>(), 0.3);
  EXPECT_GE(context["core_ghz_spread"].get<double>(), 0.0);
  // One entry for each of the 3 repetitions.
  EXPECT_EQ(context["cycles_per_tick"].size(), 3u);
  EXPECT_EQ(context["calibration_cycles_per_pass"].size(), 3u);
  // 1.25 has an exact binary form, so comparing for equality holds after the trip through JSON
  // text.
  EXPECT_EQ(context["slow_ratio"], 1.25);
  // The run counts as slow when more than half of its repetitions were. With 3 repetitions, 2 slow
  // ones give 4 > 3 and true, 1 gives 2 > 3 and false. The flag is tested against the count since
  // the machine decides both.
  EXPECT_EQ(context["slow_state"], 2 * context["slow_repetitions"].get<int>() > 3);
  EXPECT_NE(r.Out.find("core clock: "), std::string::npos);
  // Medians are counted rather than looked up, so a repeated row fails the test as a missing one
  // does.
  int medians = 0;
  for (const auto& b : json["benchmarks"])
    if (b["name"] == "FloorDoubleQVM1/latency_median" || b["name"] == "FloorSingleRTL/throughput_median") ++medians;
  EXPECT_EQ(medians, 2);
  std::ifstream csv(Path("run.csv"));
  std::string header;
  std::getline(csv, header);
  // The whole line is compared: a column added, renamed or moved changes the format for whoever
  // reads the CSV, and fails here.
  EXPECT_EQ(header, "label,mode,repetition,ns,ticks,net_ns,net_ticks,copy,cycles,net_cycles,slow");
  EXPECT_TRUE(fs::file_size(Path("run.svg")) > 0);
  // After a successful run no file with a temporary extension may be left beside the three
  // outputs.
  for (const auto& e : fs::directory_iterator(Dir)) EXPECT_NE(e.path().extension(), ".tmp");
}

// Where the run was timed, as the document records it: a survey of the mask (when it has more than
// one CPU), the CPU of each repetition, and a fixed --cpu that stays put.
TEST_F(BenchCli, SurveysTheCpusAndRecordsWhereEachRepetitionRan) {
  // Read in the test process. The child inherits the affinity mask, so this is the set it can
  // choose from.
  const std::vector<int> allowed = AllowedCpus();
  // No --repetitions here, which leaves the count to the program; --max-time 0.5 keeps the run
  // short.
  const auto r = Bench({"FloorDoubleQVM1", "FloorDoubleZRW", "--max-time", "0.5", "--json", Path("auto.json")});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const auto context = nlohmann::json::parse(std::ifstream(Path("auto.json")))["context"];
  EXPECT_TRUE(context["auto_repetitions"].get<bool>()) << "two labels: repetitions until decided";
  // Even with that small budget at least 10 repetitions are expected, and the exact number is left
  // open.
  EXPECT_GE(context["repetitions"].get<int>(), 10);
  EXPECT_EQ(context["max_time"], 0.5);
  EXPECT_EQ(context["repetition_cpus"].size(), context["repetitions"].get<std::size_t>());
  for (int cpu : context["repetition_cpus"].get<std::vector<int>>())
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), cpu), allowed.end()) << cpu;
  // The run may move between CPUs, so the single "cpu" field is tied to the first repetition, not
  // the last.
  EXPECT_EQ(context["cpu"], context["repetition_cpus"][0]);
  // With one allowed CPU there is nothing to choose between, so a survey is required only from two
  // upwards.
  if (allowed.size() > 1) {
    // This has to stop the test on failure: the size is unsigned, and size() - 1 below would wrap
    // to a huge number for an empty list.
    ASSERT_GE(context["cpu_surveys"].size(), 1u);
    EXPECT_EQ(context["cpu_surveys"][0]["cpus"].size(), allowed.size());
    // The first survey picks the starting CPU, and only later ones can lead to a move: 1 survey
    // allows 0 moves, 3 surveys allow at most 2.
    EXPECT_LE(context["cpu_moves"].get<std::size_t>(), context["cpu_surveys"].size() - 1) << "a move follows a survey";
    EXPECT_NE(r.Out.find("timed on CPU " + std::to_string(context["cpu"].get<int>()) + " (the fastest of " +
                         std::to_string(allowed.size())),
              std::string::npos)
        << r.Out;
  }

  // Taken from the allowed list, so the run cannot be refused for a CPU outside the mask.
  const int fixed = allowed.back();
  const auto pinned = Bench({"FloorDoubleQVM1", "--repetitions", "3", "--cpu", std::to_string(fixed), "--json",
                             Path("fixed.json")});
  ASSERT_EQ(pinned.Status, 0) << pinned.Err;
  const auto fixedContext = nlohmann::json::parse(std::ifstream(Path("fixed.json")))["context"];
  EXPECT_TRUE(fixedContext["cpu_fixed"].get<bool>());
  EXPECT_FALSE(fixedContext["auto_repetitions"].get<bool>()) << "a number given: that many";
  // The parentheses make three copies of the number, so for CPU 7 the document must hold [7,7,7].
  EXPECT_EQ(fixedContext["repetition_cpus"], nlohmann::json(std::vector<int>(3, fixed)));
  EXPECT_EQ(fixedContext["cpu_moves"], 0);
}

TEST_F(BenchCli, BadArgumentsExitTwoWithAReason) {
  // Name labels the case in a failure, Args follow "bench", and Message is a part of stderr that
  // has to be there, not the whole of it.
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    const char* Message;
  };
  // The 1e19 case is just past the range: 2^63 is 9223372036854775808, about 9.22e18. The " , "
  // case holds separators alone, so it parses to an empty list rather than to a bad number.
  const std::vector<TCase> cases = {
      {"unknown kernel", {"FloorDoubleNope"}, "unknown kernel \"FloorDoubleNope\""},
      {"a misspelt kernel", {"floordoubleqvm"}, "unknown kernel \"floordoubleqvm\" (did you mean FloorDoubleQVM1? see list)"},
      {"all with labels", {"all", "FloorDoubleQVM1"}, "\"all\" cannot be combined"},
      {"not a number", {"--values", "1,abc"}, "--values: 'abc' is not a number as X reads it"},
      {"floor beyond 64 bits", {"--values", "1e19"}, "'1e19' is 10000000000000000000 as an Extended value, outside what FloorExtendedQVM1 can floor (-2^63 <= x < 2^63)"},
      {"no values", {"--values", " , "}, "no values given"},
      {"zero repetitions", {"--repetitions", "0"}, "repetitions"},
      {"no such CPU", {"--cpu", "100000"}, "--cpu: '100000' is not a whole number from 0 to 1023"},
      {"repetitions neither a number nor auto", {"--repetitions", "many"}, "'many' is not a whole number from 1 to 100000"},
      {"no time budget", {"--max-time", "0"}, "--max-time"},
      {"missing shared object", {"--load", "/nonexistent/kernels.so", "FloorDoubleX"}, "/nonexistent/kernels.so"},
      {"baseline not timed", {"FloorDoubleQVM1", "--baseline", "FloorDoubleZRW"},
       "--baseline FloorDoubleZRW is not among the kernels timed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto r = Bench(c.Args);
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    // An empty stdout shows that the refusal came before any part of the report was printed.
    EXPECT_EQ(r.Out, "");
  }
}

// Refused before the run: no table, no repetition spent.
TEST_F(BenchCli, UnwritableOutputIsAnErrorBeforeTheRun) {
  // Each output option is tried alone, so the check cannot exist for one and be forgotten for
  // another. The folder is missing rather than write-protected, because root could write to a
  // protected one.
  for (const char* option : {"--json", "--csv", "--chart"}) {
    SCOPED_TRACE(option);
    const auto r = Bench({"FloorDoubleQVM1", "--repetitions", "1", option, "/nonexistent/dir/run.out"});
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find(std::string(option) + ": '/nonexistent/dir/run.out' cannot be written: there is no folder "
                                               "'/nonexistent/dir'"),
              std::string::npos)
        << r.Err;
    EXPECT_EQ(r.Out, "");
  }
}

TEST_F(BenchCli, ValuesChooseTheArgumentsAndArePrinted) {
  // The three values are separated once by a comma with a space and once by a space alone, so both
  // forms are parsed in one run.
  const auto r = Bench({"FloorExtendedZRW", "--repetitions", "1", "--values", "-3.5, 7 0.25"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // The newline in the expected text makes 0.25 the last value, and the commas of the input are
  // gone.
  EXPECT_NE(r.Out.find("values: -3.5 7 0.25\n"), std::string::npos) << r.Out;
}

TEST_F(BenchCli, KernelsFromASharedObjectJoinTheCatalogue) {
  // The fixture's labels are known only once the object is loaded, so this also shows that --load
  // takes effect before labels are looked up.
  const auto r = Bench({"--load", FIXTURE_KERNELS, "FloorDoubleFixture", "FloorDoubleFixtureSlow", "--repetitions", "2"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("FloorDoubleFixtureSlow latency"), std::string::npos) << r.Out;
  const auto all = Bench({"all", "--load", FIXTURE_KERNELS, "--repetitions", "1"});
  ASSERT_EQ(all.Status, 0) << all.Err;
  // find gives an offset into the output, so a smaller one means an earlier row. Together the two
  // comparisons place the fixture rows after a built-in Double kernel and before the Single ones.
  EXPECT_LT(all.Out.find("FloorDoubleZRW         latency"), all.Out.find("FloorDoubleFixture     latency"))
      << "after the built-in kernels of their precision";
  EXPECT_LT(all.Out.find("FloorDoubleFixtureSlow latency"), all.Out.find("FloorSingleQVM1"));
}

// bench A B C compares B and C with A, or with --baseline, in the table and in the JSON; a
// loaded kernel is compared in its own child, with the baseline timed beside it; a built-in
// kernel cannot be paired with a loaded baseline and says so.
TEST_F(BenchCli, PairedComparisonWithTheFirstLabelOrTheBaseline) {
  const auto first = Bench({"--load", FIXTURE_KERNELS, "FloorDoubleFixture", "FloorDoubleFixtureSlow",
                            "FloorDoubleQVM1", "--repetitions", "6", "--json", Path("first.json")});
  ASSERT_EQ(first.Status, 0) << first.Err;
  EXPECT_NE(first.Out.find("vs FloorDoubleFixture, paired by repetition"), std::string::npos) << first.Out;
  const auto doc = nlohmann::json::parse(std::ifstream(Path("first.json")));
  EXPECT_EQ(doc["context"]["baseline"], "FloorDoubleFixture");
  // Names are collected in document order and compared as a whole below, so an extra comparison
  // fails as well as a missing one.
  std::vector<std::string> names;
  for (const auto& c : doc["comparisons"]) {
    names.push_back(c["name"]);
    // The part after the slash is the mode, and both sides of a pair share it:
    // "FloorDoubleFixtureSlow/latency" must be compared with "FloorDoubleFixture/latency".
    EXPECT_EQ(c["baseline"], "FloorDoubleFixture/" + c["name"].get<std::string>().substr(c["name"].get<std::string>().find('/') + 1));
    const std::string verdict = c["verdict"];
    // Which verdict comes out depends on the machine's noise, so any of the three wordings is
    // accepted.
    EXPECT_TRUE(verdict == "faster" || verdict == "slower" || verdict == "no difference at this resolution") << verdict;
    // Six repetitions give at most six pairs; fewer are allowed.
    EXPECT_LE(c["pairs"].get<int>(), 6);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"FloorDoubleFixtureSlow/throughput", "FloorDoubleFixtureSlow/latency"}));
  EXPECT_NE(first.Out.find("FloorDoubleQVM1: not paired with FloorDoubleFixture (timed in another process)"),
            std::string::npos) << first.Out;

  // The baseline is the second label here, so the result differs from the default of comparing
  // with the first.
  const auto chosen = Bench({"FloorDoubleQVM1", "FloorDoubleZRW", "--baseline", "FloorDoubleZRW", "--repetitions", "2"});
  ASSERT_EQ(chosen.Status, 0) << chosen.Err;
  // Both kernels also have rows in the timing table, so the searches below start at the comparison
  // heading.
  const std::size_t at = chosen.Out.find("vs FloorDoubleZRW, paired by repetition");
  ASSERT_NE(at, std::string::npos) << chosen.Out;
  EXPECT_NE(chosen.Out.find("FloorDoubleQVM1        latency", at), std::string::npos) << chosen.Out;
  EXPECT_EQ(chosen.Out.find("FloorDoubleZRW         latency", at), std::string::npos) << "not with itself";
  const auto one = Bench({"FloorDoubleQVM1", "--repetitions", "1"});
  EXPECT_EQ(one.Out.find(", paired by repetition"), std::string::npos) << "one kernel: nothing to compare";
}

TEST_F(BenchCli, WarningsGoToStderrUnlessSilenced) {
  // A warning is certain only where the machine gives a reason; the spread threshold is not
  // reachable on purpose, so check the channel with whatever this machine reports.
  const auto loud = Bench({"FloorDoubleQVM1", "--repetitions", "2"}, true);
  ASSERT_EQ(loud.Status, 0) << loud.Err;
  EXPECT_EQ(loud.Out.find("warning:"), std::string::npos) << "warnings never on stdout";
  // Passing true leaves the environment variable unset, so --no-warnings alone has to do the
  // silencing.
  const auto option = Bench({"FloorDoubleQVM1", "--repetitions", "2", "--no-warnings"}, true);
  EXPECT_EQ(option.Status, 0);
  EXPECT_EQ(option.Err.find("warning:"), std::string::npos);
}

TEST_F(BenchCli, CtrlCStopsWithStatus130AndWritesNoFile) {
  const std::string out = Path("out"), err = Path("err");
  ::setenv("FLOORBENCH_NO_WARNINGS", "1", 1);
  // 100000 is the largest count the program accepts, so the run is still going when the signal
  // arrives. Spawn returns without waiting for the child, which RunProgram could not do here.
  const pid_t pid = testing_process::Spawn(
      {FLOORBENCH_CLI, "bench", "all", "--repetitions", "100000", "--json", Path("never.json")}, out, err);
  ::unsetenv("FLOORBENCH_NO_WARNINGS");
  // The test must stop here on failure: kill with 0 or -1 would signal a whole group of processes
  // instead of one child.
  ASSERT_GT(pid, 0);
  ::usleep(500 * 1000);
  ::kill(pid, SIGINT);
  // The shell convention for a death by signal: 128 + 2, the number of SIGINT.
  EXPECT_EQ(testing_process::Wait(pid), 130);
  EXPECT_FALSE(fs::exists(Path("never.json")));
  // The out and err files are in this folder too, so it is not expected to be empty. Searching
  // names for "never" also catches a temporary file named after the JSON.
  for (const auto& e : fs::directory_iterator(Dir)) EXPECT_EQ(e.path().filename().string().find("never"), std::string::npos);
}
