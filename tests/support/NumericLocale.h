// SPDX-License-Identifier: MIT
// Test support: a locale that defines only the numeric category, built with localedef in a
// folder of its own (point LOCPATH at Folder() and LC_ALL at Name to use it).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace testing_env {

class TNumericLocale {
 public:
  explicit TNumericLocale(const char* decimalPoint) {
    char pattern[] = "/tmp/floorbench-locale-XXXXXX";
    if (!mkdtemp(pattern)) return;
    FFolder = pattern;
    std::ofstream(FFolder / "source") << "LC_NUMERIC\ndecimal_point \"" << decimalPoint
                                      << "\"\nthousands_sep \"<U002E>\"\ngrouping 3;3\nEND LC_NUMERIC\n";
    const std::string command = "localedef -c -f UTF-8 -i '" + (FFolder / "source").string() + "' '" +
                                (FFolder / Name).string() + "' >/dev/null 2>&1";
    [[maybe_unused]] const int status = std::system(command.c_str());  // warns of missing categories
  }
  ~TNumericLocale() {
    std::error_code ignored;
    if (!FFolder.empty()) std::filesystem::remove_all(FFolder, ignored);
  }
  bool Built() const { return !FFolder.empty() && std::filesystem::exists(FFolder / Name / "LC_NUMERIC"); }
  std::string Folder() const { return FFolder.string(); }
  static constexpr const char* Name = "xx_XX.UTF-8";

 private:
  std::filesystem::path FFolder;
};

}  // namespace testing_env
