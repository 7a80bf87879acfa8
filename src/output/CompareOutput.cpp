// SPDX-License-Identifier: MIT
#include "output/CompareOutput.h"

#include <algorithm>
#include <cstdio>

namespace {

// Renders a finished comparison in two forms, a text table in padded columns and a JSON object,
// both walking the same rows and keeping no state. The table turns each figure into a string
// first, so a missing one can become "-", then pads it through a printf-style helper that holds at
// most 255 characters a call. The JSON takes the unrounded numbers.
std::string Format(const char* format, auto... args) {
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

}  // namespace

std::string FormatCompareTable(const TCompareResult& result) {
  // 11 is the length of the heading "kernel/mode", so the column never gets narrower than its own
  // title.
  std::size_t width = 11;
  for (const auto& row : result.Rows) width = std::max(width, row.Name.size());
  // The * in %-*s reads an int from the variable arguments, so a std::size_t must not be passed
  // there.
  const int w = static_cast<int>(width);
  std::string out = Format("%-*s %-6s %9s %9s %18s %7s %7s  %s\n", w, "kernel/mode", "unit", "old", "new", "change",
                           "p", "Holm p", "verdict");
  for (const auto& row : result.Rows) {
    // A side whose every repetition was left out has no median.
    const bool both = !row.Old.empty() && !row.New.empty();
    // A change of 1.5 at 3 per cent prints as "+1.50 (+3.0 %)"; the sign is forced so that slower
    // and faster read apart.
    const std::string change = both ? Format("%+.2f (%+.1f %%)", row.Change, row.Percent) : "-";
    const std::string p = row.PValue ? Format("%.4f", *row.PValue) : "-";
    const std::string holm = row.HolmPValue ? Format("%.4f", *row.HolmPValue) : "-";
    const std::string older = row.Old.empty() ? "-" : Format("%.2f", row.OldMedian);
    const std::string newer = row.New.empty() ? "-" : Format("%.2f", row.NewMedian);
    out += Format("%-*s %-6s %9s %9s %18s %7s %7s  %s\n", w, row.Name.c_str(), row.Unit.c_str(), older.c_str(),
                  newer.c_str(), change.c_str(), p.c_str(), holm.c_str(), CompareVerdictText(row.Verdict));
  }
  int oldSlow = 0, newSlow = 0;
  // The largest count of a single row, not the sum: rows with 2 and 3 slow repetitions give 3,
  // hence "up to" in the text.
  for (const auto& row : result.Rows) oldSlow = std::max(oldSlow, row.OldSlow), newSlow = std::max(newSlow, row.NewSlow);
  if (oldSlow + newSlow > 0)
    out += Format("left out as taken in a slow state: up to %d repetitions of OLD, %d of NEW\n", oldSlow, newSlow);
  for (const auto& name : result.OnlyInOld) out += name + ": only in OLD\n";
  for (const auto& name : result.OnlyInNew) out += name + ": only in NEW\n";
  return out;
}

nlohmann::ordered_json CompareJson(const TCompareResult& result) {
  // Starting from an explicit array makes a result without rows come out as [] and not null.
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  // An absent p-value is written as null. The medians are written even for a side with no
  // repetitions, so a reader must check old_repetitions and new_repetitions first.
  for (const auto& row : result.Rows)
    rows.push_back({{"name", row.Name},
                    {"unit", row.Unit},
                    {"old_median", row.OldMedian},
                    {"new_median", row.NewMedian},
                    {"change", row.Change},
                    {"change_pct", row.Percent},
                    {"p_value", row.PValue ? nlohmann::ordered_json(*row.PValue) : nlohmann::ordered_json()},
                    {"p_value_holm", row.HolmPValue ? nlohmann::ordered_json(*row.HolmPValue) : nlohmann::ordered_json()},
                    {"old_repetitions", row.Old.size()},
                    {"new_repetitions", row.New.size()},
                    {"old_slow_repetitions", row.OldSlow},
                    {"new_slow_repetitions", row.NewSlow},
                    {"verdict", CompareVerdictText(row.Verdict)}});
  return {{"comparisons", rows},
          {"only_in_old", result.OnlyInOld},
          {"only_in_new", result.OnlyInNew},
          {"warnings", result.Warnings}};
}
