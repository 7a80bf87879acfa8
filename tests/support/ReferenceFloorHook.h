// SPDX-License-Identifier: MIT
// Test support: every call that the code under test makes to RTLFloor, seen from outside.
// The core test binary links with --wrap=RTLFloor; the wrapper (ReferenceFloorHook.cpp) tells
// the observer, when one is set, and forwards the call to the real RTLFloor.
#pragma once

namespace testing_hook {

using TReferenceFloorObserver = void (*)(long double x);
// nullptr: calls pass through unobserved.
inline TReferenceFloorObserver ReferenceFloorObserver = nullptr;

// Sets the observer for its lifetime.
class TObserveReferenceFloor {
 public:
  explicit TObserveReferenceFloor(TReferenceFloorObserver observer) { ReferenceFloorObserver = observer; }
  ~TObserveReferenceFloor() { ReferenceFloorObserver = nullptr; }
  TObserveReferenceFloor(const TObserveReferenceFloor&) = delete;
  TObserveReferenceFloor& operator=(const TObserveReferenceFloor&) = delete;
};

}  // namespace testing_hook
