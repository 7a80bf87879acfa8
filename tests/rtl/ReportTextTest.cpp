// The report's bytes and the exception dialog's text, as every front end produces them.
#include <gtest/gtest.h>

#include "rtl/ReportText.h"

namespace {

TEST(ReportBytes, AreTheLinesEachEndedByCrLfInOneBytePerCharacter) {
  EXPECT_EQ(ReportBytes({}), "");
  EXPECT_EQ(ReportBytes({"FloorDoubleQVM1\tPassed", "FloorSingleRTL\t31"}),
            "FloorDoubleQVM1\tPassed\r\nFloorSingleRTL\t31\r\n");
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
  EXPECT_EQ(SingleByteText(U"\u00ff\u0100"), "\xff?");
}

TEST(ExceptionText, GetsAFullStopWhenTheLastCharacterIsAboveThePoint) {
  const struct {
    const char* Message;
    const char* Text;
  } cases[] = {
      {"Invalid floating point operation", "Invalid floating point operation."},
      {"Cannot create file /tmp/x/", "Cannot create file /tmp/x/."},  // '/' is above '.'
      {"Ends with a point.", "Ends with a point."},
      {"Ends with a dash -", "Ends with a dash -"},  // '-' is below '.'
      {"Ends with a space ", "Ends with a space "},
      {"Fichier \xc3\xa9", "Fichier \xc3\xa9."},
      {"", ""},
  };
  for (const auto& row : cases) EXPECT_EQ(ExceptionText(row.Message), row.Text) << row.Message;
}

}  // namespace
