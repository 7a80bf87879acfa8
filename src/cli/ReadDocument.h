// SPDX-License-Identifier: MIT
// A JSON document a user hands in (compare, merge), read as --load reads a file: a regular file
// or "-" for standard input, at most 64 MiB, never waiting on a FIFO that has no writer.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace cli {

inline constexpr std::size_t MaxDocumentBytes = std::size_t{64} << 20;

// The document; EUsageError naming the file otherwise: "cannot be read: ...", "not a regular
// file", "larger than 64 MiB", "not a JSON document".
nlohmann::json ReadUserDocument(const std::string& path);

}  // namespace cli
