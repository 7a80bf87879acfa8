// SPDX-License-Identifier: MIT
// The Verify window's grid: a row per kernel, a column per setting, each cell its failed count
// (its simplest failing value on hover); a click lists the cell's failures, "Trace…" or a
// double-click hands a failing cell to whoever traces it; the grid goes out as Markdown or HTML.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "command/VerifyGrid.h"

class QPlainTextEdit;
class QPushButton;
class QTableWidget;

class TVerifyGridView : public QWidget {
 public:
  explicit TVerifyGridView(QWidget* parent);

  // A failing cell to trace: the kernel, its simplest failing value (decimal) and the setting.
  using TTraceHook = std::function<void(const std::string& label, const std::string& value, verify::TSetting setting)>;
  // Empty (the default): "Trace…" stays disabled.
  TTraceHook TraceHook;

  // The most failures a click lists.
  static constexpr std::size_t ListedFailures = 100;

  QTableWidget* Grid = nullptr;
  QPlainTextEdit* CellFailures = nullptr;
  QPushButton* TraceButton = nullptr;
  QPushButton* ExportMarkdownButton = nullptr;
  QPushButton* ExportHtmlButton = nullptr;

  // Shows the record's grid (it must outlive the view's use of it), or an empty one.
  void Show(const TVerifyRecord* record);
  const std::vector<TVerifyGridRow>& Rows() const { return FRows; }
  // Lists the failures of a cell; the current cell is the one "Trace…" hands on.
  void SelectCell(int row, int column);
  // Hands the current cell to TraceHook, when it failed and there is one.
  void TraceCurrentCell();

 private:
  std::vector<TVerifyGridRow> FRows;
  std::optional<std::pair<int, int>> FCurrent;  // row, setting
  const TVerifyGridCell* CurrentCell() const;
};
