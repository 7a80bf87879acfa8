// SPDX-License-Identifier: MIT
// merge A.json B.json ...: the documents of the shards of one verify run (verify --shard K/N)
// put together into the document the whole run would have written; its report lines as verify
// prints them, the document where --json says.
#include "cli/Cli.h"
#include "cli/OptionValues.h"
#include "cli/ReadDocument.h"
#include "command/Records.h"
#include "command/VerifyMerge.h"

namespace cli {

void RegisterMergeVerb(TCli& cli) {
  static std::vector<std::string> files;
  CLI::App* command = cli.AddVerb(
      "merge", "put the JSON documents of a verify run's shards (verify --shard K/N) together into the run's document",
      TCli::Report | TCli::Json);
  command->add_option("files", files, "the shards' documents, each once, in any order")->required()->type_name("FILE");
  cli.Verbs.push_back({command, [](TSession& session) {
                         std::vector<TShardDocument> shards;
                         for (const std::string& file : files) shards.push_back({file, ReadUserDocument(file)});
                         nlohmann::json merged = MergeVerifyShards(shards);
                         for (const std::string& line : VerifyReportLines(merged)) session.AppendLine(line);
                         // The document is the run's, not this command's: its fields replace the session's.
                         session.Kernels = merged[field::Kernels];
                         merged.erase(field::Kernels);
                         session.Extra = merged;
                         return merged[field::ExitStatus] == 0 ? ExitPassed : ExitFailed;
                       },
                       false});
}

}  // namespace cli
