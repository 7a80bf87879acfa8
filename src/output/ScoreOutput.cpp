// SPDX-License-Identifier: MIT
#include "output/ScoreOutput.h"

#include <cstdio>

// Formats one kernel's score statistics as a line of at most 319 characters; the run count
// includes slow runs, so one slow of five adds "; 1 of 5 taken in a slow state, left out".
std::string ScoreSummaryLine(const TScoreSummary& s) {
  char line[320];
  const std::string slow = s.SlowCount() ? "; " + std::to_string(s.SlowCount()) + " of " +
                                               std::to_string(s.Scores.size()) + " taken in a slow state, left out"
                                         : std::string();
  std::snprintf(line, sizeof line, "%s\tmedian %.1f (min %.1f, max %.1f, MAD %.1f; %zu runs%s)", s.Label.c_str(),
                s.Median, s.Min, s.Max, s.Mad, s.Scores.size(), slow.c_str());
  return line;
}
