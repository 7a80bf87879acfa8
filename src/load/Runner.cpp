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
// Output past this limit is still read but dropped, so a kernel that prints without end does not
// block on a full pipe.
constexpr std::size_t MaxOutputBytes = std::size_t{64} << 10;

// The groups of the runners now working, for a signal handler to reach.
constexpr int MaxRunners = 16;
std::atomic<pid_t> ActiveGroups[MaxRunners];
// Zero means no cancel; any other value is the signal to pass on. It stays set until
// ClearRunnersCancel, so a run started later is signalled as soon as it is spawned.
std::atomic<int> CancelSignal{0};

std::atomic<bool> SandboxWanted{true};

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

// The monotonic clock, so that setting the system time neither shortens nor stretches a time
// limit.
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
    // A failed exchange overwrites the expected value with the slot's content, so it is set to 0
    // again for every slot. Zero marks a free slot, and the exchange claims it in one step even
    // when two runs register at once.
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

// Builds the whole text first and writes it in one call, to keep its lines together. "a\nb\n" from
// label L gives "[L] a" and "[L] b"; the final newline adds no empty line. Flushing stdout first
// keeps earlier program output ahead of it on a shared terminal.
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

// What is readable now, without waiting, and at most a few reads: a writer that never stops must
// not keep the wait from its clock. True at end-of-file. Past the limit nothing is kept, and the
// answer (stopAtLimit) is not read further at all.
bool Drain(int fd, std::string& into, std::size_t limit, bool& overflow, bool stopAtLimit) {
  char buffer[65536];
  for (int reads = 0; reads < 64; ++reads) {
    if (overflow && stopAtLimit) return false;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return true;
    if (n < 0) return false;
    // Past a mebibyte the whole cap at once: a flood then costs one buffer, not its doublings.
    if (into.size() + static_cast<std::size_t>(n) > (std::size_t{1} << 20) && into.capacity() < limit) into.reserve(limit);
    const std::size_t room = limit > into.size() ? limit - into.size() : 0;
    if (static_cast<std::size_t>(n) > room) overflow = true;
    into.append(buffer, std::min(room, static_cast<std::size_t>(n)));
  }
  return false;
}

}  // namespace

TRunnerExit ClassifyExit(const TRunnerEnding& ending) {
  if (ending.TimedOut) return TRunnerExit::TimedOut;
  const bool clean = ending.Exited && ending.Status == 0;
  // A cancelled run that still ended by itself answered what it had (verify does).
  if (ending.Cancelled && !clean) return TRunnerExit::Cancelled;
  if (!ending.Exited) return TRunnerExit::Signal;
  return clean ? TRunnerExit::Clean : TRunnerExit::NonZero;
}

TRunEnd DecideRunEnd(TAnswerState answer, TRunnerExit exit) {
  switch (exit) {
    case TRunnerExit::TimedOut: return TRunEnd::TimedOut;
    case TRunnerExit::Cancelled: return TRunEnd::Cancelled;
    case TRunnerExit::Clean:
      switch (answer) {
        case TAnswerState::Whole: return TRunEnd::Finished;
        case TAnswerState::Error: return TRunEnd::Raised;
        case TAnswerState::Thrown: return TRunEnd::Thrown;
        case TAnswerState::Partial:
        case TAnswerState::OverCap: return TRunEnd::Malformed;
        case TAnswerState::None: return TRunEnd::Crashed;
      }
      break;
    case TRunnerExit::NonZero:
    case TRunnerExit::Signal: return answer == TAnswerState::None ? TRunEnd::Crashed : TRunEnd::Malformed;
  }
  return TRunEnd::Malformed;
}

TRunOutcome MalformedOutcome(const TRunOutcome& outcome, const std::string& why) {
  // Works on a copy, so the value tried, the step and the output stay available for the report,
  // while the rejected result is emptied.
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
  // Group 0 gives the child a new group whose id is its own pid, which is why killpg can be called
  // with the pid. The mask and the defaults are set because blocked and ignored signals would
  // otherwise be inherited through the exec.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
}

std::string RunnerPath() {
  if (!RunnerPathSetting().empty()) return RunnerPathSetting();
  char self[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length.
  // /opt/x/app gives /opt/x/floorbench-runner; when the link cannot be read, the bare name is
  // used, which posix_spawn takes relative to the current folder.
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
  // The flag is stored before the groups are scanned. A run that registers too late for the scan
  // then finds the flag in its own check after the spawn, so one of the two reaches it.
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


void SetRunnerSandbox(bool wanted) { SandboxWanted.store(wanted); }

namespace {

// Asks a runner once whether this system gives it a sandbox; where it does not, says so once.
bool SystemAllowsSandbox() {
  static const bool allowed = [] {
    const std::string path = RunnerPath();
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    TFd readEnd(out[0]), writeEnd(out[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDERR_FILENO);
    posix_spawnattr_t attributes;
    InitRunnerSpawnAttributes(attributes);
    char probe[] = "--probe";
    char* arguments[] = {const_cast<char*>(path.c_str()), probe, nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    writeEnd.Reset();
    int status = 0;
    std::string why;
    if (spawned == 0) {
      char text[512];
      for (ssize_t n; (n = read(readEnd.Get(), text, sizeof text)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (why.size() < 1024) why.append(text, static_cast<std::size_t>(n));
      }
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    } else {
      why = std::strerror(spawned);
    }
    if (spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    std::fprintf(stderr, "floorbench: loaded kernels run without a sandbox: the system refuses the runner one (%s)\n",
                 why.empty() ? "no reason given" : why.c_str());
    return false;
  }();
  return allowed;
}

}  // namespace

bool RunnerSandboxed() { return SandboxWanted.load() && SystemAllowsSandbox(); }

namespace {

// The channels of one run: the request, the trial page (mapped here read-only), the answer and
// output pipes, and the runner's ends of them at or above 10 until it is started.
struct TChannels {
  TFd Request, Page, AnswerRead, OutputRead;
  TFd AnswerHigh, OutputHigh, RequestHigh, PageHigh, FileHigh;
  const TTrialPage* Mapped = nullptr;
  ~TChannels() {
    if (Mapped) munmap(const_cast<TTrialPage*>(Mapped), sizeof(TTrialPage));
  }
};

void OpenChannels(TChannels& c, const runner::TRequest& request, const TLoadedKernel& kernel) {
  c.Request.Reset(memfd_create("floorbench-request", MFD_CLOEXEC));
  if (c.Request.Get() < 0) NoRunner("a request file", errno);
  const std::string requestText = runner::RequestJson(request).dump();
  if (pwrite(c.Request.Get(), requestText.data(), requestText.size(), 0) != static_cast<ssize_t>(requestText.size()))
    NoRunner("the request", errno);
  c.Page.Reset(memfd_create("floorbench-trial", MFD_CLOEXEC));
  if (c.Page.Get() < 0 || ftruncate(c.Page.Get(), sizeof(TTrialPage)) != 0) NoRunner("the trial page", errno);
  void* mapped = mmap(nullptr, sizeof(TTrialPage), PROT_READ, MAP_SHARED, c.Page.Get(), 0);
  if (mapped == MAP_FAILED) NoRunner("the trial page", errno);
  c.Mapped = static_cast<const TTrialPage*>(mapped);
  int answerPipe[2], outputPipe[2];
  if (pipe2(answerPipe, O_CLOEXEC) != 0) NoRunner("a pipe", errno);
  c.AnswerRead.Reset(answerPipe[0]);
  TFd answerWrite(answerPipe[1]);
  if (pipe2(outputPipe, O_CLOEXEC) != 0) NoRunner("a pipe", errno);
  c.OutputRead.Reset(outputPipe[0]);
  TFd outputWrite(outputPipe[1]);
  fcntl(c.AnswerRead.Get(), F_SETFL, O_NONBLOCK);
  fcntl(c.OutputRead.Get(), F_SETFL, O_NONBLOCK);
  c.AnswerHigh.Reset(HighCopy(answerWrite.Get(), "a pipe"));
  c.OutputHigh.Reset(HighCopy(outputWrite.Get(), "a pipe"));
  c.RequestHigh.Reset(HighCopy(c.Request.Get(), "the request"));
  c.PageHigh.Reset(HighCopy(c.Page.Get(), "the trial page"));
  c.FileHigh.Reset(HighCopy(kernel.Source->Descriptor, "the kernel's file"));
}

// Starts the runner with each channel at its fixed number and registers its group; the runner's
// ends are then its alone, so its exit ends the pipes and wakes the wait.
pid_t StartRunner(TChannels& c) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, c.OutputHigh.Get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, c.OutputHigh.Get(), STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, c.AnswerHigh.Get(), runner::AnswerFd);
  posix_spawn_file_actions_adddup2(&actions, c.RequestHigh.Get(), runner::RequestFd);
  posix_spawn_file_actions_adddup2(&actions, c.PageHigh.Get(), runner::TrialPageFd);
  posix_spawn_file_actions_adddup2(&actions, c.FileHigh.Get(), runner::KernelFileFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, runner::FirstFreeFd);
  posix_spawnattr_t attributes;
  InitRunnerSpawnAttributes(attributes);

  const std::string path = RunnerPath();
  const std::string parent = std::to_string(getpid());
  char plain[] = "--plain";
  char* arguments[] = {const_cast<char*>(path.c_str()), plain, const_cast<char*>(parent.c_str()), nullptr};
  char** argv = RunnerSandboxed() ? arguments + 1 : arguments;
  argv[0] = const_cast<char*>(path.c_str());
  // No Ctrl-C between the start and the registration: its handler must know every group.
  sigset_t interrupts, before;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &interrupts, &before);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  if (spawned == 0) Register(pid);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  for (TFd* fd : {&c.AnswerHigh, &c.OutputHigh, &c.RequestHigh, &c.PageHigh, &c.FileHigh}) fd->Reset();
  if (spawned != 0) NoRunner(path, spawned);
  if (const int signal = CancelSignal.load()) killpg(pid, signal);
  return pid;
}

// What the wait took in and how the runner ended.
struct TCollected {
  std::string Answer, Output;
  bool AnswerOverCap = false, OutputOverCap = false;
  TRunnerEnding Ending;
};

// Reads the answer and the output until the runner has exited, the time limit passes, a cancel's
// grace ends or the answer passes its cap; then ends the group, takes what the pipes hold and
// reaps. Never waits for end-of-file: a grandchild may hold the pipes.
TCollected WaitForRunner(pid_t pid, const TChannels& c, double timeoutSeconds,
                         const std::function<void(const TTrialPage&)>& watch) {
  TCollected got;
  const double deadline = Now() + timeoutSeconds;
  double killAt = 0;  // after a cancel
  siginfo_t info{};
  bool answerEnded = false, outputEnded = false;
  const TFd exitFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));  // -1 on an old kernel: poll ignores it
  for (;;) {
    // The cancel before the exit: a runner that a cancel killed (SIGKILL from the window's
    // Escape) was cancelled, not crashed, however soon it is seen to end.
    const double now = Now();
    if (CancelSignal.load() && !got.Ending.Cancelled) {
      got.Ending.Cancelled = true;
      killAt = now + CancelGraceSeconds;
    }
    info.si_pid = 0;
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
    if ((got.Ending.Cancelled && now >= killAt) || now >= deadline || got.AnswerOverCap) {
      got.Ending.TimedOut = !got.Ending.Cancelled && !got.AnswerOverCap;
      killpg(pid, SIGKILL);
      while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
      }
      break;
    }
    // The runner's end wakes the wait through its pidfd; a pipe at its end is polled no more.
    pollfd wait[3] = {{answerEnded ? -1 : c.AnswerRead.Get(), POLLIN, 0},
                      {outputEnded ? -1 : c.OutputRead.Get(), POLLIN, 0},
                      {exitFd.Get(), POLLIN, 0}};
    const double until = std::min(deadline, got.Ending.Cancelled ? killAt : deadline);
    // Clamped as a double: a time limit of weeks is more milliseconds than an int holds.
    const int ms = static_cast<int>(std::clamp((until - now) * 1000.0 + 1.0, 1.0, 20.0));
    poll(wait, 3, ms);
    answerEnded = Drain(c.AnswerRead.Get(), got.Answer, MaxAnswerBytes, got.AnswerOverCap, true) || answerEnded;
    outputEnded = Drain(c.OutputRead.Get(), got.Output, MaxOutputBytes, got.OutputOverCap, false) || outputEnded;
    if (watch) watch(*c.Mapped);
    if (WaitHook()) WaitHook()();
  }
  // Ended, not yet reaped, so its group id stays its own.
  killpg(pid, SIGKILL);
  Drain(c.AnswerRead.Get(), got.Answer, MaxAnswerBytes, got.AnswerOverCap, true);
  Drain(c.OutputRead.Get(), got.Output, MaxOutputBytes, got.OutputOverCap, false);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Unregister(pid);
  got.Ending.Exited = info.si_code == CLD_EXITED;
  got.Ending.Status = info.si_status;
  return got;
}

// The envelope: the request's command, label and token, and one of the three kinds. Text past
// the cap is never parsed.
TAnswerState ReadEnvelope(const TCollected& got, const runner::TRequest& request, TRunOutcome& outcome,
                          std::string& problem) {
  if (got.AnswerOverCap) return TAnswerState::OverCap;
  if (got.Answer.empty()) return TAnswerState::None;
  const nlohmann::json answer = nlohmann::json::parse(got.Answer, nullptr, false);
  if (answer.is_discarded()) problem = "it is not a whole JSON document";
  else if (!answer.is_object()) problem = "it is not a record";
  else if (answer.value("token", std::uint64_t{0}) != request.Token) problem = "it answers another request";
  else if (answer.value("command", "") != request.Command || answer.value("label", "") != request.Label)
    problem = "it answers another command or kernel";
  if (!problem.empty()) return TAnswerState::Partial;
  const std::string kind = answer.value("kind", "");
  if (kind == runner::answer::Result && answer.contains("result")) {
    outcome.Result = answer["result"];
    return TAnswerState::Whole;
  }
  if (kind == runner::answer::Exception && answer.contains("exception") && answer["exception"].is_object() &&
      answer["exception"].value("class", "") != "" && answer["exception"].contains("message") &&
      answer["exception"]["message"].is_string()) {
    outcome.RaisedClass = answer["exception"]["class"];
    outcome.RaisedMessage = answer["exception"]["message"];
    return TAnswerState::Error;
  }
  if (kind == runner::answer::Thrown && answer.contains("thrown") && answer["thrown"].is_object() &&
      answer["thrown"].contains("what") && answer["thrown"]["what"].is_string()) {
    outcome.Cause = "threw an exception: " + answer["thrown"]["what"].get<std::string>();
    return TAnswerState::Thrown;
  }
  problem = "it is of no known kind";
  return TAnswerState::Partial;
}

// The trial page's last words and the kernel's output, which goes to the sink.
void TakeWhatWasLeft(TRunOutcome& outcome, const TCollected& got, const TTrialPage& page, const std::string& label) {
  outcome.Trial = TrialRecordOf(page);
  outcome.Output = got.Output;
  if (got.OutputOverCap) outcome.Output += "\n(more output was cut)\n";
  if (outcome.Output.empty()) return;
  if (OutputSink()) OutputSink()(label, outcome.Output);
  else DefaultOutput(label, outcome.Output);
}

// The end and its cause, from the answer's state and how the runner ended.
void Conclude(TRunOutcome& outcome, TAnswerState state, const std::string& problem, const TRunnerEnding& ending,
              double timeoutSeconds) {
  outcome.End = DecideRunEnd(state, ClassifyExit(ending));
  const std::string exitText = ending.Exited ? "exited with status " + std::to_string(ending.Status)
                                             : std::string("ended by the signal ") + strsignal(ending.Status);
  switch (outcome.End) {
    case TRunEnd::Finished:
    case TRunEnd::Raised:
    case TRunEnd::Thrown: break;
    case TRunEnd::TimedOut: outcome.Cause = "timed out after " + SecondsText(timeoutSeconds) + " s"; break;
    case TRunEnd::Cancelled: outcome.Cause = "cancelled"; break;
    case TRunEnd::Crashed:
      if (ending.Exited) {
        outcome.Cause = "crashed: exited with status " + std::to_string(ending.Status) + " without a result";
      } else {
        outcome.Signal = ending.Status;
        outcome.Cause = std::string("crashed: ") + strsignal(ending.Status);
      }
      break;
    case TRunEnd::Malformed:
      if (state == TAnswerState::OverCap) {
        outcome.Result = nullptr;
        outcome.Cause = "the runner answered more than " + std::to_string(MaxAnswerBytes >> 20) + " MiB";
      } else {
        outcome = MalformedOutcome(outcome, state == TAnswerState::Partial ? problem : "the runner then " + exitText);
      }
      break;
  }
}

}  // namespace

TRunOutcome RunInRunner(runner::TRequest request, const TLoadedKernel& kernel, double timeoutSeconds,
                        const std::function<void(const TTrialPage&)>& watch) {
  static std::mt19937_64 tokens{std::random_device{}()};
  request.Token = tokens() >> 1;
  TChannels channels;
  OpenChannels(channels, request, kernel);
  const pid_t pid = StartRunner(channels);
  const TCollected got = WaitForRunner(pid, channels, timeoutSeconds, watch);
  TRunOutcome outcome;
  TakeWhatWasLeft(outcome, got, *channels.Mapped, kernel.Label);
  std::string problem;
  const TAnswerState state = ReadEnvelope(got, request, outcome, problem);
  Conclude(outcome, state, problem, got.Ending, timeoutSeconds);
  return outcome;
}
