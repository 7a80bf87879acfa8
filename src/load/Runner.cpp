// SPDX-License-Identifier: MIT
#include "load/Runner.h"

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>

#include "load/TrialPage.h"
#include "rtl/ControlWord.h"

extern char** environ;

namespace {

// A cancelled run gets this long to end by itself (verify answers with what it has).
constexpr double CancelGraceSeconds = 0.4;
constexpr std::size_t MaxAnswerBytes = std::size_t{64} << 20;
constexpr std::size_t MaxOutputBytes = std::size_t{64} << 10;

// The groups of the runners now working, for a signal handler to reach.
constexpr int MaxRunners = 16;
std::atomic<pid_t> ActiveGroups[MaxRunners];
std::atomic<int> CancelSignal{0};

std::string& RunnerPathSetting() {
  static std::string path;
  return path;
}
std::function<void()>& WaitHook() {
  static std::function<void()> hook;
  return hook;
}
std::function<void(const std::string&, const std::string&)>& OutputSink() {
  static std::function<void(const std::string&, const std::string&)> sink;
  return sink;
}

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

[[noreturn]] void NoRunner(const std::string& what, int error) {
  throw EOutOfResources("Cannot start floorbench-runner: " + what + ": " + std::strerror(error));
}

// A descriptor that closes itself.
class TFd {
 public:
  explicit TFd(int fd = -1) : F(fd) {}
  ~TFd() { Reset(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return F; }
  void Reset(int fd = -1) {
    if (F >= 0) close(F);
    F = fd;
  }

 private:
  int F;
};

// A copy at or above 10, so the runner's dup2 of one never overwrites another before it is moved.
int HighCopy(int fd, const char* what) {
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  if (copy < 0) NoRunner(what, errno);
  return copy;
}

void Register(pid_t group) {
  for (auto& slot : ActiveGroups) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, group)) return;
  }
}
void Unregister(pid_t group) {
  for (auto& slot : ActiveGroups) {
    pid_t mine = group;
    if (slot.compare_exchange_strong(mine, 0)) return;
  }
}

void DefaultOutput(const std::string& label, const std::string& output) {
  std::string text;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    text += "[" + label + "] " + output.substr(at, end - at) + "\n";
    at = end + 1;
  }
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Everything readable now, without waiting; true at end-of-file.
bool Drain(int fd, std::string& into, std::size_t limit, bool& overflow) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return true;
    if (n < 0) return false;
    const std::size_t room = limit > into.size() ? limit - into.size() : 0;
    if (static_cast<std::size_t>(n) > room) overflow = true;
    into.append(buffer, std::min(room, static_cast<std::size_t>(n)));
  }
}

std::string ExitText(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return "exited with status " + std::to_string(info.si_status);
  return std::string("ended by the signal ") + strsignal(info.si_status);
}

}  // namespace

TRunEnd DecideRunEnd(TAnswerState answer, TRunnerExit exit) {
  switch (exit) {
    case TRunnerExit::TimedOut: return TRunEnd::TimedOut;
    case TRunnerExit::Cancelled: return TRunEnd::Cancelled;
    case TRunnerExit::Clean:
      switch (answer) {
        case TAnswerState::Whole: return TRunEnd::Finished;
        case TAnswerState::Error: return TRunEnd::Raised;
        case TAnswerState::Thrown: return TRunEnd::Thrown;
        case TAnswerState::Partial: return TRunEnd::Malformed;
        case TAnswerState::None: return TRunEnd::Crashed;
      }
      break;
    case TRunnerExit::NonZero:
    case TRunnerExit::Signal: return answer == TAnswerState::None ? TRunEnd::Crashed : TRunEnd::Malformed;
  }
  return TRunEnd::Malformed;
}

TRunOutcome MalformedOutcome(const TRunOutcome& outcome, const std::string& why) {
  TRunOutcome malformed = outcome;
  malformed.End = TRunEnd::Malformed;
  malformed.Cause = "the runner's answer was malformed: " + why;
  malformed.Result = nullptr;
  return malformed;
}

void InitRunnerSpawnAttributes(posix_spawnattr_t& attributes) {
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
}

std::string RunnerPath() {
  if (!RunnerPathSetting().empty()) return RunnerPathSetting();
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "floorbench-runner";
  std::string path(self, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + "floorbench-runner";
}
void SetRunnerPath(const std::string& path) { RunnerPathSetting() = path; }
void SetRunnerWaitHook(std::function<void()> hook) { WaitHook() = std::move(hook); }
void SetRunnerOutputSink(std::function<void(const std::string&, const std::string&)> sink) {
  OutputSink() = std::move(sink);
}

void CancelRunners(int signal) {
  CancelSignal.store(signal);
  for (auto& slot : ActiveGroups)
    if (const pid_t group = slot.load(); group > 0) killpg(group, signal);
}
void ClearRunnersCancel() { CancelSignal.store(0); }
bool RunnersCancelled() { return CancelSignal.load() != 0; }
void KillRunners() {
  for (auto& slot : ActiveGroups)
    if (const pid_t group = slot.load(); group > 0) killpg(group, SIGKILL);
}

TRunOutcome RunInRunner(runner::TRequest request, const TLoadedKernel& kernel, double timeoutSeconds,
                        const std::function<void(const TTrialPage&)>& watch) {
  static std::mt19937_64 tokens{std::random_device{}()};
  request.Token = tokens() >> 1;

  // The request, the trial page and the two pipes; the runner gets each at its fixed number.
  TFd requestFd(memfd_create("floorbench-request", MFD_CLOEXEC));
  if (requestFd.Get() < 0) NoRunner("a request file", errno);
  const std::string requestText = runner::RequestJson(request).dump();
  if (pwrite(requestFd.Get(), requestText.data(), requestText.size(), 0) != static_cast<ssize_t>(requestText.size()))
    NoRunner("the request", errno);
  TFd pageFd(memfd_create("floorbench-trial", MFD_CLOEXEC));
  if (pageFd.Get() < 0 || ftruncate(pageFd.Get(), sizeof(TTrialPage)) != 0) NoRunner("the trial page", errno);
  void* mapped = mmap(nullptr, sizeof(TTrialPage), PROT_READ, MAP_SHARED, pageFd.Get(), 0);
  if (mapped == MAP_FAILED) NoRunner("the trial page", errno);
  struct TUnmap {
    void* P;
    ~TUnmap() { munmap(P, sizeof(TTrialPage)); }
  } unmap{mapped};
  int answerPipe[2], outputPipe[2];
  if (pipe2(answerPipe, O_CLOEXEC) != 0) NoRunner("a pipe", errno);
  TFd answerRead(answerPipe[0]), answerWrite(answerPipe[1]);
  if (pipe2(outputPipe, O_CLOEXEC) != 0) NoRunner("a pipe", errno);
  TFd outputRead(outputPipe[0]), outputWrite(outputPipe[1]);
  fcntl(answerRead.Get(), F_SETFL, O_NONBLOCK);
  fcntl(outputRead.Get(), F_SETFL, O_NONBLOCK);

  TFd answerHigh(HighCopy(answerWrite.Get(), "a pipe")), outputHigh(HighCopy(outputWrite.Get(), "a pipe")),
      requestHigh(HighCopy(requestFd.Get(), "the request")), pageHigh(HighCopy(pageFd.Get(), "the trial page")),
      fileHigh(HighCopy(kernel.Source->Descriptor, "the kernel's file"));
  answerWrite.Reset();
  outputWrite.Reset();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outputHigh.Get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outputHigh.Get(), STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, answerHigh.Get(), runner::AnswerFd);
  posix_spawn_file_actions_adddup2(&actions, requestHigh.Get(), runner::RequestFd);
  posix_spawn_file_actions_adddup2(&actions, pageHigh.Get(), runner::TrialPageFd);
  posix_spawn_file_actions_adddup2(&actions, fileHigh.Get(), runner::KernelFileFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, runner::FirstFreeFd);
  posix_spawnattr_t attributes;
  InitRunnerSpawnAttributes(attributes);

  const std::string path = RunnerPath();
  const std::string parent = std::to_string(getpid());
  char* arguments[] = {const_cast<char*>(path.c_str()), const_cast<char*>(parent.c_str()), nullptr};
  // No Ctrl-C between the start and the registration: its handler must know every group.
  sigset_t interrupts, before;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &interrupts, &before);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attributes, arguments, environ);
  if (spawned == 0) Register(pid);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The runner's ends are the runner's alone: its exit then ends the pipes and wakes the wait.
  for (TFd* fd : {&answerHigh, &outputHigh, &requestHigh, &pageHigh, &fileHigh}) fd->Reset();
  if (spawned != 0) NoRunner(path, spawned);
  if (const int signal = CancelSignal.load()) killpg(pid, signal);

  // Read the answer and the output until the runner has exited, the time limit passes or a
  // cancel's grace ends. Never wait for end-of-file: a grandchild may hold the pipes.
  std::string answerText, output;
  bool answerTooLong = false, outputTooLong = false;
  const double deadline = Now() + timeoutSeconds;
  double killAt = 0;  // after a cancel
  bool timedOut = false, cancelled = false;
  siginfo_t info{};
  bool answerEnded = false, outputEnded = false;
  const TFd exitFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));  // -1 on an old kernel: poll ignores it
  for (;;) {
    // The cancel before the exit: a runner that a cancel killed (SIGKILL from the window's
    // Escape) was cancelled, not crashed, however soon it is seen to end.
    const double now = Now();
    if (CancelSignal.load() && !cancelled) {
      cancelled = true;
      killAt = now + CancelGraceSeconds;
    }
    info.si_pid = 0;
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
    if ((cancelled && now >= killAt) || now >= deadline || answerTooLong) {
      timedOut = !cancelled;
      killpg(pid, SIGKILL);
      while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
      }
      break;
    }
    // The runner's end wakes the wait through its pidfd; a pipe at its end is polled no more.
    pollfd wait[3] = {{answerEnded ? -1 : answerRead.Get(), POLLIN, 0},
                      {outputEnded ? -1 : outputRead.Get(), POLLIN, 0},
                      {exitFd.Get(), POLLIN, 0}};
    const double until = std::min(deadline, cancelled ? killAt : deadline);
    // Clamped as a double: a time limit of weeks is more milliseconds than an int holds.
    const int ms = static_cast<int>(std::clamp((until - now) * 1000.0 + 1.0, 1.0, 20.0));
    poll(wait, 3, ms);
    answerEnded = Drain(answerRead.Get(), answerText, MaxAnswerBytes, answerTooLong) || answerEnded;
    outputEnded = Drain(outputRead.Get(), output, MaxOutputBytes, outputTooLong) || outputEnded;
    if (watch) watch(*static_cast<const TTrialPage*>(mapped));
    if (WaitHook()) WaitHook()();
  }
  // The runner has ended (not yet reaped, so its group id stays its own): end the group, take
  // what the pipes hold, and reap.
  killpg(pid, SIGKILL);
  Drain(answerRead.Get(), answerText, MaxAnswerBytes, answerTooLong);
  Drain(outputRead.Get(), output, MaxOutputBytes, outputTooLong);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Unregister(pid);

  TRunOutcome outcome;
  outcome.ValueTried = TrialValueText(*static_cast<const TTrialPage*>(mapped));
  outcome.Step = TrialStepName(*static_cast<const TTrialPage*>(mapped));
  outcome.Set = TrialSetName(*static_cast<const TTrialPage*>(mapped));
  outcome.Setting = TrialSetting(*static_cast<const TTrialPage*>(mapped));
  outcome.Output = output;
  if (outputTooLong) outcome.Output += "\n(more output was cut)\n";
  if (!outcome.Output.empty()) {
    if (OutputSink()) OutputSink()(kernel.Label, outcome.Output);
    else DefaultOutput(kernel.Label, outcome.Output);
  }

  // The envelope: the request's command, label and token, and one of the three kinds.
  TAnswerState state = TAnswerState::None;
  std::string problem;
  nlohmann::json answer;
  if (!answerText.empty()) {
    state = TAnswerState::Partial;
    answer = nlohmann::json::parse(answerText, nullptr, false);
    if (answerTooLong) problem = "it is longer than " + std::to_string(MaxAnswerBytes >> 20) + " MiB";
    else if (answer.is_discarded()) problem = "it is not a whole JSON document";
    else if (!answer.is_object()) problem = "it is not a record";
    else if (answer.value("token", std::uint64_t{0}) != request.Token) problem = "it answers another request";
    else if (answer.value("command", "") != request.Command || answer.value("label", "") != request.Label)
      problem = "it answers another command or kernel";
    else {
      const std::string kind = answer.value("kind", "");
      if (kind == runner::answer::Result && answer.contains("result")) {
        state = TAnswerState::Whole;
        outcome.Result = answer["result"];
      } else if (kind == runner::answer::Exception && answer.contains("exception") &&
                 answer["exception"].is_object() && answer["exception"].value("class", "") != "" &&
                 answer["exception"].contains("message") && answer["exception"]["message"].is_string()) {
        state = TAnswerState::Error;
        outcome.RaisedClass = answer["exception"]["class"];
        outcome.RaisedMessage = answer["exception"]["message"];
      } else if (kind == runner::answer::Thrown && answer.contains("thrown") && answer["thrown"].is_object() &&
                 answer["thrown"].contains("what") && answer["thrown"]["what"].is_string()) {
        state = TAnswerState::Thrown;
        outcome.Cause = "threw an exception: " + answer["thrown"]["what"].get<std::string>();
      } else {
        problem = "it is of no known kind";
      }
    }
  }

  TRunnerExit exit = TRunnerExit::Clean;
  if (timedOut) exit = TRunnerExit::TimedOut;
  else if (cancelled && !(info.si_code == CLD_EXITED && info.si_status == 0)) exit = TRunnerExit::Cancelled;
  else if (info.si_code != CLD_EXITED) exit = TRunnerExit::Signal;
  else if (info.si_status != 0) exit = TRunnerExit::NonZero;

  outcome.End = DecideRunEnd(state, exit);
  switch (outcome.End) {
    case TRunEnd::Finished:
    case TRunEnd::Raised:
    case TRunEnd::Thrown: break;
    case TRunEnd::TimedOut: outcome.Cause = "timed out after " + SecondsText(timeoutSeconds) + " s"; break;
    case TRunEnd::Cancelled: outcome.Cause = "cancelled"; break;
    case TRunEnd::Crashed:
      if (info.si_code == CLD_EXITED) {
        outcome.Cause = "crashed: exited with status " + std::to_string(info.si_status) + " without a result";
      } else {
        outcome.Signal = info.si_status;
        outcome.Cause = std::string("crashed: ") + strsignal(info.si_status);
      }
      break;
    case TRunEnd::Malformed:
      outcome = MalformedOutcome(outcome, state == TAnswerState::Partial ? problem : "the runner then " + ExitText(info));
      break;
  }
  return outcome;
}
