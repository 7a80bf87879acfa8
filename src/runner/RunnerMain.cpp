// SPDX-License-Identifier: MIT
// floorbench-runner: runs one command of one loaded kernel for floorbench or floorbench-cli, which
// start it with the checked file on descriptor 6, the request on 4, the trial page on 5 and the
// answer pipe on 3 (load/RunnerProtocol.h); stdout and stderr are the kernel's output. Not meant
// to be started by hand.
//
// Everything that limits the runner is set before the file's code runs: namespaces of its own and
// a system-call filter (runner/Sandbox.h), no new privileges, no core dump, limits on memory and
// file size, and the end of everything it started with the program that started it.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <typeinfo>

#include "benchmark/LoopCalibration.h"
#include "command/RunnerRecords.h"
#include "command/Tracer.h"
#include "command/TrialNames.h"
#include "kernels/PrecisionTraits.h"
#include "load/KernelLibrary.h"
#include "load/RunnerProtocol.h"
#include "load/TrialPage.h"
#include "rtl/ControlWord.h"
#include "rtl/FaultBridge.h"
#include "rtl/Settings.h"
#include "runner/Sandbox.h"
#include "timing/BenchRun.h"
#include "validation/RangeSweeps.h"
#include "validation/Validation.h"
#include "verify/Verify.h"

namespace {

// Far more than a kernel's commands need; a runaway allocation ends here, not in the machine.
constexpr rlim_t MemoryLimit = rlim_t{8} << 30;
// A file the kernel writes stops here.
constexpr rlim_t FileSizeLimit = rlim_t{64} << 20;

// The runner's own failures (before any answer): a message on stderr and this status.
constexpr int RunnerError = 120;

[[noreturn]] void Die(const std::string& why) {
  const std::string text = "floorbench-runner: " + why + "\n";
  [[maybe_unused]] auto ignored = write(STDERR_FILENO, text.data(), text.size());
  _exit(RunnerError);
}

// The limits every runner has, sandbox or not. Before the sandbox splits the runner, so that the
// outer one, which ends as the inner one ended, dumps no core either.
void Limit() {
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  const rlimit fileSize{FileSizeLimit, FileSizeLimit};
  setrlimit(RLIMIT_FSIZE, &fileSize);
}

// How the runner was started: "floorbench-runner <program>" in a sandbox, "floorbench-runner
// --plain <program>" where the system refuses one, "floorbench-runner --probe" to learn which.
struct TMode {
  bool Sandboxed = true;
  bool Probe = false;
  pid_t Program = 0;
};

TMode ModeOf(int argc, char** argv) {
  TMode mode;
  const std::string first = argc > 1 ? argv[1] : "";
  if (argc == 2 && first == "--probe") {
    mode.Probe = true;
    mode.Program = getppid();
  } else if (argc == 3 && first == "--plain") {
    mode.Sandboxed = false;
    mode.Program = static_cast<pid_t>(std::strtol(argv[2], nullptr, 10));
  } else if (argc == 2 && first.find_first_not_of("0123456789") == std::string::npos) {
    mode.Program = static_cast<pid_t>(std::strtol(argv[1], nullptr, 10));
  } else {
    Die("started by floorbench and floorbench-cli only");
  }
  return mode;
}

void Confine(const TMode& mode) {
  Limit();
  if (mode.Sandboxed) {
    std::string why;
    if (!sandbox::EnterSandbox(mode.Program, why)) {
      if (mode.Probe) {
        std::fprintf(stderr, "%s\n", why.c_str());
        _exit(1);
      }
      Die("cannot enter its sandbox: " + why);
    }
  } else {
    sandbox::WatchTheProgram(mode.Program);
  }
  // What the file's code starts and leaves behind stays the runner's to reap, not init's.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) Die("cannot drop privileges");
#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizer's shadow memory alone is far beyond any limit.
  const rlimit memory{MemoryLimit, MemoryLimit};
  setrlimit(RLIMIT_AS, &memory);
#endif
}

// The system-call filter, last before the file's code (the runner itself still maps its page).
bool Sandboxed = false;  // the filter loaded: a traced child gets the tracee's on top

void Filter(const TMode& mode, bool tracer = false) {
  if (!mode.Sandboxed) return;
  std::string why;
  Sandboxed = true;
  if (sandbox::LoadFilter(why, tracer)) return;
  if (mode.Probe) {
    std::fprintf(stderr, "%s\n", why.c_str());
    _exit(1);
  }
  Die(why);
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[65536];
  off_t at = 0;
  for (;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Die(std::string("cannot read the request: ") + std::strerror(errno));
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

pid_t Runner = 0;  // a copy made by fork in the file's code never answers

void WriteAnswer(const nlohmann::json& answer) {
  if (getpid() != Runner) _exit(0);
  const std::string text = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(runner::AnswerFd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(RunnerError);
    done += static_cast<std::size_t>(n);
  }
  close(runner::AnswerFd);
}

// What the file's initialisers may have changed in the process, set back before the command.
void RestoreProcessState(std::uint16_t word) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal : {SIGCHLD, SIGSEGV, SIGBUS, SIGILL, SIGPIPE, SIGINT, SIGTERM, SIGALRM})
    ::signal(signal, SIG_DFL);
  RTLInstallFaultBridge();  // its SIGFPE handler again, whatever the file installed
  RTLSetControlWord(word);
}

// The settings groups as the control-word check sees them in the runner: the program's
// selection, and selecting an item loads its field as the window's handlers do.
class TRunnerSettings final : public TControlWordCheckHost {
 public:
  TRunnerSettings(int precisionItem, int roundingItem) : FModel(precisionItem, roundingItem) {}
  int ItemIndex(TSettingsGroup group) const override { return FModel.ItemIndex(group); }
  int ItemCount(TSettingsGroup group) const override { return SettingsItemCount(group); }
  void SetItemIndex(TSettingsGroup group, int index) override { SelectSettingsItem(FModel, group, index); }
  void Repaint() override {}
  void ShowResult(std::int64_t) override {}

 private:
  TSettingsModel FModel;
};

std::string TypeName(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string text = status == 0 && name ? name : type.name();
  std::free(name);
  return text;
}

// Each step's start on the trial page, so a crash in it is named by its step.
class TStepOnPage final : public TStepObserver {
 public:
  void StepStarted(std::string_view step) override { RecordTrialStep(TrialStepPlace(step)); }
};

// While validation runs, its sweep passes are copied to the trial page, so the program's progress
// line shows the share done as for a built-in kernel. The copying thread blocks every signal:
// a signal for the runner still reaches the kernel's thread alone, as without it.
class TPassesOnPage {
 public:
  TPassesOnPage() {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    FThread = std::thread([this] {
      std::unique_lock lock(FMutex);
      do RecordTrialPasses(SweepPassesDone.load(std::memory_order_relaxed));
      while (!FWake.wait_for(lock, std::chrono::milliseconds(50), [this] { return FStop; }));
    });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  ~TPassesOnPage() {
    {
      std::lock_guard lock(FMutex);
      FStop = true;
    }
    FWake.notify_all();
    FThread.join();
  }
  TPassesOnPage(const TPassesOnPage&) = delete;
  TPassesOnPage& operator=(const TPassesOnPage&) = delete;

 private:
  std::mutex FMutex;
  std::condition_variable FWake;
  bool FStop = false;
  std::thread FThread;
};

double WallSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::atomic<bool> Interrupted{false};
extern "C" void OnInterrupt(int) { Interrupted.store(true); }

// The argument at the kernel's width, rounded as the control word says; behind a call so that a
// fault of the narrowing store surfaces where it can unwind.
template <typename T>
[[gnu::noinline]] std::int64_t CallSlot(long double x, std::int64_t (*&slot)(T)) {
  return slot(static_cast<T>(x));
}

nlohmann::json Run(const runner::TRequest& request, void* handle, const void* function) {
  using namespace runner;
  if (request.Command == command::Validate) {
    RecordTrials(request.Precision);
    TRunnerSettings settings(request.PrecisionItem, request.RoundingItem);
    // Nobody watches the runner's settings step, so it does not pause for them.
    TStepOnPage steps;
    const TPassesOnPage passes;
    return VerdictJson(ValidateKernel(request.Precision, settings, 0, &steps));
  }
  if (request.Command == command::Score) {
    // No recorder here: its store per call would be timed with the kernel. The share of the
    // sweep's wall time this thread ran is measured here, where the sweep runs.
    const double wall = WallSeconds(), cpu = ThreadSeconds();
    const TBenchmarkResult result = BenchmarkFloor(request.Precision);
    const double wallTaken = WallSeconds() - wall, cpuTaken = ThreadSeconds() - cpu;
    return ScoreJson(result, wallTaken > 0 ? std::clamp(cpuTaken / wallTaken, 0.0, 1.0) : 1.0);
  }
  if (request.Command == command::Floor) {
    RecordTrials(request.Precision);
    const long double x = FloorArgument(request.Arguments);
    return FloorJson(VisitPrecision(request.Precision, [x](auto traits) {
      return CallSlot<typename decltype(traits)::TValue>(x, decltype(traits)::Slot());
    }));
  }
  if (request.Command == command::Trace) {
    long double x;
    std::uint16_t word;
    std::uint64_t maxSteps;
    TraceFromArguments(request.Arguments, x, word, maxSteps);
    const auto confine = [] {
      std::string why;
      return !Sandboxed || sandbox::LoadTraceeFilter(why);
    };
    return trace::RawTraceJson(trace::TraceKernel(request.Precision, function, x, word, maxSteps, confine));
  }
  if (request.Command == command::Bench) {
    std::string label, baseline;
    TBenchSettings settings;
    double ticksPerNs = 0;
    BenchFromArguments(request.Arguments, label, baseline, settings, ticksPerNs);
    // A baseline from the same file joins the catalogue here as the kernel did.
    TPrecision precision;
    if (!baseline.empty() && !FindKernel(baseline) && ParseKernelName(baseline, precision)) {
      if (void* other = dlsym(handle, baseline.c_str())) {
        VisitPrecision(precision, [&](auto traits) {
          AddFloorKernel(baseline, reinterpret_cast<typename decltype(traits)::TFunction>(other), true);
        });
      }
    }
    // The kernel and its baseline as the catalogue here has them, the kernel at its own address.
    std::vector<TBenchKernel> timed;
    for (const std::string& wanted : {baseline, label})
      for (const TBenchKernel& k : CatalogueBenchKernels())
        if (!wanted.empty() && k.Label == wanted) timed.push_back(k);
    if (timed.empty() || timed.back().Label != label) throw Exception("no kernel " + label + " to time");
    const TBenchReport report = RunBench(timed, settings, ticksPerNs);
    return BenchJson(report.Results.back());
  }
  if (request.Command == command::Open) {
    // Every kernel the program's reader finds, read here from the same descriptor: the same
    // reader finds the same names, and none of them crosses the pipe.
    const int copy = fcntl(runner::KernelFileFd, F_DUPFD_CLOEXEC, runner::FirstFreeFd);
    if (copy < 0) throw Exception(std::string("cannot read it again: ") + std::strerror(errno));
    // Never freed: the runner ends with the answer, and 50,000 frees are not worth the wait.
    auto* reread = new TKernelLibraries;
    reread->LoadOpened(copy, request.File);
    for (const TLoadedKernel& k : reread->Kernels())
      if (!dlsym(handle, k.Label.c_str())) throw Exception("the dynamic loader finds no " + k.Label + " in it");
    return nlohmann::json::object();
  }
  if (request.Command == command::Verify) {
    verify::TVerifyOptions options = VerifyOptionsFromArguments(request.Arguments);
    // The program forwards Ctrl-C: the workers stop and the result says how far they came.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    options.Cancel = &Interrupted;
    // The page tells the program the setting, the set and the values done, and a crash's worker
    // and value: every call goes through the worker's recorder.
    options.Begin = [](const verify::TVerifyKernel&, verify::TSetting setting) { RecordTrialSetting(TrialSettingCode(setting)); };
    options.WorkerStart = [](unsigned worker, const char* set) { RecordWorkerStart(worker, TrialSetPlace(set)); };
    options.WorkerEnd = [](unsigned) { RecordWorkerEnd(); };
    options.Progress = [](std::uint64_t done, std::uint64_t) { RecordTrialDone(done); };
    const verify::TVerifyKernel kernel = VisitPrecision(request.Precision, [&](auto traits) {
      using F = typename decltype(traits)::TFunction;
      return verify::TVerifyKernel(request.Label, RecordWorkerTrials(reinterpret_cast<F>(const_cast<void*>(function))));
    });
    return VerifyJson(verify::Verify({kernel}, options).front());
  }
  throw Exception("unknown command \"" + request.Command + "\"");
}

}  // namespace

int main(int argc, char** argv) {
  const TMode mode = ModeOf(argc, argv);
  Confine(mode);
  if (mode.Probe) {
    Filter(mode);
    _exit(0);
  }
  signal(SIGPIPE, SIG_IGN);
  // The kernel's output reaches the program in the order it was written, stdout with stderr.
  setvbuf(stdout, nullptr, _IOLBF, 0);

  const nlohmann::json document = nlohmann::json::parse(ReadAll(runner::RequestFd), nullptr, false);
  if (document.is_discarded()) Die("the request is not JSON");
  runner::TRequest request;
  try {
    request = runner::RequestFromJson(document);
  } catch (const Exception& e) {
    Die(e.Message());
  }
  close(runner::RequestFd);
  void* page = mmap(nullptr, sizeof(TTrialPage), PROT_READ | PROT_WRITE, MAP_SHARED, runner::TrialPageFd, 0);
  if (page == MAP_FAILED) Die("cannot map the trial page");
  close(runner::TrialPageFd);
  RTLSetControlWord(request.DefaultControlWord);
  RTLDefaultControlWord = request.DefaultControlWord;

  Filter(mode, request.Command == runner::command::Trace);

  // The very file the program checked, through the descriptor it handed over. Its initialisers
  // run here.
  const std::string file = "/proc/self/fd/" + std::to_string(runner::KernelFileFd);
  Runner = getpid();
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (getpid() != Runner) _exit(0);  // an initialiser forked: the copy goes no further
  RestoreProcessState(request.DefaultControlWord);
  nlohmann::json answer;
  try {
    if (!handle) {
      // The loader names the file by the descriptor's path; the user knows it by theirs.
      const char* error = dlerror();
      std::string why = error ? error : "cannot be opened";
      for (std::size_t at; (at = why.find(file)) != std::string::npos;) why.replace(at, file.size(), request.File);
      throw Exception(why);
    }
    void* function = dlsym(handle, request.Label.c_str());
    if (!function) throw Exception("the dynamic loader finds no " + request.Label + " in it");
    VisitPrecision(request.Precision, [&](auto traits) {
      using T = decltype(traits);
      const int index = AddFloorKernel(request.Label, reinterpret_cast<typename T::TFunction>(function), true);
      SelectFloorFunction(request.Precision, index);
    });
    UseTrialPage(static_cast<TTrialPage*>(page));
    RTLSetControlWord(request.ControlWord);
    RTLDefaultControlWord = request.DefaultControlWord;
    answer = runner::ResultAnswer(request, Run(request, handle, function));
  } catch (const Exception& e) {
    answer = runner::ExceptionAnswer(request, e);
  } catch (const std::exception& e) {
    answer = runner::ThrownAnswer(request, TypeName(typeid(e)) + ": " + e.what());
  } catch (...) {
    answer = runner::ThrownAnswer(request, "an exception of a type that is not std::exception");
  }
  std::fflush(nullptr);  // what the kernel printed, before the answer ends the run
  WriteAnswer(answer);
  // No exit handlers: the file's destructors and atexit functions are not the answer's business.
  _exit(0);
}
