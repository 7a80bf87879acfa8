// validate [LABEL... | all]: like Validate Extended / Double / Single and Validate All.
#include "cli/Cli.h"

namespace cli {

void RegisterValidateVerb(TCli& cli) {
  static std::vector<std::string> labels;
  CLI::App* command = cli.AddVerb("validate", "judge kernels as the Validate commands do (no label: all)");
  command->add_option("labels", labels, "catalogue labels, or all");
  cli.Verbs.push_back({command, [](TSession& session) {
                         const auto targets = ResolveLabels(labels, false);
                         if (!targets) {
                           ValidateAllKernels(session, session.Options.PauseMs);
                         } else {
                           for (const TTarget& target : *targets) {
                             session.SelectKernel(target.Precision, target.Index);
                             ValidateSelectedKernel(session, target.Precision, session.Options.PauseMs);
                           }
                         }
                         return session.AnyFailed ? ExitFailed : ExitPassed;
                       }});
}

}  // namespace cli
