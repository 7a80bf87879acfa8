// SPDX-License-Identifier: MIT
// The report's bytes and the exception dialog's text, as every front end produces them.
#include <gtest/gtest.h>

#include "rtl/ReportText.h"
#include "support/ExceptionTextCases.h"

namespace {

TEST(ReportBytes, AreTheLinesEachEndedByCrLfInOneBytePerCharacter) {
  // No lines give no bytes at all, not a lone line end.
  EXPECT_EQ(ReportBytes({}), "");
  EXPECT_EQ(ReportBytes({"FloorDoubleQVM1\tPassed", "FloorSingleRTL\t31"}),
            "FloorDoubleQVM1\tPassed\r\nFloorSingleRTL\t31\r\n");
  // One character gives one byte however long its UTF-8 form is: the three bytes E2 82 AC become a
  // single question mark. A malformed byte is replaced too, and reading goes on after it, so the z
  // survives.
  const struct {
    const char* Name;
    const char* Utf8;
    std::string Bytes;
  } cases[] = {
      {"ASCII as it stands", "a\tb", "a\tb"},
      {"Latin-1 as one byte", "caf\xc3\xa9", "caf\xe9"},
      {"beyond Latin-1 one question mark", "\xe2\x82\xac", "?"},
      {"outside the basic plane one question mark", "\xf0\x9f\x98\x80!", "?!"},
      {"a stray continuation byte", "a\x80z", "a?z"},
      {"a cut sequence at the end", "a\xc3", "a?"},
  };
  for (const auto& c : cases) EXPECT_EQ(SingleByteTextFromUtf8(c.Utf8), c.Bytes) << c.Name;
  // U+00FF is the last character that fits in one byte, U+0100 the first that does not.
  EXPECT_EQ(SingleByteText(U"\u00ff\u0100"), "\xff?");
}

TEST(ExceptionText, GetsAFullStopWhenTheLastCharacterIsAboveThePoint) {
  for (const auto& row : fixture::ExceptionTextCases) EXPECT_EQ(ExceptionText(row.Message), row.Text) << row.Message;
}

}  // namespace
