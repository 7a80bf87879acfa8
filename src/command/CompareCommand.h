// SPDX-License-Identifier: MIT
// compare as a command: two bench documents (timing/Compare.h) judged side by side, kernel by
// kernel; its table and JSON are in output/CompareOutput.h.
#pragma once

#include <nlohmann/json.hpp>

#include "timing/Compare.h"

// Raises EArgumentError for a document that is no benchmark document.
TCompareResult RunCompareCommand(const nlohmann::json& oldDocument, const nlohmann::json& newDocument,
                                 const TCompareResolution& resolution);
