// score [LABEL... | all]: like the Benchmark and Bench ... RTL commands and Benchmark All.
#include "cli/Cli.h"

namespace cli {

void RegisterScoreVerb(TCli& cli) {
  static std::vector<std::string> labels;
  CLI::App* command = cli.AddVerb("score", "time kernels or reference floors as the Benchmark commands do "
                                           "(no label: all, as Benchmark All)");
  command->add_option("labels", labels, "catalogue or reference labels (FloorSingleRTL), or all");
  cli.Verbs.push_back({command, [](TSession& session) {
                         // Timed sweeps far above their calibrated cost (TSession::Scored).
                         session.Extra["warnings"] = nlohmann::json::array();
                         const auto targets = ResolveLabels(labels, true);
                         if (!targets) {
                           BenchmarkAllKernels(session);
                         } else {
                           for (const TTarget& target : *targets) {
                             if (target.Index < 0) {
                               BenchmarkReferenceFloor(session, target.Precision);
                             } else {
                               session.SelectKernel(target.Precision, target.Index);
                               BenchmarkSelectedKernel(session, target.Precision);
                             }
                           }
                         }
                         return session.AnyFailed ? ExitFailed : ExitPassed;  // a loaded kernel that crashed
                       }});
}

}  // namespace cli
