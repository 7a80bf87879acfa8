// SPDX-License-Identifier: MIT
// Test support: runs a program as a child process, its stdout and stderr into files, and gives
// back its exit status and what it wrote.
//
//   const TRun run = RunProgram({CliPath, "list"});
//   EXPECT_EQ(run.Status, 0);
//   EXPECT_EQ(run.Out, "...");
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace testing_process {

struct TRun {
  int Status = -1;  // the exit status; 128 + n when ended by signal n
  std::string Out;
  std::string Err;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline std::string TemporaryName(const char* what) {
  static int counter = 0;
  return "/tmp/floorbench-run-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "." + what;
}

// Starts the program with stdout and stderr into the files; returns its process id.
inline pid_t Spawn(const std::vector<std::string>& arguments, const std::string& outFile, const std::string& errFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

inline int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline TRun RunProgram(const std::vector<std::string>& arguments) {
  const std::string out = TemporaryName("out");
  const std::string err = TemporaryName("err");
  TRun run;
  const pid_t pid = Spawn(arguments, out, err);
  if (pid > 0) run.Status = Wait(pid);
  run.Out = ReadFile(out);
  run.Err = ReadFile(err);
  ::unlink(out.c_str());
  ::unlink(err.c_str());
  return run;
}

}  // namespace testing_process
