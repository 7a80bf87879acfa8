// SPDX-License-Identifier: MIT
// The flat name index under the loader: every name found after the table has grown many times,
// a name given twice refused, an assignment kept.
#include "load/NameIndex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Fills an index one name at a time, then looks up each name, so an entry lost or misplaced while
// growing shows up. Insert reports a duplicate by returning false, while Assign overwrites. A
// lookup that finds nothing gives nullopt, also on an empty index.
TEST(NameIndex, FindsEveryNameAfterGrowingAndRefusesOneGivenTwice) {
  std::vector<std::string> names;
  for (int i = 0; i < 10000; ++i) names.push_back("FloorDoubleK" + std::to_string(i));
  TNameIndex index;
  EXPECT_EQ(index.Find("FloorDoubleK0"), std::nullopt) << "an empty index";
  for (std::size_t i = 0; i < names.size(); ++i) ASSERT_TRUE(index.Insert(names[i], i)) << names[i];
  EXPECT_EQ(index.Size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) ASSERT_EQ(index.Find(names[i]), i) << names[i];
  EXPECT_EQ(index.Find("FloorDoubleK10000"), std::nullopt);
  EXPECT_EQ(index.Find("FloorDoubleK"), std::nullopt) << "a prefix of names is no name";

  EXPECT_FALSE(index.Insert(names[7], 99)) << "a name given twice";
  // The refused insert must leave the first value, 7, in place.
  EXPECT_EQ(index.Find(names[7]), 7u);
  index.Assign(names[7], 99);
  EXPECT_EQ(index.Find(names[7]), 99u);
  // Assign also adds a name that is absent, which takes the size from 10000 to 10001.
  index.Assign("FloorDoubleNew", 5);
  EXPECT_EQ(index.Find("FloorDoubleNew"), 5u);
  EXPECT_EQ(index.Size(), names.size() + 1);
}

TEST(NameIndex, AReservedIndexTakesItsNamesWithoutLosingAny) {
  TNameIndex index;
  index.Insert("FloorSingleA", 0);
  // Reserving after an insert checks that the entry already there survives.
  index.Reserve(5000);
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) names.push_back("FloorExtendedB" + std::to_string(i));
  // Values start at 1 because FloorSingleA holds 0.
  for (std::size_t i = 0; i < names.size(); ++i) index.Insert(names[i], i + 1);
  EXPECT_EQ(index.Find("FloorSingleA"), 0u);
  for (std::size_t i = 0; i < names.size(); ++i) ASSERT_EQ(index.Find(names[i]), i + 1) << names[i];
}

}  // namespace
