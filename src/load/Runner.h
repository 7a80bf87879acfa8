// SPDX-License-Identifier: MIT
// Runs one command of a loaded kernel in floorbench-runner, a process of its own, so that nothing
// the file's code does (its initialisers, a crash, a hang, a fork, exit(0), blocked signals,
// output on stdout) reaches the program.
//
// The runner is started afresh (posix_spawn, not a fork of the program) in a process group of its
// own, with stdin on /dev/null, the checked file as an inherited descriptor, the request, an
// answer pipe and the trial page; what it writes on stdout and stderr is the kernel's output,
// collected apart from the answer. When the run ends, its whole process group is killed: no
// grandchild survives, and the program never waits for a pipe a grandchild holds open.
//
// Its answer is read as a stranger's data (load/RunnerProtocol.h): a result counts only when the
// answer is complete and consistent and the runner then exited with status 0.
#pragma once

#include <spawn.h>

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "load/KernelLibrary.h"
#include "load/RunnerProtocol.h"
#include "load/TrialPage.h"

// How a run ended, decided from what came back and how the runner ended.
enum class TRunEnd {
  Finished,   // a whole answer with the command's result, then a clean exit
  Raised,     // a whole answer with one of the program's exceptions, then a clean exit
  Thrown,     // a whole answer saying the kernel threw another C++ exception: the kernel's result
  Crashed,    // no answer: the runner died by a signal or exited without answering
  Malformed,  // an answer that is not whole and consistent, or any answer followed by a bad exit
  TimedOut,   // the time limit passed; the group was killed
  Cancelled,  // the run was cancelled (Ctrl-C, Escape) and the runner did not end cleanly by itself
};

// What came back on the answer pipe. OverCap: more than the cap, refused unread.
enum class TAnswerState { Whole, Error, Thrown, Partial, OverCap, None };
enum class TRunnerExit { Clean, NonZero, Signal, TimedOut, Cancelled };

// How the runner ended as waitid saw it, and what the waiting did to it.
struct TRunnerEnding {
  bool Exited = true;      // it exited (CLD_EXITED); false: a signal ended it
  int Status = 0;          // the exit status, or the signal's number
  bool TimedOut = false;   // the program killed it at the time limit
  bool Cancelled = false;  // a cancel came while it ran
};

// The exit, from how the runner ended: only an exit with status 0 is clean, a signal never is.
TRunnerExit ClassifyExit(const TRunnerEnding& ending);

// The outcome decision: what came back, by how the runner ended.
TRunEnd DecideRunEnd(TAnswerState answer, TRunnerExit exit);

struct TRunOutcome {
  TRunEnd End = TRunEnd::Finished;
  nlohmann::json Result;      // Finished: the command's result, checked only for its kind
  std::string RaisedClass;    // Raised: "EInvalidOp", ...
  std::string RaisedMessage;  // Raised: its message
  std::string Cause;          // every other end: "crashed: Segmentation fault", "timed out after 2 s",
                              // "the runner's answer was malformed: ...", "cancelled", "threw ..."
  TTrialRecord Trial;         // what the trial page told at the end: the last argument, step, set,
                              // setting (command/TrialNames.h names them)
  std::string Output;                     // what the file's code wrote on stdout and stderr
  int Signal = 0;                         // Crashed by a signal: its number
};

// The default time limit for one run of a loaded kernel: far beyond what a correct kernel needs
// for a whole validation (about a minute here) or benchmark.
inline constexpr double DefaultIsolationTimeout = 600.0;  // seconds

// Runs the request on the kernel (of a loaded file) in a new runner, waiting at most
// timeoutSeconds (> 0). The request's token is set here. Raises EOutOfResources when no runner
// can be started. While the runner works, watch (when given) sees the trial page about every
// 20 ms on the waiting thread: bits the runner wrote, to be read as such.
TRunOutcome RunInRunner(runner::TRequest request, const TLoadedKernel& kernel, double timeoutSeconds,
                        const std::function<void(const TTrialPage&)>& watch = {});

// For a Malformed outcome: the reason, when the fault was in the result's content. RunInRunner
// checks the envelope; a command checks its result with the *FromJson of command/RunnerRecords.h and
// passes what they raise here.
TRunOutcome MalformedOutcome(const TRunOutcome& outcome, const std::string& why);

// The attributes a runner is spawned with: a process group of its own, no signal blocked, every
// signal at its default. The caller destroys them.
void InitRunnerSpawnAttributes(posix_spawnattr_t& attributes);

// Whether runners start in a sandbox of their own (namespaces and a system-call filter). By
// default they do where the system allows it: the first run asks a runner once, and where the
// system refuses, says so once on stderr and runs without. Off: never (to measure the cost).
void SetRunnerSandbox(bool wanted);
bool RunnerSandboxed();

// floorbench-runner beside the running program (the folder of /proc/self/exe), unless set.
std::string RunnerPath();
void SetRunnerPath(const std::string& path);

// Called on the waiting thread about every 20 ms while a runner works (the window repaints and
// looks for Escape there). Empty: nothing is called.
void SetRunnerWaitHook(std::function<void()> hook);

// Where a runner's output goes: by default to stderr, each line after "[label] ".
void SetRunnerOutputSink(std::function<void(const std::string& label, const std::string& output)> sink);

// Cancels every run in progress and, until ClearRunnersCancel, every run started: sends signal to
// each runner's process group at once, and SIGKILL after a short grace. Async-signal-safe (a
// Ctrl-C handler may call it).
void CancelRunners(int signal);
void ClearRunnersCancel();
bool RunnersCancelled();
// Kills every runner group at once (SIGKILL). Async-signal-safe: for a handler about to _exit.
void KillRunners();
