// SPDX-License-Identifier: MIT
// trace LABEL VALUE: one call of one kernel, instruction by instruction (command/TraceCommand.h).
#include <memory>

#include "cli/Cli.h"
#include "cli/OptionValues.h"
#include "command/Records.h"
#include "command/TraceCommand.h"
#include "rtl/ControlWord.h"

namespace cli {

namespace {

// Runs one kernel on one value as a trace and turns the outcome into session records and an exit
// code. Registration binds the command line to a shared options object, which the verb's callback
// later hands to RunTrace. Lines reach the session through the observer during the command; the
// JSON records and the failure flag are added once it has returned.
struct TTraceVerbOptions {
  std::string Label;
  std::string Value;
  std::uint64_t MaxSteps = trace::DefaultMaxSteps;
};

// The session hears every line; nothing else of the trace is shown as it runs.
class TTraceToSession : public TTraceObserver {
 public:
  explicit TTraceToSession(TSession& session) : FSession(session) {}
  void AppendLine(const std::string& line) override { FSession.AppendLine(line); }

 private:
  // Not owned: the session must outlive the observer, which RunTrace keeps on its own stack.
  TSession& FSession;
};

int RunTrace(TSession& session, const TTraceVerbOptions& options) {
  const auto targets = ResolveLabels({options.Label}, false);
  // With a single label given, nullopt can only mean 'all'. Otherwise ResolveLabels has thrown or
  // returned exactly one target, so front() below is valid; passing false keeps reference floor
  // labels, whose index is -1, out of the request.
  if (!targets) throw EArgumentError("trace takes one catalogue label, not 'all'");
  TTraceRequest request;
  request.Kernel = targets->front();
  request.ValueText = options.Value;
  request.ControlWord = RTLGetControlWord();  // the settings the options loaded
  request.MaxSteps = options.MaxSteps;
  TTraceToSession observer(session);
  const TTraceRecord record = RunTraceCommand(request, observer);
  session.Kernels.push_back(TracedKernelJson(record));
  session.Extra[field::Trace] = TraceJson(record);
  // Keeps a failure the session already holds, while the exit code below follows this trace alone.
  session.AnyFailed = session.AnyFailed || !record.Passed;
  return record.Passed ? ExitPassed : ExitFailed;
}

}  // namespace

void RegisterTraceVerb(TCli& cli) {
  // Shared with the callback, because the parser fills the fields after this function has
  // returned.
  auto options = std::make_shared<TTraceVerbOptions>();
  CLI::App* command = cli.AddVerb("trace", "one call of one kernel on VALUE, single-stepped from its entry until it "
                                           "returns: each instruction with the x87 and integer registers and the "
                                           "stack bytes it changed, then the result, the exact floor and the verdict "
                                           "(VALUE may start with '-'; '--' ends the options)",
                                  TCli::Settings | TCli::Json | TCli::Report | TCli::Load | TCli::Timeout);
  command->add_option("label", options->Label, "catalogue label")->required();
  command->add_option("value", options->Value, "the number, as typed into X")->required();
  command->add_option("--max-steps", options->MaxSteps, "end a kernel that has not returned after N instructions")
      ->type_name("N")
      ->capture_default_str()
      ->check(WholeNumberCheck(1, trace::MostMaxSteps));
  cli.Verbs.push_back({command, [options](TSession& session) { return RunTrace(session, *options); }, false});
}

}  // namespace cli
