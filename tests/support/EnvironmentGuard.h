// SPDX-License-Identifier: MIT
// Test support: sets an environment variable and puts the old value back when it leaves scope.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace testing_env {

class TEnvironmentGuard {
 public:
  TEnvironmentGuard(const char* name, const char* value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    setenv(name, value, 1);
  }
  ~TEnvironmentGuard() {
    if (FOld) setenv(FName.c_str(), FOld->c_str(), 1);
    else unsetenv(FName.c_str());
  }
  TEnvironmentGuard(const TEnvironmentGuard&) = delete;
  TEnvironmentGuard& operator=(const TEnvironmentGuard&) = delete;

 private:
  std::string FName;
  std::optional<std::string> FOld;
};

}  // namespace testing_env
