// SPDX-License-Identifier: MIT
// What may make a timing untrustworthy on this machine, and pinning the timing thread.
#pragma once

#include <string>
#include <vector>

struct TMachineSources {
  std::string CpuSysfs = "/sys/devices/system/cpu";  // cpu*/cpufreq/scaling_governor below it
  std::string LoadAverage = "/proc/loadavg";
  bool Hypervisor = false;                          // CPUID.1:ECX bit 31, filled by DetectHypervisor
};

bool DetectHypervisor();

// One line per reason: a governor other than "performance", a 1-minute load average of 1 or
// more, a hypervisor. A file that cannot be read gives no warning.
std::vector<std::string> MachineWarnings(const TMachineSources& sources);

// The 1-minute load average, or a negative number when it cannot be read.
double LoadAverage1(const std::string& path);

// The CPU this thread runs on now.
int CurrentCpu();
// Pins the calling thread to `cpu`; false (errno set) when the system refuses.
bool PinToCpu(int cpu);
