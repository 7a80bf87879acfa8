// SPDX-License-Identifier: MIT
#include <cstdio>
#include <exception>
#include <string>

#include "cli/Cli.h"

namespace {

void Complain(const std::string& text) {
  const std::string line = "floorbench-cli: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string WhatOf(const std::exception_ptr& thrown) {
  try {
    if (thrown) std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "an unknown error";
}

// An exception that leaves a thread of its own ends the program here, still in its own words.
[[noreturn]] void OnTerminate() {
  Complain(WhatOf(std::current_exception()));
  std::_Exit(ExitError);
}

}  // namespace

// Nothing leaves main as an abort: whatever the verbs did not handle is an error, status 2.
int main(int argc, char** argv) {
  std::set_terminate(OnTerminate);
  try {
    return cli::Main(argc, argv);
  } catch (...) {
    Complain(WhatOf(std::current_exception()));
    return ExitError;
  }
}
