// SPDX-License-Identifier: MIT
// Every setting at a glance: a verify run as a kernel x setting grid of failed counts, each cell
// with its simplest failing value and its kept failures; as text lines, Markdown and HTML. The
// writers only format the record.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "command/VerifyCommand.h"

#include <nlohmann/json.hpp>

struct TVerifyGridCell {
  verify::TSetting Setting{};
  bool Run = false;                                // false: not run under that setting
  std::uint64_t Checked = 0;
  std::uint64_t Failed = 0;
  std::string SimplestValue;                       // in decimal; empty when nothing failed
  std::string SimplestText;                        // the simplest failing value in words
  const verify::TSettingResult* Result = nullptr;  // its failures, when made from a record
};

struct TVerifyGridRow {
  std::string Label;
  TPrecision Precision = TPrecision::Extended;
  std::string Crash;                      // a loaded kernel's crash or time-out
  std::array<TVerifyGridCell, 12> Cells;  // in verify::AllSettings() order
};

// A row per kernel of the record, or of a verify document (a merged one), in order.
std::vector<TVerifyGridRow> VerifyGridRows(const TVerifyRecord& record);
std::vector<TVerifyGridRow> VerifyGridRows(const nlohmann::json& document);

// "S/N": the column's precision and rounding by their first letters.
std::string VerifyGridColumn(verify::TSetting setting);
// What a cell shows: its failed count, "-" when not run; with the simplest failing value in wide.
std::string VerifyGridCellText(const TVerifyGridCell& cell, bool wide);
// The cell's hover text: the simplest failing value in words, or what it checked.
std::string VerifyGridCellTip(const TVerifyGridCell& cell);

// The grid as report lines: a legend, a header, a line per kernel, columns aligned.
std::vector<std::string> VerifyGridLines(const std::vector<TVerifyGridRow>& rows, bool wide);
// The grid for a review, the simplest failing value beside each count.
std::string VerifyGridMarkdown(const std::vector<TVerifyGridRow>& rows);
// A page of its own; a cell's title holds its simplest failing value. Labels are escaped.
std::string VerifyGridHtml(const std::vector<TVerifyGridRow>& rows);

// The failures kept of a cell made from a record, in words, at most `limit`, and a last line for
// the rest, counted.
std::vector<std::string> VerifyGridCellFailures(const TVerifyGridCell& cell, TPrecision precision, std::size_t limit);
