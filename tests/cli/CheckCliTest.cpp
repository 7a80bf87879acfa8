// SPDX-License-Identifier: MIT
// A kernel's source loaded directly (.S, .s, .c built by cc into a private cache, once per text),
// a build error at the file's own line with status 2, and check: its table, its statuses, its
// document, a crash as a Failed row, and --watch re-checking on a save by rename.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/EnvironmentGuard.h"
#include "support/RunProgram.h"

using nlohmann::json;
using testing_process::ReadFile;
using testing_process::RunProgram;
using testing_process::TRun;

namespace fs = std::filesystem;

namespace {

const std::string Cli = FLOORBENCH_CLI;

// The built-in FloorDoubleQVM1's steps under another tag; `rounding` is the RC bits it sets.
std::string DoubleKernel(const std::string& tag, const char* rounding = "0x0400") {
  // The saved control word gets the given bits set and bit 11 cleared. From 0x037F, "0x0400" gives
  // 0x077F, rounding down, while "0x0000" leaves 0x037F, rounding to nearest. fldcw reads the new
  // word before fistpll overwrites its slot with the result, and the last fldcw puts the caller's
  // word back. All slots lie below %rsp in the red zone, so the stack pointer never moves.
  return std::string("        .text\n"
                     "        .globl  FloorDouble") + tag + "\n" +
         "        .type   FloorDouble" + tag + ", @function\n" +
         "FloorDouble" + tag + ":\n" +
         "        .cfi_startproc\n"
         "        movsd   %xmm0, -24(%rsp)\n"
         "        fnstcw  -12(%rsp)\n"
         "        movzwl  -12(%rsp), %eax\n"
         "        orl     $" + rounding + ", %eax\n"
         "        andl    $0xF7FF, %eax\n"
         "        movw    %ax, -8(%rsp)\n"
         "        fldcw   -8(%rsp)\n"
         "        fldl    -24(%rsp)\n"
         "        fistpll -8(%rsp)\n"
         "        movq    -8(%rsp), %rax\n"
         "        fldcw   -12(%rsp)\n"
         "        ret\n"
         "        .cfi_endproc\n"
         "        .size   FloorDouble" + tag + ", .-FloorDouble" + tag + "\n"
         "        .section .note.GNU-stack,\"\",@progbits\n";
}

// A C kernel: the public header must be on the include path for its types.
const char* CKernel =
    "#include <floorbench/Kernel.h>\n"
    "#include <math.h>\n"
    "int64_t FloorDoubleInC(double x) { return (int64_t)floor(x); }\n";

// Each test gets its own folder and, inside it, its own build cache, so objects built by another
// test or by the user cannot turn a first load into a cached one.
class TCheckCli : public testing::Test {
 protected:
  void SetUp() override {
    Folder = fs::temp_directory_path() / ("floorbench-check-" + std::to_string(::getpid()) + "-" +
                                          testing::UnitTest::GetInstance()->current_test_info()->name());
    // A crashed run with the same process id may have left this folder behind, and its files would
    // upset the object counts.
    fs::remove_all(Folder);
    fs::create_directories(Folder);
    // The children inherit this variable, which moves their cache to "cache/floorbench" under the
    // test folder.
    Cache.emplace("XDG_CACHE_HOME", (Folder / "cache").c_str());
  }
  void TearDown() override {
    // The guard goes first, so the environment no longer names the folder when it is deleted.
    Cache.reset();
    fs::remove_all(Folder);
  }
  std::string Write(const std::string& name, const std::string& text) const {
    const fs::path path = Folder / name;
    // The stream is a temporary, closed at the end of this statement, so the whole text is on disk
    // before the path is handed to a child. Binary mode writes the bytes exactly as given.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  std::vector<fs::path> Objects() const {
    std::vector<fs::path> objects;
    // Before the first build the cache does not exist, and directory_iterator would throw on it;
    // the result is then an empty list. Otherwise every entry counts, temporary files included.
    if (fs::exists(Folder / "cache" / "floorbench"))
      for (const auto& entry : fs::directory_iterator(Folder / "cache" / "floorbench")) objects.push_back(entry.path());
    return objects;
  }

  fs::path Folder;
  // Optional because the guard can be made only once SetUp has chosen Folder, and because TearDown
  // has to end it early.
  std::optional<testing_env::TEnvironmentGuard> Cache;
};

// Tells whether a path still names the same file: an object renamed into place brings its own
// inode number. 0 stands for a failed stat.
ino_t InodeOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(TCheckCli, EachKindOfSourceLoadsAndASecondLoadBuildsNothing) {
  const struct {
    const char* Name;
    std::string Text;
    const char* Label;
  } rows[] = {
      {"through-cpp.S", "#define TAG Cpp\n" + DoubleKernel("Cpp"), "FloorDoubleCpp"},
      {"plain.s", DoubleKernel("Plain"), "FloorDoublePlain"},
      {"in-c.c", CKernel, "FloorDoubleInC"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    // Each kind of source starts with an empty cache, so the count of one object below belongs to
    // this row alone.
    fs::remove_all(Folder / "cache");
    const std::string file = Write(row.Name, row.Text);
    const TRun first = RunProgram({Cli, "list", "--load", file});
    ASSERT_EQ(first.Status, 0) << first.Err;
    EXPECT_NE(first.Out.find(std::string("Double\t3\t") + row.Label + "\n"), std::string::npos) << first.Out;
    // A private folder, one object in it.
    EXPECT_EQ(fs::status(Folder / "cache" / "floorbench").permissions(), fs::perms::owner_all);
    ASSERT_EQ(Objects().size(), 1u);
    const fs::path object = Objects().front();
    EXPECT_EQ(object.extension(), ".so");
    // Taken before the second load, since equal output alone would not show whether the object was
    // built again.
    const ino_t built = InodeOf(object);

    // The same text again: the cached object as it was (a rebuild renames a new one into place).
    const TRun second = RunProgram({Cli, "list", "--load", file});
    ASSERT_EQ(second.Status, 0) << second.Err;
    EXPECT_EQ(second.Out, first.Out);
    ASSERT_EQ(Objects().size(), 1u);
    EXPECT_EQ(InodeOf(object), built) << "the second load built again";
  }
  // Another text is another object.
  Write("plain.s", DoubleKernel("Plain") + "# an edit\n");
  // The loop cleared the cache before its last row, so only the C kernel's object is there, and
  // this build makes it 1 + 1 = 2. The added line is an assembler comment: the text decides
  // whether to build, not the machine code.
  ASSERT_EQ(RunProgram({Cli, "list", "--load", (Folder / "plain.s").string()}).Status, 0);
  EXPECT_EQ(Objects().size(), 2u);
}

TEST_F(TCheckCli, ABuildErrorIsStatus2WithTheFilesOwnLineAndLeavesNothingInTheCache) {
  const struct {
    const char* Name;
    std::string Text;
    std::string Expected;  // after the file's name
  } rows[] = {
      {"typo.S", "        .text\n        nop\n        fldx    8(%rsp)\n", ":3: Error: no such instruction: `fldx 8(%rsp)'"},
      {"typo.c", "#include <floorbench/Kernel.h>\nint64_t FloorDoubleX(double x) {\n  return y;\n}\n", ":3:10: error: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string file = Write(row.Name, row.Text);
    const TRun run = RunProgram({Cli, "check", file});
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(run.Out, "");
    // rfind with position 0 can match only at the start, so this line must come first, ahead of
    // the compiler's own messages.
    EXPECT_EQ(run.Err.rfind("floorbench-cli: " + file + ": not built (cc ended with status 1)\n", 0), 0u) << run.Err;
    EXPECT_NE(run.Err.find(file + row.Expected), std::string::npos) << run.Err;
    // The compiler's messages must name the user's file, so that an editor can jump to the line,
    // and not a piped input.
    EXPECT_EQ(run.Err.find("<stdin>"), std::string::npos) << run.Err;
    EXPECT_TRUE(Objects().empty()) << "a failed build leaves no temporary object";
  }
}

TEST_F(TCheckCli, ThePassingAndTheFailingKernelsTableStatusAndDocument) {
  // Same steps as the built-in kernel, so a failure here would point to loading or checking and
  // not to the arithmetic.
  const std::string good = Write("good.S", DoubleKernel("Good"));
  // Rounding to nearest: floor(-0.5) is 0.
  const std::string wrong = Write("wrong.S", DoubleKernel("Near", "0x0000"));
  // A source file and a built-in label can be mixed, and the rows follow the order of the
  // arguments.
  const TRun passed = RunProgram({Cli, "check", good, "FloorSingleQVM1"});
  ASSERT_EQ(passed.Status, 0) << passed.Err;
  std::istringstream lines(passed.Out);
  std::string header, row1, row2, footer;
  // Read in the order of the table: header, one row per kernel, then the footer. A missing line
  // leaves its string empty and fails the comparison below.
  std::getline(lines, header), std::getline(lines, row1), std::getline(lines, row2), std::getline(lines, footer);
  EXPECT_EQ(header, "kernel           verdict  latency  throughput");
  EXPECT_EQ(row1.rfind("FloorDoubleGood  Passed ", 0), 0u) << passed.Out;
  EXPECT_EQ(row2.rfind("FloorSingleQVM1  Passed ", 0), 0u) << passed.Out;
  EXPECT_EQ(footer.rfind("latency and throughput in core cycles per call, the median of 3 repetitions", 0), 0u);

  const std::string document = (Folder / "check.json").string();
  // The wrong kernel comes first, so the good one's row also shows that a failure does not end the
  // check.
  const TRun failed = RunProgram({Cli, "check", wrong, good, "--json", document});
  // 1 means that a kernel failed; 2 is kept for arguments or sources that could not be used.
  EXPECT_EQ(failed.Status, 1) << failed.Err;
  EXPECT_NE(failed.Out.find("FloorDoubleNear  Failed         -           -\n  first failing value: "), std::string::npos)
      << failed.Out;
  const json j = json::parse(ReadFile(document));
  EXPECT_EQ(j["command"], "check");
  EXPECT_EQ(j["exit_status"], 1);
  // No option sets the samples or the seed, so these are the defaults, recorded so that the run
  // can be repeated.
  EXPECT_EQ(j["check"]["samples"], 100000);
  EXPECT_EQ(j["check"]["seed"], 1);
  ASSERT_EQ(j["kernels"].size(), 2u);
  EXPECT_EQ(j["kernels"][0]["label"], "FloorDoubleNear");
  EXPECT_EQ(j["kernels"][0]["verdict"], "Failed");
  // The key is present with a null value, matching the dashes in the table.
  EXPECT_TRUE(j["kernels"][0]["timing"].is_null()) << "a wrong kernel is not timed";
  EXPECT_TRUE(j["kernels"][0]["failing_value"].is_string());
  EXPECT_EQ(j["kernels"][1]["verdict"], "Passed");
  EXPECT_GT(j["kernels"][1]["timing"]["latency_cycles"].get<double>(), 0);
  EXPECT_GT(j["kernels"][1]["timing"]["throughput_cycles"].get<double>(), 0);
}

// Single kernels get the random values too (verify sweeps every binary32 value, far too long
// for a check): all twelve settings, the tables and the random set, 100000 of them.
TEST_F(TCheckCli, ASingleKernelIsCheckedOnRandomValuesUnderAllTwelveSettings) {
  // With "-" the document goes to stdout, and parsing all of it below shows that no table is mixed
  // in.
  const TRun run = RunProgram({Cli, "check", "FloorSingleZRW", "--json", "-"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const json verify = json::parse(run.Out)["kernels"][0]["verify"];
  ASSERT_EQ(verify["settings"].size(), 12u);
  for (const json& setting : verify["settings"]) {
    // Indexing a missing name inserts 0, so an absent "random" or "boundary" set fails its
    // comparison. The name that must be absent is tested with count, which inserts nothing.
    std::map<std::string, std::uint64_t> checked;
    for (const json& set : setting["sets"]) checked[set["set"]] = set["checked"];
    EXPECT_EQ(checked["random"], 100000u) << setting.dump();
    EXPECT_GT(checked["boundary"], 0u);
    EXPECT_EQ(checked.count("all binary32"), 0u);
  }
}

TEST_F(TCheckCli, AKernelThatCrashesIsItsFailedRowAndTheOthersAreChecked) {
  // xorl clears %rax and the next instruction reads address 0, which raises SIGSEGV on the first
  // call.
  const std::string crash = Write("crash.S",
                                  "        .text\n        .globl FloorDoubleCrash\n        .type FloorDoubleCrash, @function\n"
                                  "FloorDoubleCrash:\n        .cfi_startproc\n        xorl %eax, %eax\n"
                                  "        movq (%rax), %rax\n        ret\n        .cfi_endproc\n"
                                  "        .section .note.GNU-stack,\"\",@progbits\n");
  const TRun run = RunProgram({Cli, "check", crash, "FloorDoubleZRW"});
  // A crash counts as a failed check, status 1, not as an error in the arguments.
  EXPECT_EQ(run.Status, 1) << run.Err;
  EXPECT_NE(run.Out.find("FloorDoubleCrash  Failed         -           -\n  crashed: Segmentation fault"), std::string::npos)
      << run.Out;
  // The kernel after the crashed one still gets its verdict, so the crash stays within its own
  // row.
  EXPECT_NE(run.Out.find("FloorDoubleZRW    Passed "), std::string::npos) << run.Out;
}

TEST_F(TCheckCli, AKernelThatHangsIsItsFailedRowAtTheTimeLimit) {
  // The label 1 jumps to itself, so the kernel never returns and only the time limit can end it.
  const std::string hang = Write("hang.S",
                                 "        .text\n        .globl FloorDoubleHang\n        .type FloorDoubleHang, @function\n"
                                 "FloorDoubleHang:\n        .cfi_startproc\n1:      jmp 1b\n        .cfi_endproc\n"
                                 "        .section .note.GNU-stack,\"\",@progbits\n");
  // Half a second keeps the test short; the default shown in the help below is 30.
  const TRun run = RunProgram({Cli, "check", hang, "--timeout", "0.5"});
  EXPECT_EQ(run.Status, 1) << run.Err;
  EXPECT_NE(run.Out.find("FloorDoubleHang  Failed         -           -\n  timed out after 0.5 s"), std::string::npos)
      << run.Out;
  // Unless --timeout says otherwise, a check waits far less than the other verbs' ten minutes.
  const TRun help = RunProgram({Cli, "check", "--help"});
  EXPECT_NE(help.Out.find("--timeout SECONDS:from 0.001 to 86400=30"), std::string::npos) << help.Out;
}

TEST_F(TCheckCli, UnknownLabelsAndFilesWithoutKernelsAreErrors) {
  // Three refusals before any check: a label that does not exist, "all", which bench accepts but
  // check does not, and no kernel at all.
  EXPECT_EQ(RunProgram({Cli, "check", "FloorDoubleNope"}).Status, 2);
  EXPECT_EQ(RunProgram({Cli, "check", "all"}).Status, 2);
  EXPECT_EQ(RunProgram({Cli, "check"}).Status, 2);
  // An argument like this is treated as a path, so the reason is a missing file and not an unknown
  // label.
  const TRun missing = RunProgram({Cli, "check", (Folder / "missing.S").string()});
  EXPECT_EQ(missing.Status, 2);
  EXPECT_NE(missing.Err.find("missing.S: not found"), std::string::npos) << missing.Err;
  // The label itself is valid; it is refused because a built-in kernel has no file whose saves
  // could be watched.
  const TRun watchLabel = RunProgram({Cli, "check", "--watch", "FloorDoubleZRW"});
  EXPECT_EQ(watchLabel.Status, 2);
  EXPECT_NE(watchLabel.Err.find("--watch: give a FILE to watch"), std::string::npos) << watchLabel.Err;
}

// An editor that saves by writing another file and renaming it over the watched one.
TEST_F(TCheckCli, WatchChecksAgainAfterASaveByRenameUntilCtrlC) {
  const std::string file = Write("watched.S", DoubleKernel("Watched"));
  const std::string out = (Folder / "watch.out").string(), err = (Folder / "watch.err").string();
  // Started in the background because --watch runs until it is interrupted; the test follows it
  // through the two output files.
  const pid_t pid = testing_process::Spawn({Cli, "check", "--watch", file}, out, err);
  ASSERT_GT(pid, 0);
  // Polls the growing file up to 300 times, 50 ms apart, so about 15 s at most. The count covers
  // everything printed since the start, not just the latest check.
  const auto waitFor = [&](const std::string& text, int count) {
    for (int i = 0; i < 300; ++i) {
      const std::string now = ReadFile(out);
      int found = 0;
      for (std::size_t at = now.find(text); at != std::string::npos; at = now.find(text, at + 1)) ++found;
      if (found >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  // The same polling on stderr, where the program announces that it is ready for the next save.
  const auto waitForWaiting = [&](int count) {
    for (int i = 0; i < 300; ++i) {
      const std::string now = ReadFile(err);
      int found = 0;
      for (std::size_t at = now.find("waiting for a save"); at != std::string::npos; at = now.find("waiting", at + 1))
        ++found;
      if (found >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  EXPECT_TRUE(waitFor("FloorDoubleWatched  Passed", 1)) << ReadFile(out) << ReadFile(err);
  // The save is made only after this notice, so the rewrite cannot fall into the first check.
  ASSERT_TRUE(waitForWaiting(1)) << ReadFile(err);
  // Written under another name first, so the rename swaps a complete file in and the watched path
  // gets a new inode. "0x0000" makes the kernel round to nearest, which turns the verdict to
  // Failed.
  Write("watched.S.new", DoubleKernel("Watched", "0x0000"));
  fs::rename(Folder / "watched.S.new", file);
  EXPECT_TRUE(waitFor("FloorDoubleWatched  Failed", 1)) << ReadFile(out) << ReadFile(err);
  // The second notice follows the second check; the first one is still in the file, hence the
  // count of 2.
  ASSERT_TRUE(waitForWaiting(2)) << ReadFile(err);
  // A save in place.
  std::ofstream(file, std::ios::binary) << DoubleKernel("Watched");
  // The save in place comes after a rename, so watching must have gone on with the new file. The
  // first Passed row is still in the output, so the new one is the second.
  EXPECT_TRUE(waitFor("FloorDoubleWatched  Passed", 2)) << ReadFile(out) << ReadFile(err);
  ASSERT_TRUE(waitForWaiting(3)) << ReadFile(err);
  ::kill(pid, SIGINT);
  // 128 + 2 for SIGINT, the same status as an interrupted bench.
  EXPECT_EQ(testing_process::Wait(pid), 130);
}

}  // namespace
