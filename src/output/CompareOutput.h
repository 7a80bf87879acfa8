// SPDX-License-Identifier: MIT
// What compare shows of two bench documents side by side (timing/Compare.h): the table and the
// JSON document.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "timing/Compare.h"

// A row per kernel and mode: name, unit, old and new median, change, per cent, p-value, verdict;
// then the names only one document has, then the warnings.
std::string FormatCompareTable(const TCompareResult& result);
nlohmann::ordered_json CompareJson(const TCompareResult& result);
