// SPDX-License-Identifier: MIT
#include "command/Suggest.h"

#include <algorithm>
#include <cctype>

// Finds the known label closest to a mistyped one and words it as a hint. The distance is built
// row by row: row[j] holds the edits from the first i letters of a to the first j of b, and
// diagonal saves the value that the row overwrites.
std::size_t LabelDistance(std::string_view a, std::string_view b) {
  const auto same = [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  };
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::optional<std::string> NearestLabel(std::string_view given, const std::vector<std::string>& known) {
  // Division rounds down: 12 letters allow 4 edits, 5 allow 1, and the floor of 1 covers shorter
  // ones.
  const std::size_t most = std::min<std::size_t>(4, std::max<std::size_t>(1, given.size() / 3));
  std::optional<std::string> nearest;
  std::size_t best = most + 1;
  for (const std::string& label : known) {
    if (label == given) return std::nullopt;
    const std::size_t d = LabelDistance(given, label);
    if (d < best) best = d, nearest = label;
  }
  return nearest;
}

std::string DidYouMean(std::string_view given, const std::vector<std::string>& known) {
  const auto nearest = NearestLabel(given, known);
  return nearest ? " (did you mean " + *nearest + "?)" : std::string();
}
