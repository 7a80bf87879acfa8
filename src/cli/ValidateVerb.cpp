// SPDX-License-Identifier: MIT
// validate [LABEL... | all]: like Validate Extended / Double / Single and Validate All.
#include <memory>

#include "cli/Cli.h"

namespace cli {

namespace {

// Judges the kernels named on the command line, or the whole catalogue when none or 'all' is
// given. The parsed labels travel in a shared options object to RunValidate, which resolves them
// before any kernel runs, so one unknown label stops the verb first.
struct TValidateVerbOptions {
  std::vector<std::string> Labels;
};

int RunValidate(TSession& session, const TValidateVerbOptions& options) {
  const auto targets = ResolveLabels(options.Labels, false);
  if (!targets) {
    ValidateAllKernels(session, session.Options.PauseMs);
  } else {
    for (const TTarget& target : *targets) {
      // Selection must come first: the validate call is told only the precision, not the index.
      session.SelectKernel(target.Precision, target.Index);
      ValidateSelectedKernel(session, target.Precision, session.Options.PauseMs);
    }
  }
  // Set by a failed verdict or a crash, so one bad kernel decides the exit code.
  return session.AnyFailed ? ExitFailed : ExitPassed;
}

}  // namespace

void RegisterValidateVerb(TCli& cli) {
  auto options = std::make_shared<TValidateVerbOptions>();
  CLI::App* command = cli.AddVerb("validate", "judge kernels as the Validate commands do (no label: all)");
  command->add_option("labels", options->Labels, "catalogue labels, or all");
  cli.Verbs.push_back({command, [options](TSession& session) { return RunValidate(session, *options); }});
}

}  // namespace cli
