// SPDX-License-Identifier: MIT
// The files floorbench-cli writes (--report, --json): a failure names the file and its cause, a
// file written in place says so, and a planted link is not followed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/RunProgram.h"

using testing_process::ReadFile;
using testing_process::RunProgram;
using testing_process::TRun;

namespace fs = std::filesystem;

namespace {

const std::string Cli = FLOORBENCH_CLI;

class SaveCli : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/floorbench-savecli-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    Folder = name;
    ASSERT_EQ(::chmod(Folder.c_str(), 0755), 0);
  }
  void TearDown() override {
    if (Mounted) ::umount(Folder.c_str());
    fs::remove_all(Folder);
  }
  std::string PathOf(const std::string& name) const { return Folder + "/" + name; }
  static void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

  std::string Folder;
  bool Mounted = false;
};

TEST_F(SaveCli, AFullDiskNamesTheFileAndTheCauseAndKeepsTheOldFile) {
  Mounted = ::mount("tmpfs", Folder.c_str(), "tmpfs", 0, "size=64k") == 0;
  if (!Mounted) GTEST_SKIP() << "mounting a small tmpfs is not permitted here (" << std::strerror(errno) << ")";
  Write(PathOf("result.txt"), "old");
  // Filled to the last byte, so that even a short report finds no room.
  const int filler = ::open(PathOf("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(filler, 0);
  for (const std::size_t size : {std::size_t{4096}, std::size_t{1}}) {
    const std::string block(size, 'f');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
  }
  ::close(filler);
  for (const char* option : {"--json", "--report"}) {
    SCOPED_TRACE(option);
    const TRun run = RunProgram({Cli, "validate", "FloorSingleZRW", "--pause-ms", "0", option, PathOf("result.txt")});
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(run.Err, "floorbench-cli: " + PathOf("result.txt") + ": No space left on device.\n");
    EXPECT_EQ(ReadFile(PathOf("result.txt")), "old");
  }
}

// Every name of a file with hard links sees the new document; stderr says it was written in place.
TEST_F(SaveCli, AFileWithASecondNameIsWrittenInPlaceAndSaysSo) {
  Write(PathOf("result.txt"), "old");
  ASSERT_EQ(::link(PathOf("result.txt").c_str(), PathOf("second-name.txt").c_str()), 0);
  const TRun run = RunProgram({Cli, "list", "--json", PathOf("result.txt")});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Err, "floorbench-cli: warning: " + PathOf("result.txt") +
                         " is written in place, as it has 2 hard links: a save cut short leaves it incomplete\n");
  EXPECT_NE(ReadFile(PathOf("second-name.txt")).find("\"program\": \"floorbench-cli\""), std::string::npos);
  EXPECT_EQ(ReadFile(PathOf("second-name.txt")), ReadFile(PathOf("result.txt")));
}

// Root's save followed another user's link out of /tmp onto the file it named.
TEST_F(SaveCli, ALinkPlantedInAStickyFolderByAnotherUserIsCannotCreateFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to plant the link as another user";
  Write(PathOf("precious"), "precious");
  ASSERT_EQ(::mkdir(PathOf("tmp").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(PathOf("tmp").c_str(), 01777), 0);
  const pid_t planter = ::fork();
  if (planter == 0) {
    const bool planted = ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
                         ::symlink(PathOf("precious").c_str(), PathOf("tmp/report.txt").c_str()) == 0;
    ::_exit(planted ? 0 : 1);
  }
  int status = 0;
  ::waitpid(planter, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the link could not be planted";

  const TRun run = RunProgram({Cli, "validate", "FloorSingleZRW", "--report", PathOf("tmp/report.txt")});
  EXPECT_EQ(run.Status, 2);
  EXPECT_EQ(run.Err, "floorbench-cli: Cannot create file " + PathOf("tmp/report.txt") + ": Permission denied.\n");
  EXPECT_EQ(ReadFile(PathOf("precious")), "precious");
}

}  // namespace

// Ctrl-C during a save aborts it as SIGTERM does: the old file stays, no temporary is left, and
// the status says which. The signal comes as the save writes the file's content (strace
// delivers it on return from the first pwrite, the save's own write), so the moment is always
// inside the save.
TEST_F(SaveCli, AnInterruptDuringASaveAbortsItAndKeepsTheOldFile) {
  const std::string strace = "/usr/bin/strace";
  if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed";
  struct TRow {
    const char* Signal;
    int Status;
  };
  for (const TRow row : {TRow{"SIGINT", 130}, TRow{"SIGTERM", 143}}) {
    SCOPED_TRACE(row.Signal);
    for (const char* option : {"--report", "--json"}) {
      SCOPED_TRACE(option);
      Write(PathOf("kept"), "old");
      const TRun run = RunProgram({strace, "-f", "-o", "/dev/null", "-e", "trace=pwrite64", "-e",
                                   std::string("inject=pwrite64:signal=") + row.Signal + ":when=1", Cli, "validate",
                                   "FloorExtendedQVM1", "--pause-ms", "0", option, PathOf("kept")});
      EXPECT_EQ(run.Status, row.Status) << run.Err;
      EXPECT_EQ(ReadFile(PathOf("kept")), "old");
      std::vector<std::string> left;
      for (const auto& entry : fs::directory_iterator(Folder)) left.push_back(entry.path().filename());
      EXPECT_EQ(left, std::vector<std::string>{"kept"});
    }
  }
}
