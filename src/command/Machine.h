// SPDX-License-Identifier: MIT
// The machine a result was measured on, for the records a front end writes.
#pragma once

#include <string>

struct TMachine {
  std::string ProgramVersion;  // floorbench's version
  std::string CpuModel;        // /proc/cpuinfo's "model name"; empty when unknown
  int LogicalCores = 0;        // online processors
  std::string KernelRelease;   // uname -r
  std::string Compiler;        // the compiler that built this program
};

TMachine DescribeMachine();
