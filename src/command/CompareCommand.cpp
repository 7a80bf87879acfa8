// SPDX-License-Identifier: MIT
#include "command/CompareCommand.h"

// Hands both documents and the resolution unchanged to CompareBenchDocuments, whose exceptions
// pass straight through to the caller.
TCompareResult RunCompareCommand(const nlohmann::json& oldDocument, const nlohmann::json& newDocument,
                                 const TCompareResolution& resolution) {
  return CompareBenchDocuments(oldDocument, newDocument, resolution);
}
