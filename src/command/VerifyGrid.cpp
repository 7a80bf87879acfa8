// SPDX-License-Identifier: MIT
#include "command/VerifyGrid.h"

#include <algorithm>

#include "command/Records.h"
#include "kernels/PrecisionTraits.h"

namespace {

// Four columns per precision, rounding within them: precision control 2 with rounding 3 is 1 * 4 +
// 3 = 7. This must agree with the order of verify::AllSettings, from which the rows label their
// cells.
int ColumnOf(verify::TSetting s) {
  const int precision = s.PrecisionControl == 0 ? 0 : s.PrecisionControl == 2 ? 1 : 2;
  return precision * 4 + (s.RoundingControl & 3);
}

const char* Legend =
    "Failed values per setting (S, D, E: precision Single, Double, Extended; N, D, U, T: rounding rmNearest, rmDown, "
    "rmUp, rmTruncate; -: not run)";

// A name that matches none gives Extended, not an error.
TPrecision PrecisionOfName(const std::string& name) {
  for (TPrecision p : AllPrecisions)
    if (PrecisionName(p) == name) return p;
  return TPrecision::Extended;
}

// Pads to the width but never cuts: longer text comes back whole. The width counts bytes.
std::string Padded(const std::string& text, std::size_t width, bool right) {
  if (text.size() >= width) return text;
  const std::string pad(width - text.size(), ' ');
  return right ? pad + text : text + pad;
}

// Quotes are escaped as well because the results also go into title attributes. Working character
// by character keeps the '&' of a new entity from being escaped again.
std::string HtmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A bare '|' would end the table cell; the other characters would start formatting, a link or a
// tag.
std::string MarkdownEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '|' || c == '\\' || c == '`' || c == '*' || c == '_' || c == '<' || c == '[' || c == ']') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// Each cell that ran keeps a pointer into the record, so the record must outlive the rows and its
// settings must not be changed or moved meanwhile.
std::vector<TVerifyGridRow> VerifyGridRows(const TVerifyRecord& record) {
  std::vector<TVerifyGridRow> rows;
  const std::vector<verify::TSetting> all = verify::AllSettings();
  for (const TVerifiedKernel& kernel : record.Kernels) {
    TVerifyGridRow& row = rows.emplace_back();
    row.Label = kernel.Label;
    row.Precision = kernel.Precision;
    row.Crash = kernel.Crash;
    // Every cell gets its setting first, so one that did not run can still name it in its tip.
    for (std::size_t c = 0; c < row.Cells.size(); ++c) row.Cells[c].Setting = all[c];
    for (const verify::TSettingResult& s : kernel.Result.Settings) {
      TVerifyGridCell& cell = row.Cells[ColumnOf(s.Setting)];
      cell.Run = true;
      cell.Checked = s.Checked();
      cell.Failed = s.Failed();
      cell.Result = &s;
      if (s.Simplest) {
        // The texts are copied into the cell, so the table writers need no access to the result
        // itself.
        cell.SimplestValue = verify::DecimalText(kernel.Precision, s.Simplest->Value);
        cell.SimplestText = verify::DescribeSimplest(kernel.Precision, *s.Simplest);
      }
    }
  }
  return rows;
}

// Builds the same rows from a saved document. Required fields are read with at(), which throws
// when one is missing; the crash, verify and simplest parts may be absent. No cell gets a Result
// pointer here, so individual failures cannot be listed from these rows.
std::vector<TVerifyGridRow> VerifyGridRows(const nlohmann::json& document) {
  std::vector<TVerifyGridRow> rows;
  const std::vector<verify::TSetting> all = verify::AllSettings();
  for (const nlohmann::json& kernel : document.at(field::Kernels)) {
    TVerifyGridRow& row = rows.emplace_back();
    row.Label = kernel.at(field::Label).get<std::string>();
    row.Precision = PrecisionOfName(kernel.at(field::Precision).get<std::string>());
    if (kernel.contains(field::Crash)) row.Crash = kernel[field::Crash].get<std::string>();
    for (std::size_t c = 0; c < row.Cells.size(); ++c) row.Cells[c].Setting = all[c];
    // A kernel without a verify part, as after a crash, still keeps its row.
    if (!kernel.contains(field::Verify)) continue;
    for (const nlohmann::json& s : kernel[field::Verify].at(field::Settings)) {
      // The document names settings in words, so the column is found by comparing names, and its
      // position in AllSettings is the cell index.
      const auto column = std::find_if(all.begin(), all.end(), [&](const verify::TSetting& x) {
        return verify::PrecisionItem(x.PrecisionControl) == s.at(field::Setting).at(field::Precision).get<std::string>() &&
               verify::RoundingItem(x.RoundingControl) == s.at(field::Setting).at(field::Rounding).get<std::string>();
      });
      // A setting with unknown names is skipped and the rest of the kernel is still read.
      if (column == all.end()) continue;
      TVerifyGridCell& cell = row.Cells[column - all.begin()];
      cell.Run = true;
      cell.Checked = s.at(field::Checked).get<std::uint64_t>();
      cell.Failed = s.at(field::Failed).get<std::uint64_t>();
      // The field may be there without being an object, null for one, and then gives no simplest
      // value.
      if (s.contains(field::Simplest) && s[field::Simplest].is_object()) {
        cell.SimplestValue = s[field::Simplest].at(field::Value).get<std::string>();
        cell.SimplestText = s[field::Simplest].at(field::Text).get<std::string>();
      }
    }
  }
  return rows;
}

// Takes the first letter of the precision and the third of the rounding, past its "rm" prefix:
// Single with rmNearest gives "S/N". Rounding names must keep that two-letter prefix.
std::string VerifyGridColumn(verify::TSetting setting) {
  return std::string(1, verify::PrecisionItem(setting.PrecisionControl)[0]) + "/" +
         std::string(1, static_cast<char>(verify::RoundingItem(setting.RoundingControl)[2]));
}

// A dash keeps a setting that was not run apart from one that ran with 0 failures. The wide form
// adds the simplest value, as in "3 (0.5)".
std::string VerifyGridCellText(const TVerifyGridCell& cell, bool wide) {
  if (!cell.Run) return "-";
  std::string text = std::to_string(cell.Failed);
  if (wide && !cell.SimplestValue.empty()) text += " (" + cell.SimplestValue + ")";
  return text;
}

// A simplest failure takes precedence over the counts, which appear only when there is none to
// describe.
std::string VerifyGridCellTip(const TVerifyGridCell& cell) {
  if (!cell.Run) return "not run under " + verify::SettingInWords(cell.Setting);
  if (!cell.SimplestText.empty()) return cell.SimplestText;
  return std::to_string(cell.Checked) + " values checked under " + verify::SettingInWords(cell.Setting) + ", " +
         std::to_string(cell.Failed) + " failed";
}

// The whole table is built as text before any line is written, since each column's width depends
// on its longest entry, header included.
std::vector<std::string> VerifyGridLines(const std::vector<TVerifyGridRow>& rows, bool wide) {
  std::vector<std::vector<std::string>> table;
  std::vector<std::string> header{"Kernel"};
  for (const verify::TSetting& s : verify::AllSettings()) header.push_back(VerifyGridColumn(s));
  table.push_back(header);
  for (const TVerifyGridRow& row : rows) {
    std::vector<std::string> line{row.Label};
    for (const TVerifyGridCell& cell : row.Cells) line.push_back(VerifyGridCellText(cell, wide));
    table.push_back(line);
  }
  std::vector<std::size_t> widths(header.size(), 0);
  for (const auto& line : table)
    for (std::size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], line[c].size());
  std::vector<std::string> lines{Legend};
  for (std::size_t r = 0; r < table.size(); ++r) {
    // Labels align left and counts right, so digits line up.
    std::string text = Padded(table[r][0], widths[0], false);
    for (std::size_t c = 1; c < table[r].size(); ++c) text += "  " + Padded(table[r][c], widths[c], true);
    // Table row 0 is the header, hence r - 1. The crash text is added after the last column, where
    // it cannot widen any.
    if (r > 0 && !rows[r - 1].Crash.empty()) text += "  " + rows[r - 1].Crash;
    lines.push_back(text);
  }
  return lines;
}

// Header and rule grow in the same loop because Markdown needs equal column counts in both; "---:"
// aligns the counts right.
std::string VerifyGridMarkdown(const std::vector<TVerifyGridRow>& rows) {
  std::string md = "| Kernel |";
  std::string rule = "|---|";
  for (const verify::TSetting& s : verify::AllSettings()) {
    md += " " + VerifyGridColumn(s) + " |";
    rule += "---:|";
  }
  md += "\n" + rule + "\n";
  for (const TVerifyGridRow& row : rows) {
    md += "| " + MarkdownEscaped(row.Label) + (row.Crash.empty() ? "" : " (" + MarkdownEscaped(row.Crash) + ")") + " |";
    for (const TVerifyGridCell& cell : row.Cells) {
      std::string text = VerifyGridCellText(cell, false);
      // Bold marks a cell with a simplest failing value, which is escaped since it lands in the
      // table as text.
      if (!cell.SimplestValue.empty()) text = "**" + text + "** " + MarkdownEscaped(cell.SimplestValue);
      md += " " + text + " |";
    }
    md += "\n";
  }
  md += "\n" + std::string(Legend) + "; beside a count, the simplest failing value.\n";
  return md;
}

// The style sheet is inline, so the page needs no other file. Labels, crash texts and tips are
// escaped where they are inserted.
std::string VerifyGridHtml(const std::vector<TVerifyGridRow>& rows) {
  std::string html =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Verify grid</title>\n<style>\n"
      "table{border-collapse:collapse;font:13px sans-serif}th,td{border:1px solid #999;padding:3px 8px}"
      "td.n{text-align:right}td.pass{background:#d9f2d9}td.fail{background:#f4c7c3;font-weight:bold}"
      "td.none{color:#888}\n</style></head><body>\n<table>\n<tr><th>Kernel</th>";
  for (const verify::TSetting& s : verify::AllSettings())
    html += "<th title=\"" + HtmlEscaped(verify::SettingInWords(s)) + "\">" + HtmlEscaped(VerifyGridColumn(s)) + "</th>";
  html += "</tr>\n";
  for (const TVerifyGridRow& row : rows) {
    html += "<tr><th>" + HtmlEscaped(row.Label) + (row.Crash.empty() ? "" : "<br>" + HtmlEscaped(row.Crash)) + "</th>";
    for (const TVerifyGridCell& cell : row.Cells) {
      // Whether it ran is tested first; otherwise a cell that never ran, having no failures
      // counted, would be coloured as a pass.
      const char* kind = !cell.Run ? "none" : cell.Failed ? "fail" : "pass";
      html += "<td class=\"n " + std::string(kind) + "\" title=\"" + HtmlEscaped(VerifyGridCellTip(cell)) + "\">" +
              HtmlEscaped(VerifyGridCellText(cell, false)) + "</td>";
    }
    html += "</tr>\n";
  }
  html += "</table>\n<p>" + HtmlEscaped(Legend) + "; a cell's title holds its simplest failing value.</p>\n</body></html>\n";
  return html;
}

// Lists at most limit kept failures and then counts the rest. With 12 failed, 5 kept and a limit
// of 3 it gives three lines and "... and 9 more failed".
std::vector<std::string> VerifyGridCellFailures(const TVerifyGridCell& cell, TPrecision precision, std::size_t limit) {
  std::vector<std::string> lines;
  // Rows read from a document carry no result to list from, so they give no lines, not even the
  // count.
  if (!cell.Result) return lines;
  const auto& kept = cell.Result->FirstFailures;
  for (std::size_t i = 0; i < kept.size() && i < limit; ++i) lines.push_back(verify::DescribeFailure(precision, kept[i]));
  const std::uint64_t listed = lines.size();
  // The comparison also keeps the unsigned subtraction from wrapping.
  if (cell.Failed > listed) lines.push_back("... and " + std::to_string(cell.Failed - listed) + " more failed");
  return lines;
}
