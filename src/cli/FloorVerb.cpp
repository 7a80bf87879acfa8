// SPDX-License-Identifier: MIT
// floor LABEL TEXT: like Develop, TEXT through the same conversion, then the floor by that kernel.
#include <memory>

#include "cli/Cli.h"
#include "command/Records.h"
#include "command/KernelSession.h"
#include "kernels/PrecisionTraits.h"
#include "rtl/Conversions.h"
#include "rtl/Exceptions.h"

namespace cli {

namespace {

// Resolves one label to a kernel, converts the text to a long double and prints the floor that
// kernel gives. The parser fills TFloorVerbOptions, shared with the verb's lambda, before RunFloor
// reads it. Success and a crash both leave a record with the input text in session.Kernels, which
// Main writes out if a JSON file was asked for.
struct TFloorVerbOptions {
  std::string Label;
  std::string Text;
};

int RunFloor(TSession& session, const TFloorVerbOptions& options) {
  const std::string& label = options.Label;
  const std::string& text = options.Text;
  const auto targets = ResolveLabels({label}, false);
  if (!targets) throw Exception("floor takes one catalogue label, not 'all'");
  const TTarget& target = targets->front();
  // FloorSlotKernel is given a precision but no index, so the kernel must be selected for that
  // precision before the call.
  session.SelectKernel(target.Precision, target.Index);
  const long double x = RTLStrToFloat(text);
  std::int64_t result = 0;
  try {
    // A loaded kernel is called in a runner: a crash is its Failed line.
    result = session::FloorSlotKernel(target.Precision, x);
  } catch (const EKernelCrashed& crash) {
    session.Print(target.Label + "\tFailed");
    session.KernelCrashed(target.Precision, target.Label, crash);
    // back() has to be the crash's own record, so the text is added only after KernelCrashed has
    // run.
    session.Kernels.back()[field::Text] = text;
    return ExitFailed;
  }
  session.Print(RTLIntToStr(result));
  session.Kernels.push_back(FloorResultJson(target.Precision, target.Label, text, result));
  return ExitPassed;
}

}  // namespace

void RegisterFloorVerb(TCli& cli) {
  auto options = std::make_shared<TFloorVerbOptions>();
  CLI::App* command = cli.AddVerb("floor", "the floor of TEXT by one kernel, as Develop computes it "
                                           "(TEXT may start with '-'; '--' ends the options)",
                                  TCli::Settings | TCli::Json | TCli::Load | TCli::Timeout);
  command->add_option("label", options->Label, "catalogue label")->required();
  command->add_option("text", options->Text, "the number, as typed into X")->required();
  cli.Verbs.push_back({command, [options](TSession& session) { return RunFloor(session, *options); }, false});
}

}  // namespace cli
