// SPDX-License-Identifier: MIT
#include "timing/MachineCheck.h"

#include <cpuid.h>
#include <glob.h>
#include <sched.h>

#include <fstream>
#include <set>
#include <sstream>

// Asks the processor, sysfs and the load file what could disturb a timing, and reads or sets the
// calling thread's CPU. MachineWarnings takes the hypervisor answer from its argument and does not
// call DetectHypervisor, so the caller fills that flag first.
bool DetectHypervisor() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (c >> 31) & 1;
}

double LoadAverage1(const std::string& path) {
  std::ifstream in(path);
  double load = -1;
  if (!(in >> load)) return -1;
  return load;
}

std::vector<std::string> MachineWarnings(const TMachineSources& sources) {
  std::vector<std::string> warnings;
  std::set<std::string> governors;
  glob_t found{};
  const std::string pattern = sources.CpuSysfs + "/cpu[0-9]*/cpufreq/scaling_governor";
  if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) {
      std::ifstream in(found.gl_pathv[i]);
      std::string governor;
      // The set keeps one entry per name: eight CPUs on "powersave" give one warning.
      if (in >> governor && governor != "performance") governors.insert(governor);
    }
  }
  globfree(&found);
  for (const auto& g : governors)
    warnings.push_back("CPU frequency governor is \"" + g + "\", not \"performance\": figures may drift with the clock");
  const double load = LoadAverage1(sources.LoadAverage);
  // An unreadable load file gave -1, which fails this test and adds no warning.
  if (load >= 1.0) {
    std::ostringstream text;
    text.precision(3);
    text << "busy machine: load average " << load << ": other work competes for the CPU";
    warnings.push_back(text.str());
  }
  if (sources.Hypervisor)
    warnings.push_back("running under a hypervisor: the host's load and placement may shift the figures");
  return warnings;
}

int CurrentCpu() { return sched_getcpu(); }

bool PinToCpu(int cpu) {
  // A cpu_set_t holds only CPU numbers below CPU_SETSIZE, so others are refused before CPU_SET.
  if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}
