// verify [LABEL... | all]: deep validation against the exact reference, under every setting
// (or those --precision / --rounding leave), on all processors. One line per kernel as it ends;
// Ctrl-C stops every worker, and the kernels done so far, and the one cut short, are printed.
#include <csignal>
#include <cstdio>
#include <random>

#include "cli/Cli.h"
#include "cli/Json.h"
#include "kernels/PrecisionTraits.h"
#include "load/IsolatedRuns.h"
#include "rtl/Exceptions.h"
#include "verify/Verify.h"

namespace cli {

namespace {

std::atomic<bool> Interrupted{false};

extern "C" void OnVerifyInterrupt(int) { Interrupted.store(true); }

// While verify runs, Ctrl-C asks the workers to stop instead of ending the program.
class TInterruptAsCancel {
 public:
  TInterruptAsCancel() {
    Interrupted = false;
    struct sigaction action {};
    action.sa_handler = OnVerifyInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &FPrevious);
  }
  ~TInterruptAsCancel() { sigaction(SIGINT, &FPrevious, nullptr); }
  TInterruptAsCancel(const TInterruptAsCancel&) = delete;
  TInterruptAsCancel& operator=(const TInterruptAsCancel&) = delete;

 private:
  struct sigaction FPrevious {};
};

struct TVerifyArguments {
  std::vector<std::string> Labels;
  std::uint64_t Samples = 1000000;
  std::optional<std::uint64_t> Seed;
  std::vector<double> Range;
  unsigned Threads = 0;
};

int ItemOf(const std::vector<std::string>& words, const std::string& word) {
  for (std::size_t i = 0; i < words.size(); ++i)
    if (words[i] == word) return static_cast<int>(i);
  return -1;  // already refused when the session loaded its settings
}

// All twelve settings, or those of the precision and rounding named.
std::vector<verify::TSetting> ChosenSettings(const TCommonOptions& options) {
  std::vector<verify::TSetting> settings;
  const std::optional<std::uint8_t> pc =
      options.Precision.empty() ? std::nullopt : PrecisionControlOfItem(ItemOf(PrecisionOptionWords(), options.Precision));
  const std::optional<std::uint8_t> rc =
      options.Rounding.empty() ? std::nullopt
                               : std::optional(RoundingControlOfItem(ItemOf(RoundingOptionWords(), options.Rounding)));
  for (const verify::TSetting& s : verify::AllSettings()) {
    if ((!pc || s.PrecisionControl == *pc) && (!rc || s.RoundingControl == *rc)) settings.push_back(s);
  }
  return settings;
}

struct TChosenKernel {
  verify::TVerifyKernel Kernel;
  bool Loaded;  // from --load: verified in a child, where a crash or a hang is a result
};

std::vector<TChosenKernel> ChosenKernels(const std::vector<std::string>& labels) {
  std::vector<TTarget> targets;
  if (const auto named = ResolveLabels(labels, false)) {
    targets = *named;
  } else {
    for (TPrecision precision : AllPrecisions)
      for (int index = 0; index < KernelCount(precision); ++index)
        targets.push_back({precision, index, std::string(KernelLabel(precision, index))});
  }
  std::vector<TChosenKernel> kernels;
  for (const TTarget& target : targets) {
    VisitPrecision(target.Precision, [&](auto traits) {
      const auto& entry = decltype(traits)::Catalogue()[target.Index];
      kernels.push_back({verify::TVerifyKernel(entry.Label, entry.Function), entry.Loaded});
    });
  }
  return kernels;
}

nlohmann::json SettingJson(verify::TSetting s) {
  return {{"precision", verify::PrecisionItem(s.PrecisionControl)}, {"rounding", verify::RoundingItem(s.RoundingControl)}};
}

nlohmann::json FailureJson(TPrecision precision, const verify::TFailure& f) {
  return {{"set", f.Set},
          {"index", f.Index},
          {"bits", verify::HexText(precision, f.Value)},
          {"value", verify::DecimalText(precision, f.Value)},
          {"setting", SettingJson(f.Setting)},
          {"kind", verify::FailureKindName(f.Kind)},
          {"expected", f.Expected.InDomain ? nlohmann::json(f.Expected.Floor) : nlohmann::json("invalid operation")},
          {"got", f.Got ? nlohmann::json(*f.Got) : nlohmann::json(nullptr)},
          {"detail", f.Detail},
          {"text", verify::DescribeFailure(precision, f)}};
}

nlohmann::json ResultJson(const verify::TKernelResult& r) {
  nlohmann::json settings = nlohmann::json::array();
  for (const auto& s : r.Settings) {
    nlohmann::json sets = nlohmann::json::array();
    for (const auto& set : s.Sets) sets.push_back({{"set", set.Set}, {"checked", set.Checked}, {"failed", set.Failed}});
    nlohmann::json failures = nlohmann::json::array();
    for (const auto& f : s.FirstFailures) failures.push_back(FailureJson(r.Precision, f));
    settings.push_back({{"setting", SettingJson(s.Setting)},
                        {"checked", s.Checked()},
                        {"failed", s.Failed()},
                        {"sets", sets},
                        {"first_failures", failures}});
  }
  return {{"complete", r.Complete}, {"checked", r.Checked()}, {"failed", r.Failed()}, {"settings", settings}};
}

// What the verb keeps of a kernel's result; for a loaded kernel it comes back from the child as JSON.
struct TOutcome {
  std::string Line;
  nlohmann::json Record;  // the kernel record's fields
  bool Failed = false;
  bool Complete = true;
};

TOutcome OutcomeOf(const verify::TKernelResult& result) {
  TOutcome outcome{verify::ResultLine(result), nlohmann::json::object(), result.Failed() > 0, result.Complete};
  outcome.Record["verdict"] = result.Passed() ? "Passed" : result.Failed() ? "Failed" : "Incomplete";
  outcome.Record["verify"] = ResultJson(result);
  if (const verify::TFailure* f = result.FirstFailure()) {
    outcome.Record["failing_value"] = verify::DecimalText(result.Precision, f->Value);
    outcome.Record["setting"] = SettingJson(f->Setting);
  }
  return outcome;
}

std::string OutcomeBytes(const TOutcome& o) {
  return nlohmann::json{{"line", o.Line}, {"record", o.Record}, {"failed", o.Failed}, {"complete", o.Complete}}.dump();
}

TOutcome OutcomeFromBytes(const std::string& bytes) {
  const nlohmann::json j = nlohmann::json::parse(bytes);
  return {j["line"], j["record"], j["failed"], j["complete"]};
}

}  // namespace

void RegisterVerifyVerb(TCli& cli) {
  static TVerifyArguments arguments;
  CLI::App* command = cli.AddVerb(
      "verify", "check kernels against the exact floor on every value that matters, under every setting (no label: all)");
  command->add_option("labels", arguments.Labels, "catalogue labels, or all");
  command->add_option("--samples", arguments.Samples, "random values per Double or Extended kernel and setting")
      ->capture_default_str();
  command->add_option("--seed", arguments.Seed, "seed of the random values (default: a new one, printed on stderr)");
  command->add_option("--range", arguments.Range, "every value of [LO, HI] instead of the random values or every single")
      ->expected(2)
      ->type_name("LO HI");
  command->add_option("--threads", arguments.Threads, "worker threads (default: one per processor)")
      ->check(CLI::Range(1u, 1024u));
  cli.Verbs.push_back({command, [](TSession& session) {
                         verify::TVerifyOptions options;
                         options.Settings = ChosenSettings(session.Options);
                         options.Samples = arguments.Samples;
                         options.Seed = arguments.Seed ? *arguments.Seed : std::random_device{}() * 0x100000001ull;
                         if (!arguments.Range.empty()) options.Range = std::pair{arguments.Range[0], arguments.Range[1]};
                         options.Threads = arguments.Threads;
                         const std::vector<TChosenKernel> chosen = ChosenKernels(arguments.Labels);
                         std::vector<verify::TVerifyKernel> kernels;
                         for (const auto& c : chosen) kernels.push_back(c.Kernel);
                         // Said before anything runs, so that an interrupted run can be repeated too.
                         const std::string seedLine = "floorbench-cli: seed " + std::to_string(options.Seed) + "\n";
                         std::fputs(seedLine.c_str(), stderr);
                         std::fflush(stderr);

                         nlohmann::json settings = nlohmann::json::array();
                         for (const auto& s : options.Settings) settings.push_back(SettingJson(s));
                         session.Extra["verify"] = {
                             {"seed", options.Seed},
                             {"samples", options.Samples},
                             {"range", options.Range ? nlohmann::json{options.Range->first, options.Range->second}
                                                     : nlohmann::json(nullptr)},
                             {"threads", options.Threads},
                             {"settings", settings}};

                         TInterruptAsCancel interrupt;
                         options.Cancel = &Interrupted;
                         const std::uint64_t total = verify::PlannedValues(kernels, options);
                         std::uint64_t before = 0;  // values of the kernels already done
                         std::string settingText;
                         options.Begin = [&](const verify::TVerifyKernel& k, verify::TSetting s) {
                           session.ItemStarted(k.Label);
                           settingText = verify::SettingInWords(s);
                           session.StepStarted(settingText);
                         };
                         options.Progress = [&](std::uint64_t done, std::uint64_t) {
                           const std::uint64_t percent = total ? (100 * (before + done)) / total : 100;
                           session.StepStarted(settingText + ", " + std::to_string(std::min<std::uint64_t>(percent, 99)) +
                                               "% of all");
                         };
                         for (const TChosenKernel& c : chosen) {
                           const verify::TVerifyKernel& kernel = c.Kernel;
                           auto run = [&] { return OutcomeOf(verify::Verify({kernel}, options).front()); };
                           TOutcome outcome;
                           if (!c.Loaded) {
                             outcome = run();
                           } else {
                             // The child's Ctrl-C handler is this one: its workers stop as well.
                             const TIsolatedOutcome isolated =
                                 RunIsolated([&] { return OutcomeBytes(run()); }, session.Options.TimeoutSeconds);
                             if (isolated.End == TIsolatedEnd::Raised) RaiseAgain(isolated);
                             if (isolated.End != TIsolatedEnd::Finished) {
                               session.Print(kernel.Label + "\tFailed");
                               session.KernelCrashed(kernel.Precision, kernel.Label, EKernelCrashed(isolated));
                               if (Interrupted) break;
                               before += verify::PlannedValues({kernel}, options);
                               continue;
                             }
                             outcome = OutcomeFromBytes(isolated.Payload);
                           }
                           before += verify::PlannedValues({kernel}, options);
                           session.Record(kernel.Precision, kernel.Label).update(outcome.Record);
                           if (outcome.Failed) session.AnyFailed = true;
                           session.AppendLine(outcome.Line);
                           if (!outcome.Complete) break;
                         }
                         if (Interrupted) return ExitInterrupted;
                         return session.AnyFailed ? ExitFailed : ExitPassed;
                       }});
}

}  // namespace cli
