// SPDX-License-Identifier: MIT
// floorbench-cli as a script runs it: stdout lines, exit statuses, the JSON document, the
// report bytes, every error, Ctrl-C and the progress line.
#include <gtest/gtest.h>

#include <algorithm>
#include <pty.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/RunProgram.h"

using nlohmann::json;
using testing_process::ReadFile;
using testing_process::RunProgram;
using testing_process::TRun;

namespace fs = std::filesystem;

namespace {

// Runs the command-line program as a child process and compares its exit status, stdout, stderr
// and written files with what is expected. Most tests go through RunProgram, which waits for the
// child and hands the results back in a TRun. The Ctrl-C test uses Spawn and Wait instead, since
// it must act while the child runs, and the progress tests use RunOnTerminal, since they need
// stderr on a terminal. Files go into a folder that the fixture makes before each test and removes
// after it.
const std::string Cli = FLOORBENCH_CLI;
// These three give the failing paths something to run: a wrong floor, a changed control word and
// an x87 fault.
const std::string Planted = FLOORBENCH_CLI_PLANTED;  // with FloorDoubleTruncating, FloorDoubleMasksZeroDivide, FloorSingleFaulting

// The process id in the folder's name keeps test processes that run side by side apart. Within one
// process googletest runs the tests one after another, so they reuse the same path, and each
// starts with an empty folder because the destructor removed the last one.
class CliProgram : public testing::Test {
 protected:
  CliProgram() : Folder(fs::temp_directory_path() / ("floorbench-cli-" + std::to_string(::getpid()))) {
    fs::create_directories(Folder);
  }
  // Runs even when an ASSERT fails, since that only returns from the test body and the fixture is
  // still destroyed.
  ~CliProgram() override { fs::remove_all(Folder); }
  // Only builds the path and creates nothing, so a test can also name a file that must not appear
  // or whose folder does not exist.
  std::string File(const char* name) const { return (Folder / name).string(); }
  fs::path Folder;
};

// floorbench-cli with args, its stderr on a pseudo-terminal and its stdout in the file out, under
// TERM=term (nullptr: unset). What the terminal showed, and the exit status.
struct TTerminalRun {
  // The raw bytes, with carriage returns and escape codes kept, because the progress tests check
  // how the line is wiped.
  std::string Seen;
  // Comes from Wait, or is -1 when no child could be started.
  int Status;
};
// Forks a child on a new pseudo-terminal, reads all it shows there until the child's side closes,
// then collects its status.
TTerminalRun RunOnTerminal(const std::vector<std::string>& args, const char* term, const std::string& out) {
  int terminal = -1;
  // In the child forkpty puts stdin, stdout and stderr all on the new terminal; the parent gets
  // the other end in terminal.
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) return {"forkpty failed", -1};
  if (pid == 0) {
    // Stdout moves from the terminal to this file, so what the parent reads from the terminal is
    // stderr alone. O_TRUNC drops what an earlier run left, which lets a loop use the same name
    // again.
    const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(file, STDOUT_FILENO);
    // Set after the fork, so only the child's environment changes and the test process keeps its
    // own TERM.
    if (term) ::setenv("TERM", term, 1); else ::unsetenv("TERM");
    // execv takes non-const pointers but does not write through them. The strings belong to Cli
    // and args, which outlive the call.
    std::vector<char*> argv = {const_cast<char*>(Cli.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    ::execv(Cli.c_str(), argv.data());
    ::_exit(127);
  }
  TTerminalRun run;
  char buffer[4096];
  // Linux ends the reading with an error, not with 0, once the child's side of the terminal is
  // closed, so the loop stops on either. The reading has to come before the wait: a child that
  // filled the terminal's buffer would block in its write and never exit.
  for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) run.Seen.append(buffer, n);
  ::close(terminal);
  run.Status = testing_process::Wait(pid);
  return run;
}

// Tab-separated precision, index and label. The index starts again at 0 for each precision, so
// "Double 0" follows "Extended 2".
const char* const CatalogueLines =
    "Extended\t0\tFloorExtendedQVM1\nExtended\t1\tFloorExtendedQVMPas1\nExtended\t2\tFloorExtendedZRW\n"
    "Double\t0\tFloorDoubleQVM1\nDouble\t1\tFloorDoubleQVMPas1\nDouble\t2\tFloorDoubleZRW\n"
    "Single\t0\tFloorSingleQVM1\nSingle\t1\tFloorSingleQVMPas1\nSingle\t2\tFloorSingleZRW\n";

TEST_F(CliProgram, ListGivesPrecisionIndexAndLabelOfEveryKernel) {
  const TRun run = RunProgram({Cli, "list"});
  EXPECT_EQ(run.Status, 0);
  // The whole text is compared, so a changed order, an extra line or another separator fails.
  EXPECT_EQ(run.Out, CatalogueLines);
  EXPECT_EQ(run.Err, "");
}

TEST_F(CliProgram, AddedKernelsFollowTheBuiltInOnesOfTheirPrecision) {
  const TRun run = RunProgram({Planted, "list", "--json", "-"});
  ASSERT_EQ(run.Status, 0);
  const json document = json::parse(run.Out);  // the document alone: no report lines beside it
  const json& kernels = document["kernels"];
  // Nine built-in kernels and three planted ones. Positions 0 to 2 are Extended, 3 to 5 the
  // built-in Double ones, 6 and 7 the planted Double ones, 8 to 10 the built-in Single ones and 11
  // the planted Single one.
  ASSERT_EQ(kernels.size(), 12u);
  EXPECT_EQ(kernels[5]["label"], "FloorDoubleZRW");
  EXPECT_EQ(kernels[6]["label"], "FloorDoubleTruncating");
  EXPECT_EQ(kernels[7]["label"], "FloorDoubleMasksZeroDivide");
  EXPECT_EQ(kernels[7]["precision"], "Double");
  // The index counts within the precision, not within the array: the built-in Double kernels take
  // 0 to 2 and FloorDoubleTruncating 3, so the kernel at position 7 has index 4.
  EXPECT_EQ(kernels[7]["index"], 4);
  EXPECT_EQ(kernels[7]["loaded"], true);
  EXPECT_EQ(kernels[8]["label"], "FloorSingleQVM1");
  EXPECT_EQ(kernels[11]["label"], "FloorSingleFaulting");
  EXPECT_EQ(kernels[0]["loaded"], false);
}

TEST_F(CliProgram, ValidateAPassingKernelWritesItsLineReportAndDocument) {
  const TRun run = RunProgram({Cli, "validate", "FloorSingleZRW", "--report", File("report.txt"), "--json",
                               File("result.json")});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Out, "FloorSingleZRW\tPassed\n");
  EXPECT_EQ(run.Err, "") << "no progress line when stderr is no terminal";
  // The report file ends its lines with CR LF, where stdout has LF alone.
  EXPECT_EQ(ReadFile(File("report.txt")), "FloorSingleZRW\tPassed\r\n");

  const json document = json::parse(ReadFile(File("result.json")));
  EXPECT_EQ(document["program"], "floorbench-cli");
  EXPECT_EQ(document["version"], "1.1");
  EXPECT_EQ(document["command"], "validate");
  EXPECT_EQ(document["exit_status"], 0);
  // These texts differ from machine to machine, so only their type and that they hold something
  // can be checked.
  for (const char* field : {"cpu_model", "kernel_release", "compiler"}) {
    EXPECT_TRUE(document["machine"][field].is_string()) << field;
    EXPECT_FALSE(document["machine"][field].get<std::string>().empty()) << field;
  }
  EXPECT_GE(document["machine"]["logical_cores"].get<int>(), 1);
  // No settings option was given, so these are the defaults. This precision is the x87 setting and
  // not the kernel's own, which is Single below.
  EXPECT_EQ(document["settings"]["precision"], "Extended");
  EXPECT_EQ(document["settings"]["rounding"], "rmNearest");
  EXPECT_EQ(document["settings"]["control_word"], "0x1372");
  EXPECT_EQ(document["settings"]["pause_ms"], 0);
  ASSERT_EQ(document["kernels"].size(), 1u);
  const json& kernel = document["kernels"][0];
  EXPECT_EQ(kernel["label"], "FloorSingleZRW");
  EXPECT_EQ(kernel["precision"], "Single");
  EXPECT_EQ(kernel["verdict"], "Passed");
  // Fields that do not apply are present and null: nothing failed, and validate takes no score.
  EXPECT_TRUE(kernel["failed_step"].is_null());
  EXPECT_TRUE(kernel["score"].is_null());
  EXPECT_TRUE(kernel["check_value"].is_null());
  // A kernel that passes goes through all three steps, and the document lists them in the order
  // checked here.
  ASSERT_EQ(kernel["steps"].size(), 3u);
  const char* names[] = {"geometric sweep", "linear sweep", "control-word check"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(kernel["steps"][i]["name"], names[i]);
    EXPECT_GT(kernel["steps"][i]["seconds"].get<double>(), 0.0);
  }
}

TEST_F(CliProgram, AFailedVerdictExitsOneAndNamesTheStep) {
  // The two failing kernels come first, to show that a Failed verdict does not stop the run: the
  // third still gets its line, and only the exit status tells that something failed.
  const TRun run = RunProgram({Planted, "validate", "FloorDoubleTruncating", "FloorDoubleMasksZeroDivide",
                               "FloorDoubleZRW", "--json", File("result.json")});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, "FloorDoubleTruncating\tFailed\nFloorDoubleMasksZeroDivide\tFailed\nFloorDoubleZRW\tPassed\n");
  // A copy of the array and not a reference, because the parsed document is a temporary that is
  // gone after this statement.
  const json kernels = json::parse(ReadFile(File("result.json")))["kernels"];
  ASSERT_EQ(kernels.size(), 3u);
  EXPECT_EQ(kernels[0]["failed_step"], "geometric sweep");
  // The failed step is the last one recorded, so the later sweep and check are absent and not
  // listed as skipped.
  EXPECT_EQ(kernels[0]["steps"].size(), 1u);
  // Truncation and floor part only at negative numbers with a fraction: -2.5 floors to -3 but
  // truncates to -2.
  EXPECT_TRUE(kernels[0]["failing_value"].get<std::string>().starts_with("-1")) << kernels[0]["failing_value"];
  EXPECT_EQ(kernels[1]["verdict"], "Failed");
  EXPECT_EQ(kernels[1]["failed_step"], "control word kept by the sweeps");
  EXPECT_EQ(kernels[1]["word_expected"], "0x1372");
  // 0x1372 and 0x1376 differ by 0x4, the x87 mask bit for division by zero. The sweeps ended
  // without a wrong result, and the changed word alone fails the kernel.
  EXPECT_EQ(kernels[1]["word_seen"], "0x1376");
  EXPECT_EQ(kernels[2]["verdict"], "Passed") << "the mask did not outlive the kernel that set it";
}

// In an x87 control word the bits 0x0300 hold the precision and 0x0C00 the rounding. From 0x1372,
// rounding down adds 0x0400 and gives 0x1772; double with up has 0x0200 and 0x0800 there, giving
// 0x1A72; single with truncate has 0 and 0x0C00, giving 0x1C72.
TEST_F(CliProgram, SettingsLoadTheControlWordAsTheWindowsGroupsDo) {
  const struct {
    std::vector<std::string> Options;
    const char* Result;
    const char* Word;
  } cases[] = {
      // 1 - 2^-63 rounds to 1 as a double to nearest, below 1 rounding down.
      {{}, "1", "0x1372"},
      {{"--rounding", "down"}, "0", "0x1772"},
      {{"--precision", "double", "--rounding", "up"}, "1", "0x1A72"},
      {{"--precision", "single", "--rounding", "truncate"}, "0", "0x1C72"},
  };
  for (const auto& c : cases) {
    // The text is 1 - 10^-19. Extended values just below 1 are 2^-64 apart, about 5.4e-20, so to
    // nearest it reads as two steps below 1, which is 1 - 2^-63. The largest double below 1 is 1 -
    // 2^-53, so the rounding mode decides between that, with floor 0, and 1.
    std::vector<std::string> arguments = {Cli, "floor", "FloorDoubleQVM1", "0.9999999999999999999", "--json", "-"};
    arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
    const TRun run = RunProgram(arguments);
    // Names the case in the failures reported after it. The control word differs in every row, so
    // it identifies the row.
    SCOPED_TRACE(c.Word);
    ASSERT_EQ(run.Status, 0) << run.Err;
    const json document = json::parse(run.Out);
    EXPECT_EQ(document["kernels"][0]["result"].get<std::int64_t>(), std::stoll(c.Result));
    EXPECT_EQ(document["settings"]["control_word"], c.Word);
  }
}

TEST_F(CliProgram, FloorTakesTextAsDevelopDoesAndANegativeNumberIsNoOption) {
  // The rows cover text that could be misread: a number that starts with a dash, bare and after
  // "--", spaces around the digits, a negative number smaller than the smallest normal Single,
  // which must still floor to -1 and not to 0, and minus zero, which prints without its sign.
  const struct {
    std::vector<std::string> Arguments;
    const char* Out;
  } cases[] = {
      {{"floor", "FloorDoubleQVM1", "-2.5"}, "-3\n"},
      {{"floor", "FloorDoubleQVM1", "--", "-2.5"}, "-3\n"},
      {{"floor", "FloorExtendedZRW", " 65541.7142857142857 "}, "65541\n"},
      {{"floor", "FloorSingleQVMPas1", "-1e-40"}, "-1\n"},
      {{"floor", "FloorExtendedQVM1", "-0"}, "0\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {Cli};
    arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
    const TRun run = RunProgram(arguments);
    SCOPED_TRACE(c.Arguments.back());
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, c.Out);
  }
}

// Whatever state the machine is in, each warning is on stderr and in the document, names the
// timed label, and leaves the report lines alone.
TEST_F(CliProgram, ScoreWarningsGoToStderrAndTheDocumentAlike) {
  const TRun run = RunProgram({Cli, "score", "FloorDoubleRTL", "FloorDoubleZRW", "-q", "--json", File("result.json")});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const json document = json::parse(ReadFile(File("result.json")));
  ASSERT_TRUE(document["warnings"].is_array());
  std::string expectedErr;
  // Rebuilds stderr from the document, one prefixed line per warning in the document's order. With
  // no warnings nothing is added, and stderr must then be empty.
  for (const json& warning : document["warnings"]) {
    const std::string text = warning.get<std::string>();
    EXPECT_TRUE(text.starts_with("FloorDoubleRTL: score ") || text.starts_with("FloorDoubleZRW: score ")) << text;
    EXPECT_TRUE(text.find(" taken in a slow state (the x87 probe ran ") != std::string::npos ||
                text.find(" taken while other work had the CPU (the sweep ran ") != std::string::npos)
        << text;
    expectedErr += "floorbench-cli: warning: " + text + "\n";
  }
  EXPECT_EQ(run.Err, expectedErr);
  EXPECT_EQ(std::count(run.Out.begin(), run.Out.end(), '\n'), 2) << "one report line per label, warned or not";
}

TEST_F(CliProgram, ScoreTimesKernelsAndReferencesAsTheBenchmarkCommandsDo) {
  const TRun run = RunProgram({Cli, "score", "FloorSingleRTL", "FloorSingleQVM1", "--report", File("report.txt"),
                               "--json", File("result.json")});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const json kernels = json::parse(ReadFile(File("result.json")))["kernels"];
  ASSERT_EQ(kernels.size(), 2u);
  // Rebuilt from the document's scores and compared with stdout below, since the scores themselves
  // change from run to run.
  std::string lines;
  for (const json& kernel : kernels) {
    EXPECT_EQ(kernel["check_value"], -1) << "single products: the last x is a whole number";
    EXPECT_GT(kernel["score"].get<double>(), 0.0);
    // The reverse of validate: here the score is filled in and the verdict is null.
    EXPECT_TRUE(kernel["verdict"].is_null());
    lines += kernel["label"].get<std::string>() + "\t" +
             std::to_string(static_cast<long long>(std::llround(kernel["score"].get<double>()))) + "\n";
  }
  EXPECT_EQ(kernels[0]["reference"], true);
  EXPECT_EQ(kernels[1]["reference"], false);
  EXPECT_EQ(run.Out, lines) << "the score text is the score rounded to a whole number";
  std::string report = lines;
  // Turns each LF into CR LF. The step of 2 passes the pair just written: in "a\n" the LF is found
  // at 1, moves to 2, and the search goes on at 3. A smaller step would find the same LF again
  // without end.
  for (std::size_t at = 0; (at = report.find('\n', at)) != std::string::npos; at += 2) report.replace(at, 1, "\r\n");
  EXPECT_EQ(ReadFile(File("report.txt")), report);
}

// One command line that must fail. Arguments starts with the executable, so a row can pick Cli,
// Planted or a shell.
struct TErrorCase {
  const char* Name;
  std::vector<std::string> Arguments;
  // Searched for within stderr, so a row may give only the telling part of a long message.
  std::string Message;  // on stderr
  // Compared whole, unlike Message. It is empty when the error comes before a kernel has finished.
  std::string Out;      // what was done before the error
};

TEST_F(CliProgram, EveryErrorExitsTwoWithItsMessageAndKeepsWhatWasDone) {
  // The folder "missing" is never created, so a report cannot be opened there.
  const std::string noFolder = File("missing/report.txt");
  // Some rows need their numbers. 1e19 is above 2^63, about 9.22e18, so its floor does not fit a
  // signed 64-bit integer. Under precision Single results keep 24 bits, and from 8388608, which is
  // 2^23, neighbours are 1 apart, so adding less than a half changes nothing. /dev/full is a Linux
  // device on which each write fails for lack of space.
  const TErrorCase cases[] = {
      {"unknown label", {Cli, "validate", "FloorDoubleQVM2"},
       "floorbench-cli: Unknown label 'FloorDoubleQVM2' (did you mean FloorDoubleQVM1?); valid labels: FloorExtendedQVM1, FloorExtendedQVMPas1, "
       "FloorExtendedZRW, FloorDoubleQVM1, FloorDoubleQVMPas1, FloorDoubleZRW, FloorSingleQVM1, FloorSingleQVMPas1, "
       "FloorSingleZRW, all.\n",
       ""},
      {"a reference floor is no kernel to validate", {Cli, "validate", "FloorSingleRTL"}, "Unknown label 'FloorSingleRTL'", ""},
      {"bad precision", {Cli, "validate", "--precision", "half"},
       "floorbench-cli: Invalid value 'half' for --precision; valid values: single, double, extended.\n", ""},
      {"bad rounding", {Cli, "score", "--rounding", "nearer"}, "Invalid value 'nearer' for --rounding", ""},
      {"bad pause", {Cli, "validate", "--pause-ms", "soon"}, "--pause-ms", ""},
      {"a missing argument names the verb and the argument", {Cli, "floor", "FloorDoubleQVM1"},
       "floorbench-cli: floor: the argument TEXT is required (see floor --help)\n", ""},
      {"compare without NEW", {Cli, "compare", "old.json"},
       "floorbench-cli: compare: the argument NEW is required (see compare --help)\n", ""},
      {"conversion", {Cli, "floor", "FloorDoubleQVM1", "2,5"},
       "floorbench-cli: '2,5' is not a valid floating point value.\n", ""},
      {"x87 fault in floor", {Cli, "floor", "FloorExtendedQVM1", "1e19"},
       "floorbench-cli: Invalid floating point operation.\n", ""},
      {"x87 fault in the check", {Planted, "validate", "FloorSingleZRW", "FloorSingleFaulting", "FloorSingleQVM1"},
       "floorbench-cli: Invalid floating point operation.\n", "FloorSingleZRW\tPassed\n"},
      {"sweep stalls under Single", {Cli, "validate", "FloorSingleZRW", "FloorDoubleZRW", "--precision", "single"},
       "floorbench-cli: The linear sweep cannot advance past 8388608 under precision Single; validate at Double or "
       "Extended.\n",
       "FloorSingleZRW\tPassed\n"},
      // An output that cannot be written is refused before the command runs, not after it.
      {"report cannot be written", {Cli, "validate", "FloorSingleZRW", "--report", noFolder},
       "floorbench-cli: --report: '" + noFolder + "' cannot be written: there is no folder '" + File("missing") + "'",
       ""},
      {"JSON cannot be written", {Cli, "list", "--json", Folder.string()},
       "floorbench-cli: --json: '" + Folder.string() + "' is a folder", ""},
      {"an empty JSON name", {Cli, "list", "--json", ""}, "--json: needs a file name ('-' for standard output)", ""},
      {"stdout cannot be written", {"/bin/sh", "-c", Cli + " list > /dev/full"},
       "floorbench-cli: Cannot write to standard output.\n", ""},
      {"stdout cannot take the JSON", {"/bin/sh", "-c", Cli + " list --json - > /dev/full"},
       "floorbench-cli: Cannot write to standard output.\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRun run = RunProgram(c.Arguments);
    // Status 2 is for a command that could not be carried out; a kernel that merely fails its
    // validation gives 1.
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
    // Lines printed before the error stay. In the planted row the first kernel has passed, the
    // second faults and the third never gets a line.
    EXPECT_EQ(run.Out, c.Out);
  }
}

TEST_F(CliProgram, AnErrorLeavesAnOlderReportAndDocumentAsTheyWere) {
  // Each stream is a temporary, closed at the end of its statement, so both files are complete
  // before the program starts.
  std::ofstream(File("report.txt")) << "older report";
  std::ofstream(File("result.json")) << "{}";
  // The kernel faults while the command runs, after both outputs have been accepted, so this shows
  // that neither file is touched before the command succeeds.
  const TRun run = RunProgram({Planted, "validate", "FloorSingleFaulting", "--report", File("report.txt"), "--json",
                               File("result.json")});
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(ReadFile(File("report.txt")), "older report");
  EXPECT_EQ(ReadFile(File("result.json")), "{}");
  // The two files made above and nothing else: a third entry would be something the program left
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder), fs::directory_iterator()), 2) << "no temporary left";
}

TEST_F(CliProgram, HelpAndVersion) {
  const TRun help = RunProgram({Cli, "--help"});
  EXPECT_EQ(help.Status, 0);
  // Only the presence of each word is checked, so the help's wording and layout may change freely.
  for (const char* verb : {"list", "validate", "score", "floor"}) EXPECT_NE(help.Out.find(verb), std::string::npos) << verb;
  const TRun verbHelp = RunProgram({Cli, "validate", "--help"});
  EXPECT_EQ(verbHelp.Status, 0);
  for (const char* option : {"--precision", "--rounding", "--pause-ms", "--report", "--json", "--quiet"})
    EXPECT_NE(verbHelp.Out.find(option), std::string::npos) << option;
  const TRun version = RunProgram({Cli, "--version"});
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out, "floorbench-cli 1.1\n");
  EXPECT_EQ(RunProgram({Cli}).Status, 2) << "no verb";
  EXPECT_EQ(RunProgram({Cli, "no-such-verb"}).Status, 2) << "no such verb";
}

// Ctrl-C stops at once: the lines done stay printed, no file is written, the status is 130.
TEST_F(CliProgram, CtrlCStopsAtOnceAndKeepsWhatIsDone) {
  const std::string out = File("out"), err = File("err");
  // Spawn comes back while the child still runs, with its stdout and stderr going to files that
  // the test can read meanwhile.
  const pid_t pid = testing_process::Spawn({Cli, "validate", "all", "--report", File("report.txt")}, out, err);
  ASSERT_GT(pid, 0);
  // Bounds the wait, so a child that never prints makes the assertion below fail and does not hang
  // the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waits for a newline and not for the first byte, so half a line does not count. This relies on
  // the program flushing after each kernel: stdout is a file here, and a buffered line would
  // otherwise stay unseen until the end.
  while (ReadFile(out).find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string before = ReadFile(out);
  // Exactly one line: the signal has to arrive while the second kernel is being checked, and the
  // 10 ms polling leaves it ample time.
  ASSERT_EQ(before, "FloorExtendedQVM1\tPassed\n");
  const auto interrupted = std::chrono::steady_clock::now();
  kill(pid, SIGINT);
  // 130 is 128 + 2, SIGINT's number, which is the status a shell reports for a command ended by
  // that signal.
  EXPECT_EQ(testing_process::Wait(pid), 130);
  EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(3));  // the other kernels take about 5 s
  // The kernel that was interrupted must not add a line, neither Passed nor Failed.
  EXPECT_EQ(ReadFile(out), before);
  EXPECT_FALSE(fs::exists(File("report.txt")));
}

// While stderr is a terminal, one line there names the kernel and its step, and is cleared;
// stdout carries the report lines only. A terminal without escape codes gets none.
TEST_F(CliProgram, AProgressLineShowsOnATerminalOnlyAndUnlessQuiet) {
  struct TCase {
    bool Quiet;
    const char* Term;  // nullptr: unset
  };
  // Quiet is tried only on a capable terminal, the one place where its silence could not come from
  // a missing capability. An unset TERM must behave like "dumb".
  for (const TCase c : {TCase{false, "xterm"}, TCase{true, "xterm"}, TCase{false, "dumb"}, TCase{false, nullptr}}) {
    SCOPED_TRACE(std::string(c.Quiet ? "--quiet" : "progress") + ", TERM=" + (c.Term ? c.Term : "(unset)"));
    const std::string out = File("out");
    std::vector<std::string> args = {"validate", "FloorExtendedZRW"};
    if (c.Quiet) args.push_back("--quiet");
    const auto [seen, status] = RunOnTerminal(args, c.Term, out);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(out), "FloorExtendedZRW\tPassed\n");
    if (c.Quiet) {
      // Term is tested first because making a std::string from a null pointer is undefined.
      EXPECT_EQ(seen, "");
    } else if (c.Term && std::string(c.Term) == "xterm") {
      // How far the sweep has come depends on timing, so only the fixed start of the line is
      // searched for.
      EXPECT_NE(seen.find("FloorExtendedZRW: linear sweep "), std::string::npos) << seen;
      // The carriage return goes back to the first column, and the escape code erases from there
      // to the end of the line.
      EXPECT_TRUE(seen.ends_with("\r\033[K")) << "cleared at the end";
    } else {
      EXPECT_NE(seen.find("FloorExtendedZRW: linear sweep "), std::string::npos) << seen;
      EXPECT_EQ(seen.find('\033'), std::string::npos) << seen;
      // Without escape codes the line can only be wiped by writing spaces over it and returning to
      // the first column.
      EXPECT_TRUE(seen.ends_with(" \r")) << "overwritten with spaces at the end";
    }
  }
}

// A loaded kernel runs in another process, yet its progress line is a built-in kernel's: the
// step and the share of the sweep for validate, the setting and the share of all for verify.
TEST_F(CliProgram, ALoadedKernelsProgressLineIsABuiltInKernels) {
  const std::string good = std::string(FLOORBENCH_LOAD_FIXTURES) + "/good.so";
  struct TCase {
    std::vector<std::string> Args;
    const char* Shown;
  };
  // Both rows run the same loaded kernel. The two verbs show different things after the label, so
  // each row gives its own text to look for.
  const TCase cases[] = {
      {{"validate", "--load", good, "FloorDoubleRoundDown"}, "FloorDoubleRoundDown: linear sweep "},
      {{"verify", "--load", good, "FloorDoubleRoundDown", "--samples", "4000000", "--threads", "2", "--seed", "1"},
       "FloorDoubleRoundDown: precision "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args[0]);
    const std::string out = File("out");
    const auto [seen, status] = RunOnTerminal(c.Args, "xterm", out);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(ReadFile(out).starts_with("FloorDoubleRoundDown\tPassed\n")) << ReadFile(out);  // verify's grid after it
    // Seen holds every state the line went through, not just the last one, so a text that was
    // later overwritten is still found.
    EXPECT_NE(seen.find(c.Shown), std::string::npos) << seen;
    EXPECT_TRUE(seen.ends_with("\r\033[K")) << "cleared at the end";
  }
}

}  // namespace
