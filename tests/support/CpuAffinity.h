// SPDX-License-Identifier: MIT
// Test support: the CPUs this process may run on, put back when the guard leaves scope, and a
// pin to the first of them.
#pragma once

#include <sched.h>

namespace testing_cpu {

class TAffinityGuard {
 public:
  TAffinityGuard() { FHeld = sched_getaffinity(0, sizeof FSaved, &FSaved) == 0; }
  ~TAffinityGuard() { Restore(); }
  TAffinityGuard(const TAffinityGuard&) = delete;
  TAffinityGuard& operator=(const TAffinityGuard&) = delete;

  bool Held() const { return FHeld; }  // the CPUs were read
  const cpu_set_t& Saved() const { return FSaved; }
  int FirstAllowed() const {
    int first = 0;
    while (!CPU_ISSET(first, &FSaved)) ++first;
    return first;
  }
  // Only the first allowed CPU; false if the kernel refused.
  bool PinToFirst() const {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(FirstAllowed(), &one);
    return sched_setaffinity(0, sizeof one, &one) == 0;
  }
  void Restore() const {
    if (FHeld) sched_setaffinity(0, sizeof FSaved, &FSaved);
  }

 private:
  cpu_set_t FSaved;
  bool FHeld = false;
};

}  // namespace testing_cpu
