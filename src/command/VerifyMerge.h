// SPDX-License-Identifier: MIT
// Putting the documents of a sharded verify run back together: the shards (verify --shard K/N,
// run on as many machines) each wrote the JSON document of their part; the merge is the document
// the whole run would have written, with its counts, its first failing values in set order and
// its verdicts.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

struct TShardDocument {
  std::string Name;  // where it came from, for the messages
  nlohmann::json Document;
};

// The whole run's document. Throws Exception for documents that are not verify runs, that come
// from different runs (seed, samples, range, settings, kernels or program differ), that are of
// different shard counts, or when a shard is missing or given twice.
nlohmann::json MergeVerifyShards(const std::vector<TShardDocument>& shards);

// The report line of each kernel of a verify document, as the run printed it.
std::vector<std::string> VerifyReportLines(const nlohmann::json& document);
