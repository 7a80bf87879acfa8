// SPDX-License-Identifier: MIT
// verify [LABEL... | all]: deep validation against the exact reference, under every setting
// (or those --precision / --rounding leave), on all processors. One line per kernel as it ends;
// Ctrl-C stops every worker, and the kernels done so far, and the one cut short, are printed.
#include <csignal>
#include <cstdio>
#include <memory>

#include "cli/Cli.h"
#include "cli/OptionValues.h"
#include "command/Records.h"
#include "command/ValueText.h"
#include "command/VerifyCommand.h"
#include "command/VerifyGrid.h"
#include "rtl/SafeSave.h"
#include "kernels/PrecisionTraits.h"

namespace cli {

namespace {

// The cancel flag of the command running now, for the Ctrl-C handler.
std::atomic<std::atomic<bool>*> CancelOnInterrupt{nullptr};

extern "C" void OnVerifyInterrupt(int) {
  if (std::atomic<bool>* cancel = CancelOnInterrupt.load()) cancel->store(true);
  // A loaded kernel's runner hears of it at once and answers with what it has done.
  CancelRunners(SIGINT);
}

// While verify runs, Ctrl-C asks the workers to stop instead of ending the program.
class TInterruptAsCancel {
 public:
  explicit TInterruptAsCancel(std::atomic<bool>& cancel) {
    CancelOnInterrupt = &cancel;
    ClearRunnersCancel();
    struct sigaction action {};
    action.sa_handler = OnVerifyInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &FPrevious);
  }
  ~TInterruptAsCancel() {
    sigaction(SIGINT, &FPrevious, nullptr);
    CancelOnInterrupt = nullptr;
  }
  TInterruptAsCancel(const TInterruptAsCancel&) = delete;
  TInterruptAsCancel& operator=(const TInterruptAsCancel&) = delete;

 private:
  struct sigaction FPrevious {};
};

struct TVerifyVerbOptions {
  std::vector<std::string> Labels;
  std::uint64_t Samples = TVerifyRequest{}.Samples;
  std::optional<std::uint64_t> Seed;
  std::vector<std::string> Range;  // LO and HI, read as X is
  unsigned Threads = 0;
  std::string Shard;  // "K/N"; empty: the whole run
  bool Wide = false;
  unsigned KeepFailures = TVerifyRequest{}.KeepFailures;
  std::string GridMarkdown;  // files for the grid; empty: none
  std::string GridHtml;

  void Add(CLI::App& command) {
    command.get_option("--precision")
        ->description("x87 precision control of the settings verified: single, double or extended (default: all "
                      "three)");
    command.get_option("--rounding")
        ->description("x87 rounding control of the settings verified: nearest, down, up or truncate (default: all "
                      "four; with --precision neither given, all twelve settings)");
    command.add_option("labels", Labels, "catalogue labels, or all");
    command.add_option("--samples", Samples, "random values per Double or Extended kernel and setting")
        ->check(WholeNumberCheck(0, verify::MaxRangeValues))
        ->capture_default_str();
    command.add_option("--seed", Seed, "seed of the random values (default: a new one, printed on stderr)")
        ->check(WholeNumberCheck(0, UINT64_MAX));
    command.add_option("--range", Range, "every value of [LO, HI] instead of the random values or every single")
        ->expected(2)
        ->type_name("LO HI");
    command.add_option("--threads", Threads,
                       "worker threads (default: one per CPU this process may run on, now " +
                           std::to_string(DefaultThreadCount()) + ")")
        ->check(WholeNumberCheck(1, 1024));
    command.add_option("--shard", Shard,
                       "check only the K-th of N disjoint parts of every set (the tables in shard 1), for runs spread "
                       "over machines; needs --seed; 'merge' puts the parts' JSON documents together")
        ->type_name("K/N");
    command.add_flag("--wide", Wide, "the grid of failed counts per setting shows each cell's simplest failing value");
    command.add_option("--keep-failures", KeepFailures, "failures kept in detail per set and setting")
        ->check(WholeNumberCheck(0, 100000))
        ->capture_default_str();
    command.add_option("--grid-markdown", GridMarkdown, "write the grid, with the simplest failing values, as Markdown to FILE")
        ->type_name("FILE");
    command.add_option("--grid-html", GridHtml, "write the grid as an HTML page to FILE (a cell's title: its simplest failing value)")
        ->type_name("FILE");
  }
};

// "K/N" with 1 <= K <= N as a shard; a shard of a run needs the run's seed, or no two shards
// would draw the same values.
verify::TShard ShardOf(const std::string& text, bool seeded) {
  if (text.empty()) return {};
  unsigned k = 0, n = 0;
  char slash = 0, rest = 0;
  if (text.find_first_not_of("0123456789/") != std::string::npos ||
      std::sscanf(text.c_str(), "%u%c%u%c", &k, &slash, &n, &rest) != 3 || slash != '/' || k < 1 || k > n ||
      n > 1000000) {
    throw EUsageError("--shard: '" + text + "' is not K/N with 1 <= K <= N");
  }
  if (n > 1 && !seeded) throw EUsageError("--shard: needs --seed, so that every shard of the run draws the same values");
  return {k, n};
}

TVerifyRequest RequestOf(const TVerifyVerbOptions& options, const TCommonOptions& common) {
  TVerifyRequest request;
  if (const auto named = ResolveLabels(options.Labels, false)) request.Kernels = *named;
  // All twelve settings, or those of the precision and rounding named.
  if (!common.Precision.empty())
    request.OnlyPrecisionControl = PrecisionControlOfItem(SettingsItemOfWord(TSettingsGroup::Precision, common.Precision));
  if (!common.Rounding.empty())
    request.OnlyRoundingControl = RoundingControlOfItem(SettingsItemOfWord(TSettingsGroup::Rounding, common.Rounding));
  request.Samples = options.Samples;
  request.Seed = options.Seed ? *options.Seed : NewVerifySeed();
  if (!options.Range.empty())
    request.Range = ReadVerifyRange("--range", options.Range[0], options.Range[1],
                                    request.Kernels.empty() ? CatalogueTargets() : request.Kernels);
  // By default one worker per CPU the process may run on (taskset, cgroups), not per CPU present.
  request.Threads = options.Threads ? options.Threads : DefaultThreadCount();
  request.Shard = ShardOf(options.Shard, options.Seed.has_value());
  request.KeepFailures = options.KeepFailures;
  return request;
}

// The session as the command's observer: lines, records, crashes and the progress line.
class TVerifySessionObserver final : public TVerifyObserver {
 public:
  explicit TVerifySessionObserver(TSession& session) : FSession(session) {}
  void ItemStarted(TPrecision precision, std::string_view label) override { FSession.ItemStarted(precision, label); }
  void StepStarted(std::string_view step) override { FSession.StepStarted(step); }
  void Verified(const TVerifiedKernel& kernel) override {
    if (!kernel.Crash.empty()) return;  // KernelCrashed records it
    FSession.Record(kernel.Precision, kernel.Label).update(VerifiedKernelJson(kernel.Result));
    if (kernel.Failed()) FSession.AnyFailed = true;
  }
  void AppendLine(const std::string& line) override { FSession.AppendLine(line); }
  void KernelCrashed(TPrecision precision, std::string_view label, const EKernelCrashed& crash) override {
    FSession.KernelCrashed(precision, label, crash);
  }

 private:
  TSession& FSession;
};

int RunVerify(TSession& session, const TVerifyVerbOptions& options) {
  const TVerifyRequest request = RequestOf(options, session.Options);
  // Said before anything runs, so that an interrupted run can be repeated too.
  const std::string seedLine = "floorbench-cli: seed " + std::to_string(request.Seed) + "\n";
  std::fputs(seedLine.c_str(), stderr);
  std::fflush(stderr);
  TVerifySessionObserver observer(session);
  TInterruptAsCancel interrupt(observer.CancelRequested);
  const TVerifyRecord record = RunVerifyCommand(request, observer);
  session.Extra[field::Verify] = VerifyRequestJson(record.Request);
  const std::vector<TVerifyGridRow> grid = VerifyGridRows(record);
  if (!grid.empty() && !record.Cancelled) {
    for (const std::string& line : VerifyGridLines(grid, options.Wide)) session.AppendLine(line);
  }
  if (!record.Cancelled) {
    if (!options.GridMarkdown.empty()) RTLSaveFile(options.GridMarkdown, VerifyGridMarkdown(grid));
    if (!options.GridHtml.empty()) RTLSaveFile(options.GridHtml, VerifyGridHtml(grid));
  }
  if (record.Cancelled) return ExitInterrupted;
  return session.AnyFailed ? ExitFailed : ExitPassed;
}

}  // namespace

void RegisterVerifyVerb(TCli& cli) {
  auto options = std::make_shared<TVerifyVerbOptions>();
  CLI::App* command = cli.AddVerb(
      "verify", "check kernels against the exact floor on every value that matters, under every setting (no label: all)",
      TCli::AllCommon & ~TCli::PauseMs);
  options->Add(*command);
  cli.Verbs.push_back({command, [options](TSession& session) { return RunVerify(session, *options); }});
}

}  // namespace cli
