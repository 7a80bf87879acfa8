// SPDX-License-Identifier: MIT
// "did you mean …": the nearest known label to a misspelt one, and none for a label too far off.
#include <gtest/gtest.h>

#include "command/Suggest.h"

namespace {

// Checks label suggestion from the edit distance up to the finished hint text, against one fixed
// list of labels that differ mostly in their endings.
const std::vector<std::string> Known = {"FloorExtendedQVM1", "FloorExtendedQVMPas1", "FloorExtendedZRW",
                                        "FloorDoubleQVM1",   "FloorDoubleQVMPas1",   "FloorDoubleZRW",
                                        "FloorSingleQVM1",   "FloorSingleQVMPas1",   "FloorSingleZRW",
                                        "FloorDoubleRTL"};

TEST(Suggest, TheNearestLabelOrNone) {
  struct TCase {
    const char* Name;
    const char* Given;
    std::optional<std::string> Nearest;
  };
  // Letter case is ignored in the distance but not in the test for a known label:
  // "floordoubleqvm1" is 0 edits away and still gets a suggestion, while an exact "FloorDoubleZRW"
  // gets none.
  const TCase cases[] = {
      {"a wrong digit", "FloorDoubleQVM2", "FloorDoubleQVM1"},
      {"case alone", "floordoubleqvm1", "FloorDoubleQVM1"},
      {"a letter missing", "FloorSingleZW", "FloorSingleZRW"},
      {"two letters swapped", "FloorDoubleQMV1", "FloorDoubleQVM1"},
      {"a letter too many", "FloorExtendedZRWW", "FloorExtendedZRW"},
      {"a reference label", "FloorDoubleRTK", "FloorDoubleRTL"},
      {"too far from any", "Banana", std::nullopt},
      {"a known label needs no suggestion", "FloorDoubleZRW", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(NearestLabel(c.Given, Known), c.Nearest);
  }
  // The hint brings its own leading space and is empty without a near label, so it can be appended
  // to a message unconditionally.
  EXPECT_EQ(DidYouMean("FloorDoubleQVM2", Known), " (did you mean FloorDoubleQVM1?)");
  EXPECT_EQ(DidYouMean("Banana", Known), "");
}

TEST(Suggest, TheDistanceCountsEditsWithoutCase) {
  // Two substitutions (k to s, e to i) and an added g.
  EXPECT_EQ(LabelDistance("kitten", "sitting"), 3u);
  EXPECT_EQ(LabelDistance("ABC", "abc"), 0u);
  // An empty side costs one edit per letter of the other, in either argument order.
  EXPECT_EQ(LabelDistance("", "abc"), 3u);
  EXPECT_EQ(LabelDistance("abc", ""), 3u);
}

}  // namespace
