// SPDX-License-Identifier: MIT
// Link-time hook of the core test binary (--wrap=RTLFloor): adds nothing to the code under test.
#include <cstdint>

#include "support/ReferenceFloorHook.h"

extern "C" std::int32_t __real_RTLFloor(long double x);
extern "C" std::int32_t __wrap_RTLFloor(long double x) {
  if (testing_hook::ReferenceFloorObserver) testing_hook::ReferenceFloorObserver(x);
  return __real_RTLFloor(x);
}
