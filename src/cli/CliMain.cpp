// SPDX-License-Identifier: MIT
// floorbench-cli: the window's commands for scripts and headless machines.
//
// Adding a verb: write src/cli/<Name>Verb.cpp with a Register<Name>Verb(TCli&) that calls
// cli.AddVerb (which gives it the common options), adds its own arguments, and pushes a TVerb
// whose Run drives the session (the command port) and returns an exit status; declare it and
// add it to RegisteredVerbs below. Report lines, --report, --json, exit statuses,
// progress and Ctrl-C are then handled here for it.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "cli/Cli.h"
#include "cli/OptionValues.h"
#include "cli/Progress.h"
#include "cli/SaveFile.h"
#include "cli/UsageErrors.h"
#include "command/Machine.h"
#include "command/Records.h"
#include "command/KernelSession.h"
#include "rtl/ControlWord.h"
#include "rtl/Exceptions.h"
#include "rtl/ReportText.h"

namespace cli {

namespace {

}  // namespace

// Each defined in its own file, src/cli/<Name>Verb.cpp.
void RegisterListVerb(TCli& cli);
void RegisterValidateVerb(TCli& cli);
void RegisterScoreVerb(TCli& cli);
void RegisterFloorVerb(TCli& cli);
void RegisterBenchVerb(TCli& cli);
void RegisterVerifyVerb(TCli& cli);
void RegisterMergeVerb(TCli& cli);
void RegisterCompareVerb(TCli& cli);
void RegisterCheckVerb(TCli& cli);
void RegisterTraceVerb(TCli& cli);

namespace {

constexpr void (*RegisteredVerbs[])(TCli&) = {
    RegisterListVerb,
    RegisterValidateVerb,
    RegisterScoreVerb,
    RegisterFloorVerb,
    RegisterBenchVerb,
    RegisterVerifyVerb,
    RegisterMergeVerb,
    RegisterCompareVerb,
    RegisterCheckVerb,
    RegisterTraceVerb,
};

// Ctrl-C or SIGTERM: what is done is already on stdout (each line is flushed); end a loaded
// kernel's runner with its whole group, clear the progress line and end at once, leaving any
// --report or --json file as it was.
extern "C" void OnInterrupt(int signal) {
  session::KillRunners();
  if (TProgress::Shown.load()) TProgress::WriteClear();
  ::_exit(signal == SIGTERM ? ExitTerminated : ExitInterrupted);
}

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void ReportError(const std::string& message) {
  const std::string text = "floorbench-cli: " + ExceptionText(message) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void WriteOut(const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw EOutOfResources("Cannot write to standard output");
}

void WriteFiles(const TCli& cli, TSession& session, const std::string& verb, int status) {
  if (cli.Options.ReportFile == "-") {
    WriteOut(ReportBytes(session.Lines));
  } else if (!cli.Options.ReportFile.empty()) {
    SaveFile(cli.Options.ReportFile, ReportBytes(session.Lines));
  }
  if (cli.Options.JsonFile.empty()) return;
  const nlohmann::json document =
      DocumentJson(verb, status,
                   SettingsJson(session.ItemIndex(TSettingsGroup::Precision), session.ItemIndex(TSettingsGroup::Rounding),
                                cli.Options.PauseMs),
                   session.TakeKernelRecords(), session.Extra);
  const std::string text = document.dump(2) + "\n";
  if (cli.Options.JsonFile == "-") {
    WriteOut(text);
  } else {
    SaveFile(cli.Options.JsonFile, text);
  }
}

}  // namespace

TCli::TCli() : App("Validates and benchmarks the floor kernels of floorbench without a window.", "floorbench-cli") {
  App.set_version_flag("--version", "floorbench-cli " + DescribeMachine().ProgramVersion);
  App.require_subcommand(1);
}

CLI::App* TCli::AddVerb(const std::string& name, const std::string& description, unsigned common) {
  CLI::App* verb = App.add_subcommand(name, description);
  verb->set_version_flag("--version", App.version());
  if (common & Settings) {
    verb->add_option("--precision", Options.Precision, "x87 precision control: single, double or extended "
                                                       "(default: the start-up setting, extended)");
    verb->add_option("--rounding", Options.Rounding, "x87 rounding control: nearest, down, up or truncate "
                                                     "(default: the start-up setting, nearest)");
  }
  if (common & PauseMs) {
    verb->add_option("--pause-ms", Options.PauseMs, "pause before each setting of the control-word check, in ms (a built-in "
                                                     "kernel's; a loaded kernel's check does not pause)")
        ->capture_default_str()
        ->check(WholeNumberCheck(0, 60000));
  }
  if (common & Report) {
    verb->add_option("--report", Options.ReportFile, "also write the report as the window saves it (CR LF, "
                                                     "single-byte; '-': stdout, in place of the report lines)")
        ->check(OutputFileCheck());
  }
  if (common & Json) {
    verb->add_option("--json", Options.JsonFile, "write a JSON document of the results to FILE ('-': stdout, in "
                                                 "place of the report lines)")
        ->check(OutputFileCheck());
  }
  if (common & Quiet) verb->add_flag("--quiet,-q", Options.Quiet, "no progress line on stderr");
  if (common & Load) {
    verb->add_option("--load", Options.LoadFiles,
                     "add the kernels (Floor<Extended|Double|Single><Tag>) of the shared object FILE after the "
                     "built-in ones of their precision; repeatable. FILE is a path (a name without '/' is in the "
                     "current folder); a source FILE.S, .s or .c is built first with cc -shared -fPIC into "
                     "$XDG_CACHE_HOME/floorbench (once per text). The file is checked here and its code runs only in floorbench-runner, a "
                     "process of its own, where a crash, a time-out or a malformed answer is a Failed line")
        ->type_name("FILE")
        ->allow_extra_args(false)  // one FILE per --load: the labels after it stay labels
        ->take_all();
  }
  if (common & Timeout) {
    verb->add_option("--timeout", Options.TimeoutSeconds,
                     "time limit of each run of a loaded kernel in floorbench-runner, in seconds")
        ->type_name("SECONDS")
        ->capture_default_str()
        ->check(SecondsCheck(MaxTimeoutSeconds));
  }
  return verb;
}

int Main(int argc, char** argv) {
  TProgress::Escapes = TerminalTakesEscapes(STDERR_FILENO);
  InstallInterruptHandler();
  TCli cli;
  for (auto reg : RegisteredVerbs) reg(cli);
  if (const auto problem = VerbProblem(argc, argv, cli.App)) {
    ReportError(*problem);
    return ExitError;
  }
  try {
    cli.App.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {  // --help, --version
      cli.App.exit(e);
      return ExitPassed;
    }
    ReportError(ParserMessage(e, cli.App));
    return ExitError;
  }

  const TVerb* verb = nullptr;
  for (const TVerb& candidate : cli.Verbs)
    if (candidate.Command->parsed()) verb = &candidate;
  if (!verb) return ExitError;
  if (cli.Options.JsonFile == "-" && cli.Options.ReportFile == "-") {
    ReportError(verb->Command->get_name() + ": --json and --report cannot both write to standard output ('-')");
    return ExitError;
  }

  // A file that cannot be used is an error before any command.
  try {
    // The same file under two names is loaded once.
    static TKernelLibraries libraries;
    session::LoadKernelFiles(libraries, WithoutRepeatedFiles(cli.Options.LoadFiles), cli.Options.TimeoutSeconds);
  } catch (const Exception& e) {
    ReportError(e.what());
    return ExitError;
  }

  const bool showProgress = verb->Progress && !cli.Options.Quiet && ::isatty(STDERR_FILENO);
  TProgress progress(showProgress);
  TSession session(cli.Options, progress);
  try {
    session.LoadSettings();
    const int status = verb->Run(session);
    progress.Clear();
    // A Ctrl-C during the save aborts it as SIGTERM does: the save removes its temporary file
    // and the old file stays. A verb that turned Ctrl-C into a stop of its own leaves the files
    // as they were, too.
    if (status != ExitInterrupted) WriteFiles(cli, session, verb->Command->get_name(), status);
    return status;
  } catch (const std::exception& e) {
    progress.Clear();
    ReportError(e.what());
    return ExitError;
  }
}

}  // namespace cli
