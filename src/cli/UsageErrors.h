// SPDX-License-Identifier: MIT
// What floorbench-cli says about a command line it cannot take: the verb or option by name,
// in one line that Main prefixes with "floorbench-cli: ".
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

namespace cli {

// The complaint about the verb, before the parser sees the line: none given, or one that is no
// verb of app ("unknown verb 'frobnicate' (verbs: list, validate, ...)"). Empty when the first
// word is a verb or an option of the program itself (--help, --version).
std::optional<std::string> VerbProblem(int argc, const char* const* argv, const CLI::App& app);

// The parser's complaint in the program's words: an unexpected option or argument named with
// the verb it was given to; other complaints, which name their option, as the parser words them.
std::string ParserMessage(const CLI::ParseError& error, const CLI::App& app);

}  // namespace cli
