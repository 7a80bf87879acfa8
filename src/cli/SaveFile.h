// SPDX-License-Identifier: MIT
// Writing --report, --json, --csv and --chart files: the window's save, with the file and the
// system's cause in the message of a failure, and a warning when a file is written in place.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// Saves BYTES as the file PATH (RTLTrySaveFile). Raises EFCreateError "Cannot create file
// <PATH>: <cause>" or EOutOfResources "<PATH>: <cause>"; warns on stderr when the file had to be
// written in place, where a save cut short leaves it incomplete.
void SaveFile(const std::string& path, std::string_view bytes);

}  // namespace cli
