// SPDX-License-Identifier: MIT
// "did you mean FloorDoubleQVM1?": the known label nearest to a misspelt one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The edit distance (insertions, deletions, substitutions; letters compared without case).
std::size_t LabelDistance(std::string_view a, std::string_view b);

// The known label nearest to given, when it is near enough to be the one meant: at most a
// third of given's letters apart (and at most 4); none for a label that is known or too far.
// Of labels equally near, the first.
std::optional<std::string> NearestLabel(std::string_view given, const std::vector<std::string>& known);

// " (did you mean FloorDoubleQVM1?)" or nothing.
std::string DidYouMean(std::string_view given, const std::vector<std::string>& known);
