// SPDX-License-Identifier: MIT
// floorbench-cli --load: users' kernels from shared objects built in the test build, listed and
// accepted as labels by every verb, run in a child where a crash or hang is a Failed line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "load/LoadFixtures.h"
#include "support/EnvironmentGuard.h"
#include "support/NumericLocale.h"
#include "support/RunProgram.h"

using fixture::LoadFixture;
using nlohmann::json;
using testing_process::ReadFile;
using testing_process::RunProgram;
using testing_process::TRun;

namespace {

// Both are std::string rather than bare macros, so that Cli can stand in the braced argument lists
// and Examples can be joined to a file name with +.
const std::string Cli = FLOORBENCH_CLI;
const std::string Examples = FLOORBENCH_EXAMPLES;

// Only names the file, without creating it. The process id keeps test programs running at the same
// time apart, but every call within one process gives the same path, so a test must read and
// remove its file before another one uses it.
std::string JsonFile() {
  return (std::filesystem::temp_directory_path() / ("floorbench-load-" + std::to_string(::getpid()) + ".json")).string();
}

}  // namespace

// Numbers restart at 0 for each precision and loaded kernels continue them in the order of the
// --load options: good.so's FloorDoubleRoundDown gets Double 3, after the built-in 0 to 2, and
// wrong.so's FloorDoubleTruncates gets 4. The whole output is compared, so a new built-in kernel
// shifts these numbers and must be added here.
TEST(CliLoad, LoadedKernelsAreListedAfterTheBuiltInOnesOfTheirPrecision) {
  const TRun run = RunProgram({Cli, "list", "--load", LoadFixture("good.so"), "--load", LoadFixture("wrong.so")});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out,
            "Extended\t0\tFloorExtendedQVM1\nExtended\t1\tFloorExtendedQVMPas1\nExtended\t2\tFloorExtendedZRW\n"
            "Extended\t3\tFloorExtendedRoundDown\n"
            "Double\t0\tFloorDoubleQVM1\nDouble\t1\tFloorDoubleQVMPas1\nDouble\t2\tFloorDoubleZRW\n"
            "Double\t3\tFloorDoubleRoundDown\nDouble\t4\tFloorDoubleTruncates\n"
            "Single\t0\tFloorSingleQVM1\nSingle\t1\tFloorSingleQVMPas1\nSingle\t2\tFloorSingleZRW\n");
  // With "--json -" the document goes to stdout and the whole of stdout is parsed, so any other
  // text there would make the parse throw. The array is flat, in the order of the listing: entry 2
  // is the last built-in Extended kernel, entry 3 the first loaded one.
  const TRun document = RunProgram({Cli, "list", "--load", LoadFixture("good.so"), "--json", "-"});
  const json kernels = json::parse(document.Out)["kernels"];
  EXPECT_EQ(kernels[3]["label"], "FloorExtendedRoundDown");
  EXPECT_EQ(kernels[3]["loaded"], true);
  EXPECT_EQ(kernels[2]["loaded"], false);
}

TEST(CliLoad, ABadFileIsAnErrorNamingItBeforeAnyCommandRuns) {
  struct TRow {
    std::vector<std::string> Files;
    std::string Message;
  };
  const std::string folder = FLOORBENCH_LOAD_FIXTURES;
  const TRow rows[] = {
      {{LoadFixture("missing.so")}, LoadFixture("missing.so") + ": not found."},
      {{LoadFixture("notelf.so")}, LoadFixture("notelf.so") + ": not an ELF shared object for x86-64."},
      {{LoadFixture("clash.so")}, LoadFixture("clash.so") + ": FloorDoubleQVM1 clashes with a built-in kernel."},
      {{LoadFixture("good.so"), LoadFixture("twin.so")},
       LoadFixture("twin.so") + ": FloorDoubleRoundDown clashes with the same name in " + LoadFixture("good.so") + "."},
      {{LoadFixture("unresolved.so")},
       LoadFixture("unresolved.so") + ": undefined symbol: FloorbenchNoSuchHelper."},
      {{LoadFixture("nokernel.so")},
       LoadFixture("nokernel.so") + ": no kernel found (no exported function named FloorExtended<Tag>, FloorDouble<Tag> "
                                    "or FloorSingle<Tag>)"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Message);
    std::vector<std::string> arguments = {Cli, "validate", "FloorSingleZRW"};
    for (const std::string& file : row.Files) {
      arguments.push_back("--load");
      arguments.push_back(file);
    }
    const TRun run = RunProgram(arguments);
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(run.Out, "") << "nothing ran";
    EXPECT_EQ(run.Err, "floorbench-cli: " + row.Message + "\n");
  }
}

TEST(CliLoad, LoadedKernelsAreLabelsOfEveryVerb) {
  const std::string good = LoadFixture("good.so");
  const TRun validate = RunProgram({Cli, "validate", "--load", good, "FloorDoubleRoundDown", "FloorExtendedRoundDown"});
  EXPECT_EQ(validate.Status, 0) << validate.Err;
  // Lines follow the order of the labels on the command line, not that of the listing, where
  // Extended kernels come before Double ones.
  EXPECT_EQ(validate.Out, "FloorDoubleRoundDown\tPassed\nFloorExtendedRoundDown\tPassed\n");

  const TRun wrong = RunProgram({Cli, "validate", "--load", LoadFixture("wrong.so"), "FloorDoubleTruncates"});
  EXPECT_EQ(wrong.Status, 1);
  EXPECT_EQ(wrong.Out, "FloorDoubleTruncates\tFailed\n");

  const TRun score = RunProgram({Cli, "score", "--load", good, "FloorDoubleRoundDown", "FloorDoubleQVM1", "--json", "-"});
  EXPECT_EQ(score.Status, 0) << score.Err;
  const json kernels = json::parse(score.Out)["kernels"];
  EXPECT_EQ(kernels[0]["label"], "FloorDoubleRoundDown");
  EXPECT_GT(kernels[0]["score"].get<double>(), 0.0);
  EXPECT_EQ(kernels[0]["check_value"], kernels[1]["check_value"]) << "the same floors as the built-in kernel's";

  // The "--" ends the options, so that -2.5 is taken as a value and not as an option. A negative
  // fraction tells a floor from a truncation: -3 against -2.
  const TRun floor = RunProgram({Cli, "floor", "--load", good, "FloorExtendedRoundDown", "--", "-2.5"});
  EXPECT_EQ(floor.Status, 0) << floor.Err;
  EXPECT_EQ(floor.Out, "-3\n");
}

// A crash and a hang are results: the kernel's Failed line, exit 1, the cause on stderr and in
// the JSON, and the labels after them still run.
TEST(CliLoad, ACrashOrAHangIsAFailedLineAndTheRunGoesOn) {
  const std::string json = JsonFile();
  const TRun run = RunProgram({Cli, "validate", "--load", LoadFixture("crash.so"), "--load", LoadFixture("illegal.so"),
                               "FloorDoubleCrashesBelowZero", "FloorSingleIllegal", "FloorSingleZRW", "--json", json});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, "FloorDoubleCrashesBelowZero\tFailed\nFloorSingleIllegal\tFailed\nFloorSingleZRW\tPassed\n");
  EXPECT_EQ(run.Err,
            "floorbench-cli: FloorDoubleCrashesBelowZero: crashed: Segmentation fault (value being tried: -1e-64)\n"
            "floorbench-cli: FloorSingleIllegal: crashed: Illegal instruction (value being tried: 1e-40)\n");
  const auto kernels = json::parse(ReadFile(json))["kernels"];
  std::filesystem::remove(json);
  ASSERT_EQ(kernels.size(), 3u);
  EXPECT_EQ(kernels[0]["verdict"], "Failed");
  EXPECT_EQ(kernels[0]["crash"], "crashed: Segmentation fault");
  EXPECT_EQ(kernels[0]["value_tried"], "-1e-64");
  EXPECT_EQ(kernels[0]["failed_step"], "geometric sweep") << "the step that was running";
  EXPECT_EQ(kernels[0]["steps"], json::parse(R"([{"name": "geometric sweep", "passed": false, "seconds": null}])"))
      << "failed_step names a record of steps";
  EXPECT_EQ(kernels[1]["crash"], "crashed: Illegal instruction");
  EXPECT_EQ(kernels[1]["failed_step"], "geometric sweep");
  EXPECT_EQ(kernels[2]["verdict"], "Passed");
  EXPECT_FALSE(kernels[2].contains("crash"));

  const TRun hang = RunProgram({Cli, "score", "--load", LoadFixture("hang.so"), "--timeout", "0.5", "FloorDoubleHangs",
                                "FloorDoubleRTL", "--json", "-"});
  EXPECT_EQ(hang.Status, 1);
  // A busy or slow machine may add a score's warning after it: the line about the hang is what counts.
  std::string hangErr = hang.Err;
  if (const auto warning = hangErr.find("floorbench-cli: warning: "); warning != std::string::npos)
    hangErr.erase(warning);
  EXPECT_EQ(hangErr, "floorbench-cli: FloorDoubleHangs: timed out after 0.5 s\n") << "a benchmark names no value";
  const auto timed = json::parse(hang.Out)["kernels"];
  ASSERT_EQ(timed.size(), 2u);
  EXPECT_EQ(timed[0]["crash"], "timed out after 0.5 s");
  EXPECT_TRUE(timed[0]["value_tried"].is_null());
  EXPECT_TRUE(timed[0]["score"].is_null());
  EXPECT_EQ(timed[1]["label"], "FloorDoubleRTL");
  EXPECT_GT(timed[1]["score"].get<double>(), 0.0);
}

// bench times a loaded kernel in a child: a crash or a hang is that kernel's failed result, in
// the table, on stderr and in the JSON as libbenchmark marks a failed benchmark, and the other
// kernels, loaded or built in, are still measured.
TEST(CliLoad, BenchGivesACrashOrAHangAFailedResultAndMeasuresTheOthers) {
  const std::string file = JsonFile();
  // Two failing kernels come before a built-in and a loaded one that must still be measured.
  // --no-warnings is needed because stderr is compared whole below, where a warning about the
  // machine would break the match.
  const TRun run = RunProgram({Cli, "bench", "--load", LoadFixture("crash.so"), "--load", LoadFixture("hang.so"),
                               "--load", LoadFixture("good.so"), "--timeout", "0.5", "--repetitions", "2",
                               "--no-warnings", "FloorDoubleCrashesBelowZero", "FloorDoubleHangs", "FloorDoubleQVM1",
                               "FloorExtendedRoundDown", "--json", file});
  EXPECT_EQ(run.Status, 1);
  // One line for each failed kernel, although its throughput and latency results both carry the
  // error, and no value tried, unlike validate.
  EXPECT_EQ(run.Err,
            "floorbench-cli: FloorDoubleCrashesBelowZero: crashed: Segmentation fault\n"
            "floorbench-cli: FloorDoubleHangs: timed out after 0.5 s\n");
  // A label too long for its column stands on a line of its own.
  EXPECT_NE(run.Out.find("\nFloorDoubleCrashesBelowZero\n                       throughput failed: crashed: "
                         "Segmentation fault\n"),
            std::string::npos) << run.Out;
  // The label column is 23 wide: FloorDoubleHangs has 16 characters and is padded with 7 spaces,
  // while FloorDoubleCrashesBelowZero has 27 and so takes the line of its own checked above.
  EXPECT_NE(run.Out.find("FloorDoubleHangs       latency    failed: timed out after 0.5 s\n"), std::string::npos)
      << run.Out;
  const json document = json::parse(ReadFile(file));
  std::filesystem::remove(file);
  std::map<std::string, json> byName;
  // Entries that share a name overwrite one another and the last one stays; the medians looked up
  // below have names of their own.
  for (const json& b : document["benchmarks"]) byName[b["name"]] = b;
  EXPECT_EQ(byName["FloorDoubleCrashesBelowZero/throughput"]["error_occurred"], true);
  EXPECT_EQ(byName["FloorDoubleCrashesBelowZero/latency"]["error_message"], "crashed: Segmentation fault");
  EXPECT_EQ(byName["FloorDoubleHangs/throughput"]["error_message"], "timed out after 0.5 s");
  EXPECT_FALSE(byName.count("FloorDoubleHangs/throughput_median")) << "no figures for a failed kernel";
  // The empty kernel is not among the labels given: bench adds it by itself, here for the Extended
  // precision of the loaded kernel.
  for (const char* measured : {"FloorDoubleQVM1/latency_median", "FloorExtendedRoundDown/latency_median",
                               "FloorExtendedEmpty/latency_median"}) {
    SCOPED_TRACE(measured);
    // Must come before the lookups: [] on the map inserts a null entry for a missing name, and
    // that entry would pass the error_occurred check.
    ASSERT_TRUE(byName.count(measured));
    EXPECT_FALSE(byName[measured].contains("error_occurred"));
    EXPECT_GT(byName[measured]["real_time"].get<double>(), 0.0);
  }
  // The loaded kernel's net figure is against the empty kernel timed in its own child.
  EXPECT_GT(byName["FloorExtendedRoundDown/latency_median"]["net_ns"].get<double>(), 0.0);
}

// The JSON reads the same in every locale: the failing value with '.', and its exact text.
TEST(CliLoad, TheFailingValueInTheJsonDoesNotFollowTheLocale) {
  // U+002C is the comma, used here as the decimal separator. Declared before the two guards, the
  // locale is destroyed after them, so its folder outlasts the variables that point to it.
  testing_env::TNumericLocale comma("<U002C>");
  if (!comma.Built()) GTEST_SKIP() << "localedef could not build a test locale";
  testing_env::TEnvironmentGuard path("LOCPATH", comma.Folder().c_str());
  // LC_ALL overrides the other locale variables, so the comma locale applies whatever the machine
  // has set.
  testing_env::TEnvironmentGuard all("LC_ALL", testing_env::TNumericLocale::Name);
  const TRun run = RunProgram({Cli, "validate", "--load", LoadFixture("fraction.so"),
                               "FloorDoubleTruncatesBelowMinusOne", "--json", "-"});
  EXPECT_EQ(run.Status, 1) << run.Err;
  const json kernel = json::parse(run.Out)["kernels"][0];
  const std::string shown = kernel["failing_value"].get<std::string>();
  const std::string exact = kernel["failing_value_exact"].get<std::string>();
  // A value strictly between -2 and -1 must be written with a fraction, so a separator is certain
  // to appear; a whole number would pass in any locale.
  EXPECT_TRUE(shown.starts_with("-1.")) << shown;
  EXPECT_EQ(shown.find(','), std::string::npos) << shown;
  EXPECT_EQ(exact.find(','), std::string::npos) << exact;
  // The exact text reads back (in the C locale) to a value that the shown one rounds.
  const long double value = std::strtold(exact.c_str(), nullptr);
  EXPECT_LT(value, -1.0L);
  // The shown text is shortened, so the two agree only nearly: 1e-13 leaves room for its rounding
  // but not for a different failing value.
  EXPECT_NEAR(static_cast<double>(value), std::strtod(shown.c_str(), nullptr), 1e-13);

  // Still under the comma locale, as the guards last to the end of the test.
  const TRun report = RunProgram({Cli, "validate", "--load", LoadFixture("fraction.so"),
                                  "FloorDoubleTruncatesBelowMinusOne"});
  EXPECT_EQ(report.Out, "FloorDoubleTruncatesBelowMinusOne\tFailed\n") << "the report line as ever";
}

TEST(CliLoad, HelpSaysWhereAFilesCodeRunsAndGivesTheTimeout) {
  const TRun run = RunProgram({Cli, "validate", "--help"});
  EXPECT_EQ(run.Status, 0);
  EXPECT_NE(run.Out.find("its code runs only in floorbench-runner"), std::string::npos) << run.Out;
  // Matches the option's range and the 600 after it as one string, so changing the limits or that
  // number in the program means changing it here.
  EXPECT_NE(run.Out.find("--timeout SECONDS:from 0.001 to 86400=600"), std::string::npos) << run.Out;
}

// The README's two examples, built with one cc command each.
TEST(CliLoad, TheExamplesPassAndFailAsTheReadmeShows) {
  // One file gives both labels. The copy needs a name other than FloorDoubleQVM1, since a clash
  // with a built-in kernel is refused with status 2 before anything runs.
  const TRun mine = RunProgram({Cli, "validate", "--load", Examples + "/myfloor.so", "FloorDoubleSSE41", "FloorDoubleQVM1Copy"});
  EXPECT_EQ(mine.Status, 0) << mine.Err;
  EXPECT_EQ(mine.Out, "FloorDoubleSSE41\tPassed\nFloorDoubleQVM1Copy\tPassed\n");
  const TRun wrong = RunProgram({Cli, "validate", "--load", Examples + "/wrongfloor.so", "FloorDoubleRoundNearest"});
  EXPECT_EQ(wrong.Status, 1);
  EXPECT_EQ(wrong.Out, "FloorDoubleRoundNearest\tFailed\n");
}

// Kernels that go for the program from the runner (its request through /proc, its stdout, its
// life, a flood of the answer) and one that verifies wrongly: each is a Failed line of a
// program that lives, and --json - stays one JSON document.
TEST(CliLoad, AKernelGoingForTheProgramIsAFailedLineOfAProgramUnharmed) {
  struct TRow {
    const char* Verb;
    const char* Label;
  };
  const TRow rows[] = {{"validate", "FloorDoubleStdoutWriter"}, {"validate", "FloorDoubleProcForger"},
                       {"validate", "FloorDoubleParentKiller"}, {"validate", "FloorDoubleFlooder"},
                       {"verify", "FloorDoubleProcForger"},     {"verify", "FloorDoubleStdoutWriter"},
                       {"verify", "FloorDoubleParentKiller"},   {"verify", "FloorDoubleFlooder"}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::string(row.Verb) + " " + row.Label);
    std::vector<std::string> arguments = {Cli, row.Verb, "--quiet", "--json", "-", "--load", LoadFixture("escaper.so")};
    if (std::string(row.Verb) == "validate") arguments.insert(arguments.end(), {"--pause-ms", "0"});
    else arguments.insert(arguments.end(), {"--samples", "2000", "--precision", "double", "--rounding", "down"});
    arguments.push_back(row.Label);
    const TRun run = RunProgram(arguments);
    EXPECT_EQ(run.Status, 1) << run.Err;
    const json document = json::parse(run.Out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << run.Out;
    EXPECT_EQ(document["kernels"][0]["verdict"], "Failed");
    if (std::string(row.Label) == "FloorDoubleFlooder") {
      EXPECT_EQ(document["kernels"][0]["crash"], "the runner answered more than 64 MiB");
    }
  }
}

// The program as on a system that refuses namespaces (a locked-down container's filter, here one
// that refuses unshare): its stdout and stderr, its status.
TRun RunWhereNamespacesAreRefused(const std::vector<std::string>& arguments) {
  const std::string out = testing_process::TemporaryName("out"), err = testing_process::TemporaryName("err");
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, STDOUT_FILENO);
    dup2(e, STDERR_FILENO);
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter || seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(unshare), 0) != 0 || seccomp_load(filter) != 0)
      _exit(99);
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(98);
  }
  TRun run;
  run.Status = testing_process::Wait(pid);
  run.Out = ReadFile(out);
  run.Err = ReadFile(err);
  unlink(out.c_str());
  unlink(err.c_str());
  return run;
}

// Where namespaces are refused the runner runs without its sandbox, and the program says so once
// for all its runs, never silently.
TEST(CliLoad, WhereNamespacesAreRefusedTheProgramSaysSoOnceAndRunsWithout) {
  const TRun run = RunWhereNamespacesAreRefused(
      {Cli, "validate", "--pause-ms", "0", "--load", LoadFixture("good.so"), "FloorDoubleRoundDown", "FloorExtendedRoundDown"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "FloorDoubleRoundDown\tPassed\nFloorExtendedRoundDown\tPassed\n");
  const std::string warning =
      "floorbench: loaded kernels run without a sandbox: the system refuses the runner one (new namespaces: "
      "Operation not permitted)\n";
  EXPECT_EQ(run.Err, warning);
  const TRun sandboxed = RunProgram({Cli, "validate", "--pause-ms", "0", "--load", LoadFixture("good.so"), "FloorDoubleRoundDown"});
  EXPECT_EQ(sandboxed.Err.find("without a sandbox"), std::string::npos) << sandboxed.Err;
}
