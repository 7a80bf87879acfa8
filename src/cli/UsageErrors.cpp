// SPDX-License-Identifier: MIT
#include "cli/UsageErrors.h"

#include <cctype>
#include <regex>

namespace cli {

namespace {

std::string VerbNames(const CLI::App& app) {
  std::string names;
  for (const CLI::App* verb : app.get_subcommands([](const CLI::App*) { return true; }))
    names += (names.empty() ? "" : ", ") + verb->get_name();
  return names;
}

// The verb that was parsed, if any.
const CLI::App* ParsedVerb(const CLI::App& app) {
  for (const CLI::App* verb : app.get_subcommands([](const CLI::App*) { return true; }))
    if (verb->parsed()) return verb;
  return nullptr;
}

}  // namespace

std::optional<std::string> VerbProblem(int argc, const char* const* argv, const CLI::App& app) {
  if (argc < 2) return "no verb given; the verbs are " + VerbNames(app) + " (see --help)";
  const std::string first = argv[1];
  if (first.starts_with("-")) return std::nullopt;  // the program's own options, or the parser's complaint
  for (const CLI::App* verb : app.get_subcommands([](const CLI::App*) { return true; }))
    if (verb->check_name(first)) return std::nullopt;
  return "unknown verb '" + first + "'; the verbs are " + VerbNames(app);
}

std::string ParserMessage(const CLI::ParseError& error, const CLI::App& app) {
  const CLI::App* verb = ParsedVerb(app);
  const std::string where = verb ? verb->get_name() + ": " : std::string();
  if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
    // The parser lists the words it could not place after a colon, the first given last.
    const std::string text = error.what();
    const auto colon = text.find(": ");
    const std::string words = colon == std::string::npos ? text : text.substr(colon + 2);
    const std::string first = words.substr(words.rfind(' ') == std::string::npos ? 0 : words.rfind(' ') + 1);
    const bool option = first.starts_with("-") && first != "-";
    return where + (option ? "unknown option '" : "unexpected argument '") + first + "'" +
           (option ? " (see " + (verb ? verb->get_name() + " " : std::string()) + "--help)" : std::string());
  }
  // The parser names the option itself ("--pause-ms: ..."), as the program's own checks do.
  const std::string text = error.what();
  static const std::regex missing(R"(^(\S+): (\d+) required \S+ missing$)");
  if (std::smatch m; std::regex_match(text, m, missing))
    return m[1].str() + (m[2] == "1" ? ": needs a value" : ": needs " + m[2].str() + " values");
  // A missing argument of the verb: "floor: the argument TEXT is required (see floor --help)".
  static const std::regex required(R"(^(\w+) is required$)");
  if (std::smatch m; verb && std::regex_match(text, m, required)) {
    std::string name = m[1].str();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return where + "the argument " + name + " is required (see " + verb->get_name() + " --help)";
  }
  return text;
}

}  // namespace cli
