// SPDX-License-Identifier: MIT
// The window's options for users' kernels: --load FILE (repeatable) and --timeout SECONDS.
#pragma once

#include <string>
#include <vector>

#include "rtl/Exceptions.h"

struct TLoadOptions {
  std::vector<std::string> Files;
  double TimeoutSeconds;
  bool Help = false;
};

// Takes --load FILE, --load=FILE, --timeout SECONDS, --timeout=SECONDS and --help out of the
// arguments (argument 0 is the program) and leaves the rest, for Qt. Raises ELoadOptionError
// for a missing file name or a timeout that is not a positive number of seconds.
class ELoadOptionError : public Exception {
 public:
  using Exception::Exception;
};
TLoadOptions TakeLoadOptions(std::vector<std::string>& arguments);

// What --help prints for these options.
std::string LoadOptionsHelp(const std::string& program);
