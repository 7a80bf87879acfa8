// floor LABEL TEXT: like Develop, TEXT through the same conversion, then the floor by that kernel.
#include <memory>

#include "cli/Cli.h"
#include "command/Records.h"
#include "load/IsolatedRuns.h"
#include "kernels/PrecisionTraits.h"
#include "rtl/Conversions.h"
#include "rtl/Exceptions.h"

namespace cli {

namespace {

// The argument at the kernel's width, rounded as the control word says; behind a call so that a
// fault of the narrowing store surfaces where it can unwind.
template <typename T>
[[gnu::noinline]] std::int64_t CallSlot(typename TPrecisionTraits<TPrecision::Extended>::TValue x,
                                        T (*narrow)(long double), std::int64_t (*&slot)(T)) {
  return slot(narrow(x));
}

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
  session.SelectKernel(target.Precision, target.Index);
  const long double x = RTLStrToFloat(text);
  std::int64_t result = 0;
  try {
    // A loaded kernel is called in a child: a crash is its Failed line.
    result = CallSlotKernel(target.Precision, [&] {
      return VisitPrecision(target.Precision, [x](auto traits) {
        using T = typename decltype(traits)::TValue;
        return CallSlot<T>(x, [](long double v) { return static_cast<T>(v); },
                           decltype(traits)::Slot());
      });
    });
  } catch (const EKernelCrashed& crash) {
    session.Print(target.Label + "\tFailed");
    session.KernelCrashed(target.Precision, target.Label, crash);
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
                                           "(TEXT may start with '-'; '--' ends the options)");
  command->add_option("label", options->Label, "catalogue label")->required();
  command->add_option("text", options->Text, "the number, as typed into X")->required();
  cli.Verbs.push_back({command, [options](TSession& session) { return RunFloor(session, *options); }, false});
}

}  // namespace cli
