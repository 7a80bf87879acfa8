// SPDX-License-Identifier: MIT
// check FILE|LABEL...: the quick check after an edit. A FILE (any argument with a '/' or a '.',
// which no label has) is loaded as --load loads it, a source built first, and stands for its
// kernels. One short table; with --watch, again at every save of the files, until Ctrl-C.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include "cli/Cli.h"
#include "cli/OptionValues.h"
#include "command/CheckCommand.h"
#include "command/Records.h"
#include "command/KernelSession.h"

extern char** environ;

namespace cli {

namespace {

struct TCheckVerbOptions {
  std::vector<std::string> Targets;  // files and labels, in order
  std::uint64_t Seed = TCheckRequest{}.Seed;
  std::uint64_t Samples = TCheckRequest{}.Samples;
  int Repetitions = TCheckRequest{}.Repetitions;
  std::optional<int> Cpu;
  bool Watch = false;
};

bool IsFileArgument(const std::string& target) { return target.find_first_of("/.") != std::string::npos; }

std::string RealPath(const std::string& file) {
  char resolved[PATH_MAX];
  return ::realpath(file.c_str(), resolved) ? std::string(resolved) : file;
}

// The kernels the targets name, in their order, each once: a file's in catalogue order.
std::vector<TKernelTarget> ResolveTargets(const std::vector<std::string>& targets) {
  std::vector<TKernelTarget> kernels;
  const auto add = [&](const TKernelTarget& t) {
    if (std::none_of(kernels.begin(), kernels.end(), [&](const TKernelTarget& k) { return k.Label == t.Label; }))
      kernels.push_back(t);
  };
  for (const std::string& target : targets) {
    if (!IsFileArgument(target)) {
      const std::optional<std::vector<TKernelTarget>> named = ResolveLabels({target}, false);
      if (!named) throw Exception("check: name the kernels, or their files; 'all' is verify's");
      for (const TKernelTarget& t : *named) add(t);
      continue;
    }
    const std::string real = RealPath(target);
    bool any = false;
    for (const TKernelTarget& t : CatalogueTargets()) {
      const TLoadedKernel* loaded = session::LoadedKernelNamed(t.Label);
      if (loaded && RealPath(loaded->File()) == real) add(t), any = true;
    }
    if (!any) throw Exception(target + ": no kernel was loaded from it");
  }
  return kernels;
}

// The session as the check's observer: the progress line; the rows' lines are the report's.
class TCheckSessionObserver final : public TCommandObserver {
 public:
  explicit TCheckSessionObserver(TSession& session) : FSession(session) {}
  void ItemStarted(TPrecision precision, std::string_view label) override { FSession.ItemStarted(precision, label); }
  void StepStarted(std::string_view step) override { FSession.StepStarted(step); }
  void AppendLine(const std::string& line) override { FSession.Lines.push_back(line); }
  void Warning(const std::string& text) override { FSession.Warning(text); }

 private:
  TSession& FSession;
};

int RunCheck(TSession& session, const TCheckVerbOptions& options) {
  TCheckRequest request;
  request.Kernels = ResolveTargets(options.Targets);
  request.Seed = options.Seed;
  request.Samples = options.Samples;
  request.Repetitions = options.Repetitions;
  request.Cpu = options.Cpu;
  request.Threads = DefaultThreadCount();
  TCheckSessionObserver observer(session);
  const TCheckRecord record = RunCheckCommand(request, observer);
  for (const TCheckedKernel& k : record.Kernels)
    session.Record(k.Verified.Precision, k.Verified.Label).update(CheckedKernelJson(k));
  session.Extra[field::Check] = CheckRequestJson(record);
  session.Extra[field::Warnings] = session.Warnings;
  for (const std::string& line : CheckTable(record)) session.Print(line);
  return record.AnyFailed() ? ExitFailed : ExitPassed;
}

// --- --watch ---

// This run's arguments without --watch: what each check's own process is given.
std::vector<std::string> ArgumentsWithoutWatch() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find('\0', at);
    arguments.push_back(all.substr(at, end - at));
    at = end == std::string::npos ? all.size() : end + 1;
  }
  std::erase(arguments, std::string("--watch"));
  return arguments;
}

// One check in a fresh process of this program (a built kernel's new text under the same labels
// needs a fresh catalogue); its output is the terminal's.
int RunOneCheck(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (const int error = posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ); error != 0)
    throw Exception(std::string("check --watch: cannot start a check: ") + std::strerror(error));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Waits until one of the files is written or replaced: the folders are watched, so that an
// editor that saves by writing a new file and renaming it over the old is seen too.
void WaitForSave(int notify, const std::set<std::pair<int, std::string>>& watched) {
  alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
  bool saved = false;
  while (!saved) {
    const ssize_t n = read(notify, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Exception(std::string("check --watch: ") + std::strerror(errno));
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && watched.count({event->wd, std::string(event->name)})) saved = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  // An editor's save is often several events (write, rename, attributes): one check for them.
  pollfd more{notify, POLLIN, 0};
  while (poll(&more, 1, 50) > 0) {
    if (read(notify, buffer, sizeof buffer) <= 0) break;
  }
}

int Watch(const TCheckVerbOptions& options) {
  std::vector<std::string> files;
  for (const std::string& t : options.Targets)
    if (IsFileArgument(t)) files.push_back(t);
  if (files.empty()) throw Exception("check --watch: give a FILE to watch");
  const int notify = inotify_init1(IN_CLOEXEC);
  if (notify < 0) throw Exception(std::string("check --watch: ") + std::strerror(errno));
  std::set<std::pair<int, std::string>> watched;
  for (const std::string& file : files) {
    const std::size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    const int wd = inotify_add_watch(notify, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
    if (wd < 0) throw Exception("check --watch: " + folder + ": " + std::strerror(errno));
    watched.insert({wd, name});
  }
  const std::vector<std::string> arguments = ArgumentsWithoutWatch();
  const bool terminal = ::isatty(STDOUT_FILENO);
  for (;;) {
    // As a clear command does: home, clear the screen and the scroll-back.
    if (terminal) std::fputs("\033[H\033[2J\033[3J", stdout), std::fflush(stdout);
    RunOneCheck(arguments);
    std::fputs("floorbench-cli: check --watch: waiting for a save (Ctrl-C ends)\n", stderr);
    std::fflush(stderr);
    WaitForSave(notify, watched);
  }
}

}  // namespace

void RegisterCheckVerb(TCli& cli) {
  auto options = std::make_shared<TCheckVerbOptions>();
  CLI::App* command = cli.AddVerb(
      "check",
      "the quick check after an edit: verify on the boundary tables and " + std::to_string(TCheckRequest{}.Samples) +
          " random values under all twelve settings, then latency and throughput in cycles, in one short table",
      TCli::Report | TCli::Json | TCli::Quiet | TCli::Load | TCli::Timeout);
  command->add_option("targets", options->Targets,
                      "kernel files (a source .S, .s or .c is built first; any argument with a '/' or a '.') and "
                      "labels; a file stands for all its kernels")
      ->type_name("FILE|LABEL")
      ->required();
  command->add_option("--seed", options->Seed, "seed of the random values (the same by default, so runs compare)")
      ->check(WholeNumberCheck(0, UINT64_MAX))
      ->capture_default_str();
  command->add_option("--samples", options->Samples, "random values per kernel and setting")
      ->check(WholeNumberCheck(0, 100000000))
      ->capture_default_str();
  command->add_option("--repetitions", options->Repetitions, "repetitions of the timing")
      ->check(WholeNumberCheck(1, 1000))
      ->capture_default_str();
  command->add_option("--cpu", options->Cpu, "time on this CPU (default: the CPU the command starts on)")
      ->check(WholeNumberCheck(0, CPU_SETSIZE - 1));
  command->add_flag("--watch", options->Watch,
                    "check again each time a FILE is saved (inotify on its folder), clearing the screen first, "
                    "until Ctrl-C");
  CLI::Option* timeout = command->get_option("--timeout");
  timeout->default_str(std::to_string(static_cast<int>(CheckTimeoutSeconds)));
  // The files are loaded with --load's, before the verb runs; under --watch each check loads them.
  command->parse_complete_callback([options, &cli, timeout] {
    if (timeout->count() == 0) cli.Options.TimeoutSeconds = CheckTimeoutSeconds;
    if (options->Watch) return;
    for (const std::string& t : options->Targets)
      if (IsFileArgument(t)) cli.Options.LoadFiles.push_back(t);
  });
  cli.Verbs.push_back({command, [options](TSession& session) {
                         return options->Watch ? Watch(*options) : RunCheck(session, *options);
                       }});
}

}  // namespace cli
