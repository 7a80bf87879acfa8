// Test support for the sweeps and checks: a recording kernel that observes what a sweep passes
// through a slot, and kernels that are wrong on purpose (the slots and their guard are in
// support/Slots.h).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "kernels/Kernels.h"
#include "kernels/PrecisionTraits.h"
#include "rtl/Trunc.h"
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

// Wrong on purpose.
template <typename T>
std::int64_t Truncating(T x) {
  return RTLTruncValue(x);
}

template <typename T>
std::int64_t MinusOneForNegativeZero(T x) {
  if (x == 0 && std::signbit(x)) return -1;
  return TWidth<T>::Honest(x);
}

// -1 with a zero upper half: equal to the reference in its low 32 bits only.
template <typename T>
std::int64_t UnsignedMinusOne(T x) {
  const std::int64_t floor = TWidth<T>::Honest(x);
  return floor == -1 ? std::int64_t{4294967295} : floor;
}

}  // namespace fixture
