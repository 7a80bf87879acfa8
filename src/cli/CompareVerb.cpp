// SPDX-License-Identifier: MIT
// compare OLD.json NEW.json: two bench documents (ours or a Google Benchmark program's) side by
// side, kernel by kernel (timing/Compare.h). --fail-on-slower PCT makes it a CI gate.
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "cli/Cli.h"
#include "cli/OptionValues.h"
#include "cli/ReadDocument.h"
#include "cli/SaveFile.h"
#include "rtl/Exceptions.h"
#include "command/CompareCommand.h"
#include "output/CompareOutput.h"

namespace cli {

namespace {

// Adds the compare subcommand, reads its two documents, compares them and turns the result into
// output and an exit status. Add binds the parser straight to the members of one
// TCompareVerbOptions, so that object must outlive the parse. RegisterCompareVerb therefore holds
// it in a shared pointer copied into the verb's lambda, which hands it to RunCompare later.
// Warnings go to the error stream and the result to the output stream, so JSON on stdout stays
// parseable.
struct TCompareVerbOptions {
  std::string Old, New;
  std::optional<double> FailOnSlower;  // per cent
  TCompareResolution Resolution;
  std::string Json;

  CLI::App* Add(CLI::App& app) {
    CLI::App* compare = app.add_subcommand(
        "compare", "two bench documents side by side: per kernel and mode the median change, the U test's "
                   "p-value and a verdict");
    compare->add_option("old", Old, "the earlier document (floorbench-cli bench --json, or a Google Benchmark "
                                    "program's JSON)")
        ->required();
    compare->add_option("new", New, "the later document")->required();
    compare->add_option("--fail-on-slower", FailOnSlower,
                        "exit with status 1 when a kernel was judged slower (p < 0.05 under Holm's correction) "
                        "by more than PCT per cent")
        ->type_name("PCT")
        ->check(NonNegativeDecimalCheck());
    compare->add_option("--resolution", Resolution.Percent,
                        "a change below PCT per cent is no difference, however small p is")
        ->type_name("PCT")
        ->capture_default_str()
        ->check(NonNegativeDecimalCheck());
    compare->add_option("--resolution-cycles", Resolution.Cycles,
                        "a change below C core cycles per call is no difference, however small p is")
        ->type_name("C")
        ->capture_default_str()
        ->check(NonNegativeDecimalCheck());
    compare->add_option("--json", Json, "also write the comparison as JSON to FILE ('-': stdout, in place of the "
                                        "table)")
        ->check(OutputFileCheck());
    return compare;
  }
};

// A document read as --load reads a file, and named by its file when it is no bench document.
nlohmann::json ReadBenchDocument(const std::string& path) {
  nlohmann::json document = ReadUserDocument(path);
  CheckBenchDocument(document, path);
  return document;
}

int RunCompare(const TCompareVerbOptions& options, std::ostream& out, std::ostream& err) {
  const TCompareResult result = RunCompareCommand(ReadBenchDocument(options.Old), ReadBenchDocument(options.New), options.Resolution);
  for (const auto& w : result.Warnings) err << "warning: " << w << "\n";
  err << std::flush;
  const std::string json = options.Json.empty() ? std::string() : CompareJson(result).dump(2) + "\n";
  // With '-' the JSON takes the table's place; with a file name the table is still printed and the
  // file comes afterwards. A failed stdout thus throws before SaveFile touches an existing file.
  out << (options.Json == "-" ? json : FormatCompareTable(result)) << std::flush;
  if (!out) throw EOutOfResources("Cannot write to standard output");
  if (!options.Json.empty() && options.Json != "-") SaveFile(options.Json, json);
  // The optional tells an absent limit from a limit of 0: without the option a slower kernel
  // leaves the status at ExitPassed, while 0 still puts the question to AnySlowerThan.
  return options.FailOnSlower && AnySlowerThan(result, *options.FailOnSlower) ? ExitFailed : ExitPassed;
}

}  // namespace

void RegisterCompareVerb(TCli& cli) {
  auto options = std::make_shared<TCompareVerbOptions>();
  CLI::App* command = options->Add(cli.App);
  // The subcommand is made without AddVerb, so cli.Options.JsonFile and ReportFile stay empty and
  // Main's WriteFiles has nothing to write after the run. The TSession goes unused.
  cli.Verbs.push_back({command, [options](TSession&) { return RunCompare(*options, std::cout, std::cerr); }, false});
}

}  // namespace cli
