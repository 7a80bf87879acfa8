// SPDX-License-Identifier: MIT
// The window's own command line: --load FILE, --timeout SECONDS, --help, --version, and the
// options Qt itself takes (-platform, -display, -style, ...). Anything else is refused before a
// window opens.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

class TKernelLibraries;

// Takes the program's options out of `arguments` (leaving Qt's) and loads the --load files into
// the catalogue. Returns the status to end with at once: 0 after --help or --version (printed on
// `out`), LoadErrorExitStatus (2) after an error (said on `err`, "floorbench: ..."); nothing when
// the window is to open.
std::optional<int> TakeWindowOptions(std::vector<std::string>& arguments, TKernelLibraries& libraries,
                                     std::FILE* out, std::FILE* err);

// What --help prints.
std::string WindowHelp();
