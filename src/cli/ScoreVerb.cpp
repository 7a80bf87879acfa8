// SPDX-License-Identifier: MIT
// score [LABEL... | all]: like the Benchmark and Bench ... RTL commands and Benchmark All.
// With --repetitions N the whole selection runs N times over, and each kernel's median and
// spread follow the report lines (not part of the report: --report keeps the window's lines).
#include <memory>

#include "cli/Cli.h"
#include "cli/OptionValues.h"
#include "command/Records.h"
#include "output/ScoreOutput.h"

namespace cli {

namespace {

void ScoreOnce(TSession& session, const std::optional<std::vector<TTarget>>& targets) {
  if (!targets) {
    BenchmarkAllKernels(session);
    return;
  }
  for (const TTarget& target : *targets) {
    if (target.Index < 0) {
      BenchmarkReferenceFloor(session, target.Precision);
    } else {
      session.SelectKernel(target.Precision, target.Index);
      BenchmarkSelectedKernel(session, target.Precision);
    }
  }
}

// One line per kernel, in the order the kernels first ran, and the document's summaries.
void SummarizeScores(TSession& session) {
  const std::vector<TScoreSummary> summaries = SummarizeScores(session.Scores);
  for (const TScoreSummary& s : summaries) session.Print(ScoreSummaryLine(s));
  session.Extra[field::ScoreRepetitions] = ScoreSummariesJson(summaries);
}

struct TScoreVerbOptions {
  std::vector<std::string> Labels;
  int Repetitions = 1;
};

int RunScore(TSession& session, const TScoreVerbOptions& options) {
  // Scores taken in a slow state, judged once the run's fastest probe is known (TSession::Warning).
  session.Extra[field::Warnings] = nlohmann::json::array();
  const auto targets = ResolveLabels(options.Labels, true);
  // Round by round, so that drift in the machine hits every kernel alike; on the quiet core.
  OnQuietCore([&] {
    for (int round = 0; round < options.Repetitions; ++round) ScoreOnce(session, targets);
  });
  for (const std::string& w : SlowScoreWarnings(session.Scores)) session.Warning(w);
  if (options.Repetitions > 1) SummarizeScores(session);
  return session.AnyFailed ? ExitFailed : ExitPassed;  // a loaded kernel that crashed
}

}  // namespace

void RegisterScoreVerb(TCli& cli) {
  auto options = std::make_shared<TScoreVerbOptions>();
  CLI::App* command = cli.AddVerb("score", "time kernels or reference floors as the Benchmark commands do "
                                           "(no label: all, as Benchmark All)",
                                  TCli::AllCommon & ~TCli::PauseMs);
  command->add_option("labels", options->Labels, "catalogue or reference labels (FloorSingleRTL), or all");
  command->add_option("--repetitions", options->Repetitions,
                      "run the selection this many times over, then each kernel's median and spread")
      ->capture_default_str()
      ->check(WholeNumberCheck(1, 1000));
  cli.Verbs.push_back({command, [options](TSession& session) { return RunScore(session, *options); }});
}

}  // namespace cli
