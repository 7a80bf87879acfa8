// SPDX-License-Identifier: MIT
#include "ui/CommandLine.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "command/Machine.h"
#include "command/KernelSession.h"

namespace {

// Qt's own command-line options (QGuiApplication, QApplication and the X11 platform), which Qt
// takes out of the arguments itself.
constexpr std::array<std::string_view, 15> QtOptionsWithValue = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "display", "geometry", "style", "stylesheet", "name", "title"};
constexpr std::array<std::string_view, 5> QtFlags = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// The option's name without its leading dashes and any "=value", or empty for no option.
std::string_view OptionName(std::string_view argument) {
  // "-style=x" and "--style" both give "style"; a lone "-" gives an empty name, which is in
  // neither table.
  if (argument.size() < 2 || argument[0] != '-') return {};
  argument.remove_prefix(argument[1] == '-' ? 2 : 1);
  return argument.substr(0, argument.find('='));
}

// The index just past a Qt option at `at` (and its value), or `at` when it is none.
std::size_t PastQtOption(const std::vector<std::string>& arguments, std::size_t at) {
  const std::string& argument = arguments[at];
  const std::string_view name = OptionName(argument);
  if (std::ranges::find(QtFlags, name) != QtFlags.end()) return at + 1;
  if (std::ranges::find(QtOptionsWithValue, name) == QtOptionsWithValue.end()) return at;
  // "-style=x" carries its value and is one argument, while "-style x" is two.
  if (argument.find('=') != std::string::npos) return at + 1;
  // The minimum covers an option whose value is missing at the end: "-style" as the last of 3
  // arguments gives 3, not 4.
  return std::min(at + 2, arguments.size());
}

}  // namespace

std::string WindowHelp() {
  return session::LoadOptionsHelp("floorbench") +
         "  --help             print this help and exit\n"
         "  --version          print the version and exit\n"
         "Qt's own options (-platform, -display, -style, ...) are passed on to Qt.\n";
}

std::optional<int> TakeWindowOptions(std::vector<std::string>& arguments, TKernelLibraries& libraries,
                                     std::FILE* out, std::FILE* err) {
  try {
    const TLoadOptions options = session::TakeLoadOptions(arguments);
    if (options.Help) {
      std::fputs(WindowHelp().c_str(), out);
      return 0;
    }
    for (std::size_t at = 1; at < arguments.size();) {
      if (arguments[at] == "--version") {
        std::fprintf(out, "floorbench %s\n", DescribeMachine().ProgramVersion.c_str());
        return 0;
      }
      const std::size_t past = PastQtOption(arguments, at);
      if (past == at) {
        const bool option = arguments[at].size() > 1 && arguments[at][0] == '-';
        std::fprintf(err, "floorbench: %s '%s' (see floorbench --help)\n",
                     option ? "unknown option" : "unexpected argument", arguments[at].c_str());
        return LoadErrorExitStatus;
      }
      at = past;
    }
    session::LoadKernelFiles(libraries, options.Files, options.TimeoutSeconds);
  } catch (const Exception& e) {
    std::fprintf(err, "floorbench: %s\n", e.what());
    return LoadErrorExitStatus;
  }
  return std::nullopt;
}
