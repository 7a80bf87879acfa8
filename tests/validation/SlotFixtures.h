// SPDX-License-Identifier: MIT
// Test support for the sweeps and checks: a recording kernel that observes what a sweep passes
// through a slot (the slots and their guard are in support/Slots.h, the kernels that are wrong on
// purpose in support/PlantedKernels.h).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "kernels/Kernels.h"
#include "kernels/PrecisionTraits.h"
#include "support/Slots.h"

namespace fixture {

// What the recording kernel saw: every call, and the values visited (the non-negative
// arguments; each pass calls with x and then with -x), widened exactly to extended.
struct TCallLog {
  std::int64_t Calls = 0;
  long double LastVisited = 0;
  std::vector<long double> FirstVisited;  // the first few
  std::int64_t Passes() const { return (Calls + 1) / 2; }
};
inline TCallLog Log;
inline constexpr std::size_t FirstVisitedKept = 5;

template <typename T>
inline typename TWidth<T>::TFunction RecordedTarget = TWidth<T>::Honest;

template <typename T>
std::int64_t Recording(T x) {
  ++Log.Calls;
  if (!std::signbit(x)) {
    Log.LastVisited = x;
    if (Log.FirstVisited.size() < FirstVisitedKept) Log.FirstVisited.push_back(x);
  }
  return RecordedTarget<T>(x);
}

// Clears the log and puts a recording kernel that forwards to target into T's slot.
template <typename T>
void InstallRecording(typename TWidth<T>::TFunction target) {
  Log = TCallLog{};
  RecordedTarget<T> = target;
  TWidth<T>::Slot() = Recording<T>;
}

// Installs the recorder for a precision's catalogue kernel.
inline void InstallRecording(TPrecision precision, int index) {
  VisitPrecision(precision, [index](auto traits) {
    InstallRecording<typename decltype(traits)::TValue>(decltype(traits)::Catalogue().at(index).Function);
  });
}

}  // namespace fixture
