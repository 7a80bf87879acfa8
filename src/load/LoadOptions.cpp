// SPDX-License-Identifier: MIT
#include "load/LoadOptions.h"

#include <cmath>
#include <cstdlib>

#include "load/Runner.h"

namespace {

// The value of --name VALUE or --name=VALUE at arguments[at]; advances past what it used.
bool TakeValue(std::vector<std::string>& arguments, std::size_t& at, const std::string& name, std::string& value) {
  const std::string& argument = arguments[at];
  if (argument == name) {
    // The next argument is taken whatever it looks like, so "--load --help" names a file "--help".
    if (at + 1 >= arguments.size()) throw ELoadOptionError(name + " needs a value");
    value = arguments[at + 1];
    // The argument reference points into the vector, so value is copied out before this erase.
    arguments.erase(arguments.begin() + static_cast<long>(at), arguments.begin() + static_cast<long>(at) + 2);
    return true;
  }
  // The "=" is part of the prefix, so "--loads=x" does not match "--load"; "--load=" gives an
  // empty value.
  if (argument.rfind(name + "=", 0) == 0) {
    value = argument.substr(name.size() + 1);
    arguments.erase(arguments.begin() + static_cast<long>(at));
    return true;
  }
  return false;
}

double Seconds(const std::string& text) {
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // "10s" stops strtod at the "s", "1e400" overflows to infinity, and "nan" is not finite: each is
  // refused.
  if (text.empty() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0)
    throw ELoadOptionError("--timeout: '" + text + "' is not a positive number of seconds");
  return seconds;
}

}  // namespace

// Used options are erased and the rest keep their order: {p, --load, a.so, x} leaves {p, x}.
TLoadOptions TakeLoadOptions(std::vector<std::string>& arguments) {
  TLoadOptions options{{}, DefaultIsolationTimeout};
  // Element 0 is never examined or removed.
  std::size_t at = 1;
  while (at < arguments.size()) {
    std::string value;
    if (TakeValue(arguments, at, "--load", value)) {
      options.Files.push_back(value);
    } else if (TakeValue(arguments, at, "--timeout", value)) {
      // A repeated --timeout overrides the earlier one, though each must be valid.
      options.TimeoutSeconds = Seconds(value);
    } else if (arguments[at] == "--help") {
      options.Help = true;
      arguments.erase(arguments.begin() + static_cast<long>(at));
    } else {
      // Only an unrecognised argument moves the index; after an erase it already stands at the
      // next one.
      ++at;
    }
  }
  return options;
}

std::string LoadOptionsHelp(const std::string& program) {
  // The 600 below is literal text and must change together with DefaultIsolationTimeout.
  return "Usage: " + program +
         " [--load FILE]... [--timeout SECONDS]\n"
         "  --load FILE        add the kernels of the shared object FILE (a path; a name without '/'\n"
         "                     is taken in the current folder) after the built-in ones of their\n"
         "                     precision; a source (.S, .s, .c) is built first with cc -shared\n"
         "                     -fPIC. The file is checked here; its code runs only in\n"
         "                     floorbench-runner, a process of its own, so a crash or a hang\n"
         "                     ends the command, not the program.\n"
         "  --timeout SECONDS  time limit of one such run (default 600)\n";
}
