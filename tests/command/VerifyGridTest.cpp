// SPDX-License-Identifier: MIT
// The grid's writers: a cell per setting in its column, and text from a kernel file (a label, a
// crash) escaped in HTML and Markdown so that it cannot add markup to a review page.
#include <gtest/gtest.h>

#include "command/VerifyGrid.h"

namespace {

std::vector<TVerifyGridRow> OneRow(const std::string& label, const std::string& crash) {
  TVerifyGridRow row;
  row.Label = label;
  row.Crash = crash;
  const auto all = verify::AllSettings();
  for (std::size_t c = 0; c < row.Cells.size(); ++c) row.Cells[c].Setting = all[c];
  row.Cells[5] = {all[5], true, 10, 3, "-0.5", "simplest failing value -0.5 <x>", nullptr};
  return {row};
}

TEST(VerifyGrid, CellsSitInTheirSettingsColumn) {
  const auto lines = VerifyGridLines(OneRow("FloorDoubleX", ""), false);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Kernel        S/N  S/D  S/U  S/T  D/N  D/D  D/U  D/T  E/N  E/D  E/U  E/T");
  EXPECT_EQ(lines[2], "FloorDoubleX    -    -    -    -    -    3    -    -    -    -    -    -");
  EXPECT_EQ(VerifyGridLines(OneRow("FloorDoubleX", ""), true)[2],
            "FloorDoubleX    -    -    -    -    -  3 (-0.5)    -    -    -    -    -    -");
}

TEST(VerifyGrid, TextFromAKernelFileIsEscaped) {
  const auto rows = OneRow("Floor<script>&\"|", "crashed: <b>'x'</b>");
  const std::string html = VerifyGridHtml(rows);
  EXPECT_EQ(html.find("<script>"), std::string::npos) << html;
  EXPECT_EQ(html.find("<b>"), std::string::npos) << html;
  EXPECT_NE(html.find("Floor&lt;script&gt;&amp;&quot;|"), std::string::npos) << html;
  EXPECT_NE(html.find("title=\"simplest failing value -0.5 &lt;x&gt;\""), std::string::npos) << html;
  const std::string md = VerifyGridMarkdown(rows);
  // A backslash before "<" keeps a tag from opening; "|" would end the cell.
  EXPECT_NE(md.find("| Floor\\<script>&\"\\| (crashed: \\<b>'x'\\</b>) |"), std::string::npos) << md;
}

}  // namespace
