// SPDX-License-Identifier: MIT
// Ctrl-C and SIGTERM while a loaded kernel runs: floorbench-cli ends within a second with 130 or
// 143, even when the kernel blocks and ignores every signal, and no process of the runner's
// group is left. Killed outright, the program leaves no process of that group either.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "load/LoadFixtures.h"
#include "support/RunProgram.h"

namespace {

const std::string Cli = FLOORBENCH_CLI;

// The whole of a /proc file, or "" when its process ended meanwhile (reading it then fails with
// ESRCH, which the stream library throws).
std::string ProcFile(const std::filesystem::path& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  } catch (const std::exception&) {
    return "";
  }
}

// Processes whose command line is "floorbench-runner <parent>".
int RunnersOf(pid_t parent) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string line = ProcFile(entry.path() / "cmdline");
    const std::string wanted = std::string("floorbench-runner") + '\0' + std::to_string(parent) + '\0';
    const std::string stat = ProcFile(entry.path() / "stat");
    const std::string status = stat.substr(0, stat.find('\n'));
    const auto state = status.find(") ");
    const bool zombie = state != std::string::npos && status[state + 2] == 'Z';
    if (!zombie && line.size() >= wanted.size() && line.compare(line.size() - wanted.size(), wanted.size(), wanted) == 0)
      ++count;
  }
  return count;
}

// The runner started by the program, 0 while there is none.
pid_t RunnerOf(pid_t parent) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string line = ProcFile(entry.path() / "cmdline");
    const std::string wanted = std::string("floorbench-runner") + '\0' + std::to_string(parent) + '\0';
    if (line.size() >= wanted.size() && line.compare(line.size() - wanted.size(), wanted.size(), wanted) == 0)
      return static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
  }
  return 0;
}

// Processes of the group that have not ended (a zombie has: only its reaping is left).
int LiveMembers(pid_t group) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string stat = ProcFile(entry.path() / "stat");
    const auto close = stat.rfind(") ");
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0, memberOf = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%c %d %d", &state, &parent, &memberOf) == 3 && memberOf == group &&
        state != 'Z')
      ++count;
  }
  return count;
}

TEST(CliRunnerSignals, AProgramKilledOutrightTakesTheRunnersWholeGroupWithIt) {
  const std::string out = testing_process::TemporaryName("out"), err = testing_process::TemporaryName("err");
  const pid_t pid = testing_process::Spawn(
      {Cli, "validate", "--pause-ms", "0", "--load", fixture::LoadFixture("orphaner.so"), "FloorDoubleForksAndHangs"},
      out, err);
  ASSERT_GT(pid, 0);
  // A failed assertion below must not leave the program hanging for its ten-minute time-out.
  struct TKillOnExit {
    pid_t Pid;
    bool Done = false;
    ~TKillOnExit() {
      if (!Done) kill(Pid, SIGKILL), testing_process::Wait(Pid);
    }
  } guard{pid};
  // Until the runner works on the kernel and its grandchild is there.
  // (The runner that opened the file at the start has the same command line, and ends.)
  // The opening runner, sandboxed, has two processes of its own for a moment: a group that still
  // has two after 300 ms is the hanging kernel's.
  pid_t runner = 0;
  for (int i = 0; i < 2500; ++i) {
    runner = RunnerOf(pid);
    if (runner != 0 && LiveMembers(runner) >= 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (LiveMembers(runner) >= 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GT(runner, 0) << testing_process::ReadFile(err);
  // The runner, its sandboxed half where it has one, and the grandchild.
  ASSERT_GE(LiveMembers(runner), 2) << "the runner and its grandchild";
  kill(pid, SIGKILL);
  testing_process::Wait(pid);
  guard.Done = true;
  // Milliseconds as a rule; the bound is for a loaded machine.
  const auto killed = std::chrono::steady_clock::now();
  while (LiveMembers(runner) > 0 && std::chrono::steady_clock::now() - killed < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(LiveMembers(runner), 0) << "a process of the runner's group outlived the program";
  unlink(out.c_str());
  unlink(err.c_str());
}

TEST(CliRunnerSignals, EndAtOnceEvenWhenTheKernelBlocksEverySignal) {
  struct TRow {
    const char* Verb;
    int Signal;
    int Status;
  };
  const TRow rows[] = {{"validate", SIGINT, 130}, {"validate", SIGTERM, 143}, {"verify", SIGINT, 130},
                       {"verify", SIGTERM, 143}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::string(row.Verb) + " " + strsignal(row.Signal));
    const std::string out = testing_process::TemporaryName("out"), err = testing_process::TemporaryName("err");
    std::vector<std::string> arguments = {Cli, row.Verb, "--load", fixture::LoadFixture("blocker.so")};
    if (std::string(row.Verb) == "validate") arguments.insert(arguments.end(), {"--pause-ms", "0"});
    arguments.push_back("FloorDoubleBlocksSignals");
    const pid_t pid = testing_process::Spawn(arguments, out, err);
    ASSERT_GT(pid, 0);
    // Until the runner works on the kernel.
    for (int i = 0; i < 500 && RunnersOf(pid) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_GE(RunnersOf(pid), 1);
    const auto sent = std::chrono::steady_clock::now();
    kill(pid, row.Signal);
    const int status = testing_process::Wait(pid);
    // The kernel never returns: without the signal reaching the runner's group this waits out
    // the ten-minute time-out. The bound leaves a busy machine room beyond the 0.4 s grace.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
    EXPECT_EQ(status, row.Status) << testing_process::ReadFile(err);
    for (int i = 0; i < 100 && RunnersOf(pid) > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(RunnersOf(pid), 0) << "the runner's group ends with the program";
    unlink(out.c_str());
    unlink(err.c_str());
  }
}

}  // namespace
