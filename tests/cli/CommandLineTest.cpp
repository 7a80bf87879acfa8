// SPDX-License-Identifier: MIT
// floorbench-cli given what a user mistypes: every complaint one line on stderr that starts with
// "floorbench-cli: " and names what was wrong, status 2, and never an abort.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "support/EnvironmentGuard.h"
#include "support/NumericLocale.h"
#include "support/RunProgram.h"

using nlohmann::json;
using testing_process::RunProgram;
using testing_process::TRun;

namespace fs = std::filesystem;

namespace {

// Feeds the program wrong, extreme or ambiguous arguments and checks its status, stderr and
// stdout, often as whole texts. Many tests keep their cases in a table: a loop puts the executable
// before a row's arguments, runs it with RunProgram and compares the result. Bench builds a short
// bench run to which a test adds its own options. Other tests run commands that must succeed, to
// show where a limit lies or how input is read. The locale and warning tests change this process's
// environment, because the program under test has to see the change.
const std::string Cli = FLOORBENCH_CLI;
// The folder of shared objects that the tests pass to --load.
const std::string Fixtures = FLOORBENCH_LOAD_FIXTURES;

// The arguments leave out the executable, which the loops add, so an empty list means the program
// run with no arguments at all.
struct TUsageCase {
  std::vector<std::string> Arguments;
  std::string Err;  // the whole of stderr
};

TEST(CommandLine, NamesTheUnknownVerbOptionOrArgument) {
  // The messages quote the word as it was typed: '--frob=1' keeps its value. An unknown verb gets
  // the list of verbs, while an unknown option points to that verb's help.
  const TUsageCase cases[] = {
      {{}, "floorbench-cli: no verb given; the verbs are list, validate, score, floor, bench, verify, merge, compare, "
           "check, trace (see --help)\n"},
      {{"frobnicate"}, "floorbench-cli: unknown verb 'frobnicate'; the verbs are list, validate, score, floor, bench, "
                       "verify, merge, compare, check, trace.\n"},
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
    // A refused command line leaves stdout empty, so a script reading it never takes a complaint
    // for output.
    EXPECT_EQ(run.Out, "");
  }
}

// A verb takes only the options that act on it: the pause is the control-word check's, a list
// has no settings, no report lines and nothing loaded to run.
TEST(CommandLine, EachVerbTakesOnlyTheOptionsThatActOnIt) {
  // Each pair is a command line up to the option, and the option that verb must refuse. The option
  // is written with "=", so it is a single word and the message quotes it whole.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"verify", "FloorDoubleQVM1", "--samples", "10"}, "--pause-ms=5"},
      {{"score", "FloorSingleRTL"}, "--pause-ms=5"},
      {{"floor", "FloorDoubleQVM1", "1"}, "--pause-ms=5"},
      {{"floor", "FloorDoubleQVM1", "1"}, "--report=r.txt"},
      {{"floor", "FloorDoubleQVM1", "1"}, "--quiet"},
      {{"list"}, "--precision=double"},
      {{"list"}, "--timeout=5"},
      {{"list"}, "--pause-ms=5"},
  };
  for (const auto& [before, option] : refused) {
    std::vector<std::string> arguments{Cli};
    arguments.insert(arguments.end(), before.begin(), before.end());
    arguments.push_back(option);
    const TRun run = RunProgram(arguments);
    EXPECT_EQ(run.Status, 2) << before[0] << " " << option;
    // The first word of the row is the verb, which the message names twice: as the place of the
    // error and in the hint.
    EXPECT_EQ(run.Err, "floorbench-cli: " + before[0] + ": unknown option '" + option + "' (see " + before[0] +
                           " --help)\n");
  }
  // Of several words the verb cannot place, the first given is named.
  const TRun several = RunProgram({Cli, "list", "--pause-ms", "5", "--quiet"});
  EXPECT_EQ(several.Err, "floorbench-cli: list: unknown option '--pause-ms' (see list --help)\n");
  // The counterpart of the refusals: the same options are accepted by verbs on which they act. The
  // floor run also shows that options may follow a negative number.
  const TRun validate = RunProgram({Cli, "validate", "FloorSingleZRW", "--pause-ms", "0", "--precision", "extended"});
  EXPECT_EQ(validate.Status, 0) << validate.Err;
  const TRun floor = RunProgram({Cli, "floor", "FloorDoubleQVM1", "-2.5", "--rounding", "down", "--json", "-"});
  EXPECT_EQ(floor.Status, 0) << floor.Err;
}

TEST(CommandLine, EveryParserComplaintCarriesTheProgramsName) {
  // Four kinds of complaint: an option without its value, a missing argument, an option that needs
  // two values and gets one, and an unknown option with no verb before it.
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {Cli, "validate", "--pause-ms"}, {Cli, "floor", "FloorDoubleQVM1"}, {Cli, "verify", "--range", "1"},
           {Cli, "--frob"}}) {
    const TRun run = RunProgram(arguments);
    EXPECT_EQ(run.Status, 2) << arguments.back();
    EXPECT_TRUE(run.Err.starts_with("floorbench-cli: ")) << run.Err;
    // Exactly one line: a usage text printed after the complaint would fail here.
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
  }
}

TEST(CommandLine, AFileThatCannotBeReadIsAnErrorNotAnAbort) {
  // On Linux this file opens, but reading it from the start fails, since nothing is mapped at
  // address 0. So the error comes from the read, a later point than for a file that is missing.
  const TRun run = RunProgram({Cli, "list", "--load", "/proc/self/mem"});
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(run.Err, "floorbench-cli: /proc/self/mem: cannot be read: Input/output error.\n");
  EXPECT_EQ(run.Out, "");
}

// Only the headers are read: a file far larger than the memory limit is judged by them.
TEST(CommandLine, AFileLargerThanTheMemoryLimitIsJudgedByItsHeaders) {
#ifdef __SANITIZE_ADDRESS__
  // GTEST_SKIP returns from the test, so the large file below is not created.
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of shadow memory, more than any memory limit allows";
#endif
  const fs::path big = fs::temp_directory_path() / ("floorbench-big-" + std::to_string(::getpid()) + ".so");
  {
    std::ofstream out(big, std::ios::binary);
    // Seeking to 2^31 - 1 and writing one byte gives a size of 2^31 with almost no disk used. The
    // shift is done in streamoff because 2^31 does not fit an int. The block closes the stream, so
    // the byte is written before the program starts.
    out.seekp((std::streamoff{1} << 31) - 1);  // 2 GiB, sparse
    out.put('\0');
  }
  // ulimit -v counts in KiB, so the limit is about 410 MB, far below the file's 2 GiB: reading or
  // mapping all of it would fail with another message. The program and the path go in as $0 and
  // $1, so the shell never parses them.
  const TRun run = RunProgram({"/bin/sh", "-c", "ulimit -v 400000 && exec \"$0\" list --load \"$1\"", Cli, big.string()});
  // Removed before the results are checked, so the file is gone whatever they are.
  fs::remove(big);
  EXPECT_EQ(run.Status, 2);
  // The file holds only zero bytes and so lacks the mark that starts an ELF file.
  EXPECT_EQ(run.Err, "floorbench-cli: " + big.string() + ": not an ELF shared object for x86-64.\n");
}

TEST(CommandLine, TheSameFileUnderTwoNamesIsLoadedOnce) {
  const std::string file = Fixtures + "/good.so";
  const TRun once = RunProgram({Cli, "list", "--load", file});
  // The second path goes up and back down to the same file. The two texts differ, so comparing
  // them as strings would count two files and report a clash.
  const TRun twice = RunProgram({Cli, "list", "--load", file, "--load", Fixtures + "/../load-fixtures/./good.so"});
  ASSERT_EQ(once.Status, 0) << once.Err;
  EXPECT_EQ(twice.Status, 0) << twice.Err;
  // The listing must equal that of a single load, so no kernel appears twice.
  EXPECT_EQ(twice.Out, once.Out);
  EXPECT_EQ(twice.Err, "");
  // A different file with the same kernel names still clashes.
  const TRun clash = RunProgram({Cli, "list", "--load", file, "--load", Fixtures + "/twin.so"});
  EXPECT_EQ(clash.Status, 2);
  EXPECT_NE(clash.Err.find("clashes with the same name in"), std::string::npos) << clash.Err;
}

// Short runs: one kernel, few calls, no machine warnings.
std::vector<std::string> Bench(std::vector<std::string> more) {
  // The extra arguments go last, after a label and all the options, so a test can add options or a
  // second label.
  std::vector<std::string> arguments{Cli, "bench", "FloorDoubleQVM1", "--repetitions", "2", "--calls", "64", "-q",
                                     "--no-warnings"};
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

// Counts newline characters, so a last line without one is not counted.
std::size_t Lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// Every numeric option, fed NaN, infinities, negatives, values beyond its range and beyond 64
// bits, and text: status 2 and one line naming the option and the value, never an abort.
TEST(CommandLine, EveryNumericOptionRefusesItsBadValuesByName) {
  struct TOption {
    // Complete and valid by itself, so the bad value is the only thing left to refuse.
    std::vector<std::string> Verb;  // the command line before the option
    std::string Option;
    // Values bad for this option in particular; the loop adds the common ones.
    std::vector<std::string> Bad;
  };
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds, and would read
  // as 0 if it wrapped. 1e309 is above the largest double. The empty text must count as a bad
  // value, not as a missing one.
  const std::vector<std::string> common = {"nan", "inf", "-inf", "-1", "1e309", "18446744073709551616", "abc", ""};
  // The same option can have different limits under different verbs: 1001 repetitions are too many
  // for score, while bench is tested with 100001. Among the larger numbers 67108865 is 2^26 + 1
  // and 1099511627777 is 2^40 + 1.
  const std::vector<TOption> options = {
      {{"validate", "FloorSingleZRW"}, "--pause-ms", {"60001", "0x10", "1.5"}},
      {{"validate", "FloorSingleZRW"}, "--timeout", {"0", "86401", "1e-9", "0x1p3"}},
      {{"floor", "FloorDoubleQVM1", "1"}, "--timeout", {"0"}},
      {{"score", "FloorSingleRTL"}, "--repetitions", {"0", "1001"}},
      {{"bench", "FloorDoubleQVM1"}, "--repetitions", {"0", "100001", "1e3"}},
      {{"bench", "FloorDoubleQVM1"}, "--cpu", {"1024", "+1"}},
      {{"bench", "FloorDoubleQVM1"}, "--seed", {"1e3", "0x10"}},
      {{"bench", "FloorDoubleQVM1"}, "--calls", {"0", "67108865"}},
      {{"bench", "FloorDoubleQVM1"}, "--timeout", {"0"}},
      {{"bench", "FloorDoubleQVM1"}, "--values", {"1e5000", "1e-5000", "0x10", "9.2233720368547758e18", " ; "}},
      {{"verify", "FloorDoubleQVM1"}, "--samples", {"1099511627777"}},
      {{"verify", "FloorDoubleQVM1"}, "--seed", {"1.5"}},
      {{"verify", "FloorDoubleQVM1"}, "--threads", {"0", "1025"}},
      {{"verify", "FloorDoubleQVM1"}, "--timeout", {"0"}},
  };
  for (const TOption& o : options) {
    std::vector<std::string> bad = o.Bad;
    for (const std::string& value : common)
      if (!(o.Option == "--values" && (value == "-1" || value == "1e309")))  // a fine value, and one fine as Extended
        bad.push_back(value);
    for (const std::string& value : bad) {
      std::vector<std::string> arguments{Cli};
      arguments.insert(arguments.end(), o.Verb.begin(), o.Verb.end());
      arguments.push_back(o.Option);
      // Passed as a word of its own, so "-1" and "-inf" start with a dash like an option, and must
      // still be taken as this option's value and named in the message.
      arguments.push_back(value);
      const TRun run = RunProgram(arguments);
      SCOPED_TRACE(o.Verb[0] + " " + o.Option + " '" + value + "'");
      EXPECT_EQ(run.Status, 2) << run.Err;
      EXPECT_TRUE(run.Err.starts_with("floorbench-cli: ")) << run.Err;
      // With nothing but separators, or nothing at all, there is no value to quote: " ; " must
      // give "--values: ", while "0x10" must give "--values: '0x10'".
      const std::string named = value.find_first_not_of(" ;") == std::string::npos ? o.Option + ": " : o.Option + ": '" + value + "'";
      EXPECT_NE(run.Err.find(named), std::string::npos) << run.Err;
      EXPECT_EQ(Lines(run.Err), 1u) << run.Err;
      EXPECT_EQ(run.Out, "");
    }
  }
}

TEST(CommandLine, RangeBoundsAreCheckedForEveryKernelBeforeAnyRuns) {
  // When both bounds are too large, the message names the first. Infinity is refused as text that
  // is no number, not as a number out of range, and the bounds are quoted as they were typed.
  const TUsageCase cases[] = {
      {{"verify", "FloorDoubleQVM1", "--range", "1", "1e309"},
       "floorbench-cli: --range: '1e309' is beyond the largest double (1.79769313486232E308)\n"},
      {{"verify", "FloorDoubleQVM1", "--range", "1e309", "1e310"},
       "floorbench-cli: --range: '1e309' is beyond the largest double (1.79769313486232E308)\n"},
      {{"verify", "FloorDoubleQVM1", "--range", "-inf", "inf"},
       "floorbench-cli: --range: '-inf' is not a number as X reads it: digits, optionally '.' and digits, optionally "
       "E and an exponent below 500.\n"},
      {{"verify", "FloorDoubleQVM1", "--range", "2", "1"}, "floorbench-cli: --range: LO '2' is above HI '1'\n"},
      // The Single kernel's range is small; the Extended one's is not, and nothing runs.
      {{"verify", "FloorSingleQVM1", "FloorExtendedQVM1", "--range", "0", "1e12"},
       "floorbench-cli: --range: [0, 1e12] holds 4786511204640096257 Extended values for FloorExtendedQVM1; at most "
       "1099511627776 can be swept.\n"},
  };
  for (const TUsageCase& c : cases) {
    std::vector<std::string> arguments{Cli};
    arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
    const TRun run = RunProgram(arguments);
    EXPECT_EQ(run.Status, 2) << run.Err;
    EXPECT_EQ(run.Err, c.Err);
    EXPECT_EQ(run.Out, "") << "no kernel ran";
  }
}

TEST(CommandLine, ADashIsStandardOutputForEveryOutput) {
  const fs::path dash = fs::current_path() / "-";
  // Clears a file of that name left in the working directory, so that the check for it further
  // down sees only what these runs did. Removing a file that does not exist is no error.
  fs::remove(dash);
  const TRun report = RunProgram({Cli, "validate", "FloorSingleZRW", "--report", "-"});
  EXPECT_EQ(report.Status, 0) << report.Err;
  EXPECT_EQ(report.Out, "FloorSingleZRW\tPassed\r\n") << "the report's bytes in place of the lines";
  const TRun document = RunProgram({Cli, "validate", "FloorSingleZRW", "--json", "-"});
  EXPECT_EQ(json::parse(document.Out)["kernels"][0]["verdict"], "Passed");
  const TRun both = RunProgram({Cli, "validate", "FloorSingleZRW", "--json", "-", "--report", "-"});
  // Two outputs in one stream would run into each other, so the pair is refused before a kernel
  // runs.
  EXPECT_EQ(both.Status, 2);
  EXPECT_EQ(both.Err, "floorbench-cli: validate: --json and --report cannot both write to standard output ('-')\n");

  const TRun benchJson = RunProgram(Bench({"--json", "-"}));
  EXPECT_EQ(benchJson.Status, 0) << benchJson.Err;
  // The first entry is FloorDoubleEmpty although only FloorDoubleQVM1 was asked for: bench times
  // it ahead of the kernels.
  EXPECT_EQ(json::parse(benchJson.Out)["benchmarks"][0]["run_name"], "FloorDoubleEmpty/throughput")
      << "the document alone, in place of the table";
  const TRun csv = RunProgram(Bench({"--csv", "-"}));
  EXPECT_TRUE(csv.Out.starts_with("label,mode,repetition,")) << csv.Out;
  const TRun chart = RunProgram(Bench({"--chart", "-", "--json", ""}));
  EXPECT_EQ(chart.Status, 2) << "an empty name is refused";
  const TRun svg = RunProgram(Bench({"--chart", "-"}));
  EXPECT_TRUE(svg.Out.starts_with("<svg ")) << svg.Out;
  // The same conflict as with --json and --report, here between two of bench's own outputs.
  const TRun two = RunProgram(Bench({"--chart", "-", "--csv", "-"}));
  EXPECT_EQ(two.Status, 2);
  EXPECT_FALSE(fs::exists(dash)) << "no file named '-'";

  // An empty name is refused for every one of these outputs with the same words, whichever verb
  // takes it.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{Cli, "validate", "FloorSingleZRW", "--json", ""},
                                             {Cli, "validate", "FloorSingleZRW", "--report", ""},
                                             Bench({"--csv", ""}), Bench({"--chart", ""})}) {
    const TRun run = RunProgram(arguments);
    EXPECT_EQ(run.Status, 2) << arguments.back();
    EXPECT_NE(run.Err.find(": needs a file name ('-' for standard output)"), std::string::npos) << run.Err;
  }
  // Not the same as an empty word after --json: here nothing follows the "=", so the value counts
  // as missing and the message differs.
  const TRun equals = RunProgram({Cli, "validate", "FloorSingleZRW", "--json="});
  EXPECT_EQ(equals.Status, 2);
  EXPECT_EQ(equals.Err, "floorbench-cli: --json: needs a value.\n");
}

TEST(CommandLine, ALabelGivenTwiceRunsOnce) {
  // The repeated label keeps its first place in the order and adds no line at the end.
  const TRun validate = RunProgram({Cli, "validate", "FloorSingleZRW", "FloorDoubleZRW", "FloorSingleZRW"});
  EXPECT_EQ(validate.Out, "FloorSingleZRW\tPassed\nFloorDoubleZRW\tPassed\n");
  // Bench already names FloorDoubleQVM1, so adding it here gives the label twice.
  const TRun bench = RunProgram(Bench({"FloorDoubleQVM1", "--json", "-"}));
  ASSERT_EQ(bench.Status, 0) << bench.Err;
  const json document = json::parse(bench.Out);
  std::vector<std::string> names;
  // Each run has an entry per repetition, so only repetition 0 of the iteration entries is taken.
  // That leaves each run name once, unless a kernel really ran twice.
  for (const json& b : document["benchmarks"])
    if (b["run_type"] == "iteration" && b["repetition_index"] == 0) names.push_back(b["run_name"]);
  // Each kernel runs in two modes, throughput before latency, with FloorDoubleEmpty ahead of the
  // kernel asked for.
  EXPECT_EQ(names, (std::vector<std::string>{"FloorDoubleEmpty/throughput", "FloorDoubleEmpty/latency",
                                             "FloorDoubleQVM1/throughput", "FloorDoubleQVM1/latency"}));
  // The count stays at the 2 that Bench asks for; a label merged by adding up its runs would show
  // 4.
  for (const json& b : document["benchmarks"]) EXPECT_EQ(b["repetitions"], 2) << b["name"];
}

TEST(CommandLine, BenchValuesAreReadAsXIsAndNeverSplitOnTheDecimalSeparator) {
  // Gives back the values the document says were used. After a failed run it returns null and does
  // not parse, since parsing an empty text would throw; null then fails the comparison too.
  auto values = [](const TRun& run) {
    EXPECT_EQ(run.Status, 0) << run.Err;
    return run.Status == 0 ? json::parse(run.Out)["context"]["values"] : json();
  };
  // Spaces and semicolons separate values in any locale.
  EXPECT_EQ(values(RunProgram(Bench({"--values", "1 2;-3", "--json", "-"}))), json({"1", "2", "-3"}));
  // Here the comma is not the decimal separator, so it separates values and the text is -2 and 5.
  // The same text is read again below under another locale.
  EXPECT_EQ(values(RunProgram(Bench({"--values", "-2,5", "--json", "-"}))), json({"-2", "5"}));
  // 2^63 - 8 is an Extended value below 2^63, but 2^63 as a Double.
  EXPECT_EQ(RunProgram({Cli, "bench", "FloorExtendedQVM1", "--values", "9.2233720368547758e18", "--repetitions", "2",
                        "--calls", "64", "--no-warnings"})
                .Status,
            0);
  // Just below 2^63 doubles are 1024 apart, so 2^63 - 8 rounds up to 2^63, the first value outside
  // the range. The message gives the number both as typed and as rounded, since the typed one
  // looks as if it would fit.
  const TRun asDouble = RunProgram(Bench({"--values", "1 9.2233720368547758e18"}));
  EXPECT_EQ(asDouble.Status, 2);
  EXPECT_EQ(asDouble.Err, "floorbench-cli: --values: '9.2233720368547758e18' is 9223372036854775808 as a Double, "
                          "outside what FloorDoubleQVM1 can floor (-2^63 <= x < 2^63)\n");

  // U+002C is the comma, which this locale uses as its decimal separator. It is built on the spot,
  // so the test does not depend on which locales are installed.
  testing_env::TNumericLocale comma("<U002C>");
  if (!comma.Built()) GTEST_SKIP() << "localedef could not build a test locale";
  // LOCPATH tells the C library where to look for compiled locales, and LC_ALL picks this one;
  // both are needed for the program to find and use it.
  testing_env::TEnvironmentGuard path("LOCPATH", comma.Folder().c_str());
  testing_env::TEnvironmentGuard all("LC_ALL", testing_env::TNumericLocale::Name);
  EXPECT_EQ(values(RunProgram(Bench({"--values", "-2,5", "--json", "-"}))), json({"-2.5"}));
  // Commas now belong to the numbers, and the semicolon and the space still separate them. The
  // document writes the values with a point whatever the locale.
  EXPECT_EQ(values(RunProgram(Bench({"--values", "1,5;2 -0,25", "--json", "-"}))), json({"1.5", "2", "-0.25"}));
  // With two commas this cannot be one number here. It is refused and not split at the commas,
  // because "1,2" by itself would mean 1.2.
  const TRun list = RunProgram(Bench({"--values", "1,2,3"}));
  EXPECT_EQ(list.Status, 2);
  EXPECT_EQ(list.Err, "floorbench-cli: --values: '1,2,3' is not a number; ',' is this locale's decimal separator, so "
                      "separate the values with spaces or ';'\n");
}

TEST(CommandLine, TheCpuSetDecidesVerifysThreadsAndWhereBenchMayRun) {
  // Asks which CPUs this process may use, since a container or a job system may withhold CPU 0.
  // The loop below finds the lowest allowed one; it ends because a running thread always has at
  // least one.
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  const std::string only = std::to_string(first);
  // taskset narrows the set to that one CPU before it starts the program. No --threads is given,
  // so verify has to take its thread count from the set, which makes it 1.
  const TRun verify = RunProgram({"/usr/bin/taskset", "-c", only, Cli, "verify", "FloorDoubleQVM1", "--samples", "10",
                                  "--seed", "1", "--json", "-"});
  ASSERT_EQ(verify.Status, 0) << verify.Err;
  EXPECT_EQ(json::parse(verify.Out)["verify"]["threads"], 1);
  // The next CPU is outside the set whether or not the machine has it, so the refusal does not
  // depend on the hardware. The message lists the CPUs that are allowed, here the single one.
  const TRun bench = RunProgram({"/usr/bin/taskset", "-c", only, Cli, "bench", "FloorDoubleQVM1", "--cpu",
                                 std::to_string(first + 1), "--no-warnings"});
  EXPECT_EQ(bench.Status, 2);
  EXPECT_EQ(bench.Err, "floorbench-cli: --cpu: CPU " + std::to_string(first + 1) +
                           " is not one this process may run on (" + only + ")\n");
}

TEST(CommandLine, EveryVerbTakesVersionAndVerifysHelpGivesItsDefaults) {
  for (const char* verb : {"list", "validate", "score", "floor", "bench", "verify"}) {
    // Floor gets neither its label nor its text here and still succeeds, so --version has to be
    // handled before required arguments are checked.
    const TRun run = RunProgram({Cli, verb, "--version"});
    EXPECT_EQ(run.Status, 0) << verb;
    EXPECT_EQ(run.Out, "floorbench-cli 1.1\n") << verb;
  }
  const TRun help = RunProgram({Cli, "verify", "--help"});
  // The help must state the defaults in words. Only these phrases are looked for, so the rest of
  // the text may change.
  EXPECT_NE(help.Out.find("(default: all three)"), std::string::npos) << help.Out;
  EXPECT_NE(help.Out.find("all twelve settings"), std::string::npos) << help.Out;
  EXPECT_NE(help.Out.find("one per CPU this process may run on"), std::string::npos) << help.Out;
  EXPECT_EQ(help.Out.find("start-up setting"), std::string::npos) << help.Out;
}

TEST(CommandLine, BenchWarningsCarryTheProgramsName) {
  ::unsetenv("FLOORBENCH_NO_WARNINGS");
  // Calls this few make the repetitions spread, so there is something to warn about.
  const TRun run = RunProgram({Cli, "bench", "FloorDoubleQVM1", "--repetitions", "3", "--calls", "1", "-q"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  std::istringstream lines(run.Err);
  // Checks line by line, so a warning that ran on to a second line without the prefix would fail.
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(line.starts_with("floorbench-cli: warning: ")) << line;
}

TEST(CommandLine, ScoresInTheDocumentCarryNoConversionNoise) {
  const TRun run = RunProgram({Cli, "score", "FloorSingleRTL", "--repetitions", "2", "--json", "-"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const json document = json::parse(run.Out);
  // Tenths at most, but for a score just below a half (157.4999...), whose tenths would read as the
  // next whole number: it keeps its digits.
  auto tidy = [](const json& number) {
    // dump writes the shortest digits that read back as the same double, so noise from a
    // conversion shows up as a long tail.
    const std::string text = number.dump();
    const auto point = text.find('.');
    const double fraction = number.get<double>() - std::floor(number.get<double>());
    // The size less the point's position counts the point and the digits after it: "157.4" gives 2
    // and passes, "157.25" gives 3 and fails. A number without a point passes. The last condition
    // admits 157.4999999, whose fraction lies within a millionth of a half.
    return point == std::string::npos || text.size() - point <= 2 || std::fabs(fraction - 0.5) < 1e-6;
  };
  for (const json& kernel : document["kernels"]) EXPECT_TRUE(tidy(kernel["score"])) << kernel["score"];
  for (const char* field : {"median", "min", "max"})
    EXPECT_TRUE(tidy(document["score_repetitions"][0][field])) << field << " " << document["score_repetitions"][0][field];
  const std::string mad = document["score_repetitions"][0]["mad"].dump();
  // Allows a point and six digits: "0.123456" is 8 long with its point at 1, which gives 7.
  // Without a point find returns its largest value, and min brings that down to the size, so the
  // difference is 0.
  EXPECT_LE(mad.size() - std::min(mad.size(), mad.find('.')), 7u) << mad;
}

// A loaded kernel's x87 fault is its Failed line, as a crash is, and the other kernels run.
TEST(CommandLine, ALoadedKernelsX87FaultIsItsFailedLine) {
  const std::string leaky = Fixtures + "/leaky.so";  // overflows the register stack on its ninth call
  // The kernel that faults comes first, so the Passed verdict of the second shows that the run
  // went on after the fault. The status is therefore 1, as for any Failed verdict, and not 2.
  const TRun validate = RunProgram({Cli, "validate", "--load", leaky, "FloorDoubleLeaks", "FloorDoubleQVM1", "--json", "-"});
  EXPECT_EQ(validate.Status, 1) << validate.Err;
  // Only the start is compared; what follows the fault's name in the message is left open.
  EXPECT_TRUE(validate.Err.starts_with("floorbench-cli: FloorDoubleLeaks: faulted: Invalid floating point operation"))
      << validate.Err;
  const json kernels = json::parse(validate.Out)["kernels"];
  ASSERT_EQ(kernels.size(), 2u);
  EXPECT_EQ(kernels[0]["verdict"], "Failed");
  EXPECT_EQ(kernels[0]["crash"], "faulted: Invalid floating point operation");
  // The document also keeps the value the kernel was given when it faulted, so that the fault can
  // be tried again.
  EXPECT_FALSE(kernels[0]["value_tried"].is_null());
  EXPECT_EQ(kernels[1]["verdict"], "Passed");

  const TRun bench = RunProgram({Cli, "bench", "--load", leaky, "FloorDoubleLeaks", "FloorDoubleQVM1", "--repetitions",
                                 "2", "--calls", "64", "-q", "--no-warnings", "--json", "-"});
  EXPECT_EQ(bench.Status, 1) << bench.Err;
  const json document = json::parse(bench.Out);
  std::map<std::string, json> byName;
  // Indexed by name because the order is not what matters here. Repetitions that share a name
  // overwrite one another, and the last one stays.
  for (const json& b : document["benchmarks"]) byName[b["name"]] = b;
  // The fault is recorded in the benchmark's own entry, so the document is still complete and the
  // other kernel keeps its timing.
  EXPECT_EQ(byName["FloorDoubleLeaks/latency"]["error_occurred"], true);
  EXPECT_TRUE(byName["FloorDoubleLeaks/latency"]["error_message"].get<std::string>().starts_with(
      "faulted: Invalid floating point operation"));
  // A time above zero shows that this kernel was really measured after the other one had faulted.
  EXPECT_GT(byName["FloorDoubleQVM1/latency"]["real_time"].get<double>(), 0);
}

}  // namespace
