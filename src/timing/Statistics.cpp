// SPDX-License-Identifier: MIT
#include "timing/Statistics.h"

#include <algorithm>
#include <cmath>

// Reduces measurements to a median, extremes and a spread. Median sorts its own copy, so the
// caller's order stays.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

TSummary Summarize(const std::vector<double>& values) {
  TSummary s;
  if (values.empty()) return s;
  s.Median = Median(values);
  s.Min = *std::min_element(values.begin(), values.end());
  s.Max = *std::max_element(values.begin(), values.end());
  std::vector<double> deviations;
  deviations.reserve(values.size());
  for (double v : values) deviations.push_back(std::fabs(v - s.Median));
  // For 1, 2, 9 the median is 2, the deviations are 1, 0, 7 and Mad is 1.
  s.Mad = Median(deviations);
  return s;
}
