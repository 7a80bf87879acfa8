// SPDX-License-Identifier: MIT
#include "cli/SaveFile.h"

#include <cstdio>

#include "rtl/Exceptions.h"
#include "rtl/SafeSave.h"

namespace cli {

// Turns the result of one save into exceptions or a warning. Both failure results throw from the
// switch, with the path and the system's cause in the message, so the code after it runs only when
// the bytes were saved.
void SaveFile(const std::string& path, std::string_view bytes) {
  const TSaveOutcome outcome = RTLTrySaveFile(path, bytes);
  switch (outcome.Result) {
    case TSaveOutcome::TResult::Saved:
      break;
    case TSaveOutcome::TResult::CannotCreate:
      throw EFCreateError(msg::Format(msg::CannotCreateFile, path) + ": " + outcome.Cause);
    case TSaveOutcome::TResult::WriteFailed:
      throw EOutOfResources(path + ": " + outcome.Cause);
  }
  // An empty reason ends the call silently; otherwise the file is already complete here.
  if (outcome.InPlaceReason.empty()) return;
  const std::string warning = "floorbench-cli: warning: " + path + " is written in place, as " + outcome.InPlaceReason +
                              ": a save cut short leaves it incomplete\n";
  std::fwrite(warning.data(), 1, warning.size(), stderr);
  std::fflush(stderr);
}

}  // namespace cli
