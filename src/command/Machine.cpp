// SPDX-License-Identifier: MIT
#include "command/Machine.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>

#include "floorbench/Version.h"

namespace {

// Takes the first line that begins with "model name"; a file that cannot be opened fails the first
// getline and gives the empty string.
std::string CpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("model name", 0) != 0) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) break;
    const auto first = line.find_first_not_of(' ', colon + 1);
    // A value of spaces only has no first character, and substr(npos) would throw
    // std::out_of_range.
    return first == std::string::npos ? std::string() : line.substr(first);
  }
  return {};
}

std::string Compiler() {
#if defined(__clang__)
  // Clang defines __GNUC__ too, so it has to be tested first.
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "gcc " __VERSION__;
#else
  return "unknown";
#endif
}

}  // namespace

TMachine DescribeMachine() {
  TMachine machine;
  machine.ProgramVersion = ::ProgramVersion;
  machine.CpuModel = CpuModel();
  machine.LogicalCores = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  utsname names{};
  // When uname fails, KernelRelease stays empty.
  if (uname(&names) == 0) machine.KernelRelease = names.release;
  machine.Compiler = Compiler();
  return machine;
}
