// SPDX-License-Identifier: MIT
// Median, extremes and median absolute deviation of a set of measurements.
#pragma once

#include <vector>

struct TSummary {
  double Median = 0;
  double Min = 0;
  double Max = 0;
  double Mad = 0;  // median of |x - median|, unscaled
  // (max - min) / median: how far apart the repetitions lie; 0 for a zero median.
  double RelativeSpread() const { return Median != 0 ? (Max - Min) / Median : 0; }
};

double Median(std::vector<double> values);  // the mean of the middle two for an even count
TSummary Summarize(const std::vector<double>& values);  // an empty set gives all zeros
