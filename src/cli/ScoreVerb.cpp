// score [LABEL... | all]: like the Benchmark and Bench ... RTL commands and Benchmark All.
// With --repetitions N the whole selection runs N times over, and each kernel's median and
// spread follow the report lines (not part of the report: --report keeps the window's lines).
#include <cstdio>
#include <map>

#include "cli/Cli.h"
#include "timing/Statistics.h"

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

// One line and one JSON record per kernel, in the order the kernels first ran.
void SummarizeScores(TSession& session) {
  std::vector<std::pair<std::string, std::string>> order;
  std::map<std::pair<std::string, std::string>, std::vector<double>> scores;
  for (const auto& record : session.Kernels) {
    if (record["score"].is_null()) continue;
    const auto key = std::make_pair(record["label"].get<std::string>(), record["precision"].get<std::string>());
    if (!scores.count(key)) order.push_back(key);
    scores[key].push_back(record["score"].get<double>());
  }
  nlohmann::json summaries = nlohmann::json::array();
  for (const auto& key : order) {
    const std::vector<double>& v = scores[key];
    const TSummary s = Summarize(v);
    char line[256];
    std::snprintf(line, sizeof line, "%s\tmedian %.1f (min %.1f, max %.1f, MAD %.1f; %zu runs)", key.first.c_str(),
                  s.Median, s.Min, s.Max, s.Mad, v.size());
    session.Print(line);
    summaries.push_back({{"label", key.first},
                         {"precision", key.second},
                         {"scores", v},
                         {"median", s.Median},
                         {"min", s.Min},
                         {"max", s.Max},
                         {"mad", s.Mad}});
  }
  session.Extra["score_repetitions"] = summaries;
}

}  // namespace

void RegisterScoreVerb(TCli& cli) {
  static std::vector<std::string> labels;
  static int repetitions = 1;
  CLI::App* command = cli.AddVerb("score", "time kernels or reference floors as the Benchmark commands do "
                                           "(no label: all, as Benchmark All)");
  command->add_option("labels", labels, "catalogue or reference labels (FloorSingleRTL), or all");
  command->add_option("--repetitions", repetitions,
                      "run the selection this many times over, then each kernel's median and spread")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000));
  cli.Verbs.push_back({command, [](TSession& session) {
                         // Timed sweeps far above their calibrated cost (TSession::Scored).
                         session.Extra["warnings"] = nlohmann::json::array();
                         const auto targets = ResolveLabels(labels, true);
                         // Round by round, so that drift in the machine hits every kernel alike.
                         for (int round = 0; round < repetitions; ++round) ScoreOnce(session, targets);
                         if (repetitions > 1) SummarizeScores(session);
                         return session.AnyFailed ? ExitFailed : ExitPassed;  // a loaded kernel that crashed
                       }});
}

}  // namespace cli
