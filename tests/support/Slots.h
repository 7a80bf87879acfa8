// SPDX-License-Identifier: MIT
// Test support: each width's slot and honest floor, and a guard that puts the start-up kernels
// back into the three slots.
#pragma once

#include "kernels/Kernels.h"

namespace fixture {

// Each width's slot and its honest floor.
template <typename T>
struct TWidth;
template <>
struct TWidth<long double> {
  using TFunction = TFloorExtendedFunction;
  static TFunction& Slot() { return FloorExtendedFunction; }
  static constexpr TFunction Honest = FloorExtendedQVM1;
};
template <>
struct TWidth<double> {
  using TFunction = TFloorDoubleFunction;
  static TFunction& Slot() { return FloorDoubleFunction; }
  static constexpr TFunction Honest = FloorDoubleQVM1;
};
template <>
struct TWidth<float> {
  using TFunction = TFloorSingleFunction;
  static TFunction& Slot() { return FloorSingleFunction; }
  static constexpr TFunction Honest = FloorSingleQVM1;
};

// Puts the three start-up kernels back into the slots when it leaves scope.
class TSlotGuard {
 public:
  TSlotGuard() = default;
  TSlotGuard(const TSlotGuard&) = delete;
  TSlotGuard& operator=(const TSlotGuard&) = delete;
  ~TSlotGuard() {
    FloorExtendedFunction = FloorExtendedQVM1;
    FloorDoubleFunction = FloorDoubleQVM1;
    FloorSingleFunction = FloorSingleQVM1;
  }
};

}  // namespace fixture
