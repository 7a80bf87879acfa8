// SPDX-License-Identifier: MIT
// A kernel that throws a C++ exception for negative values.
#include <stdexcept>

extern "C" long long FloorDoubleThrows(double x) {
  if (x < 0) throw std::runtime_error("no floor below zero");
  long long i = static_cast<long long>(x);
  return static_cast<double>(i) > x ? i - 1 : i;
}
