// SPDX-License-Identifier: MIT
// list: precision, index and label of every kernel of the catalogue.
#include "cli/Cli.h"
#include "command/Records.h"
#include "kernels/PrecisionTraits.h"

namespace cli {

void RegisterListVerb(TCli& cli) {
  CLI::App* command = cli.AddVerb("list", "precision, index and label of every kernel, one per line",
                                  TCli::Json | TCli::Load);
  cli.Verbs.push_back({command, [](TSession& session) {
                         for (TPrecision precision : AllPrecisions) {
                           for (int index = 0; index < KernelCount(precision); ++index) {
                             const std::string label(KernelLabel(precision, index));
                             session.Print(std::string(PrecisionName(precision)) + "\t" + std::to_string(index) +
                                           "\t" + label);
                             // Records only for a document: tens of thousands of loaded kernels list at once.
                             if (!session.Options.JsonFile.empty())
                               session.Kernels.push_back(
                                   ListedKernelJson(precision, label, index, IsLoadedKernel(precision, index)));
                           }
                         }
                         return ExitPassed;
                       },
                       false});
}

}  // namespace cli
