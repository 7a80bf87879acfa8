// SPDX-License-Identifier: MIT
#include "ui/VerifyGridView.h"

#include <QBrush>
#include <QColor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QVBoxLayout>

// Shows a verify record as a grid of kernels against the twelve settings, with the failures of the
// chosen cell below it. Show copies the record's rows into FRows and fills the table from them;
// SelectCell stores the chosen cell in FCurrent as indices into FRows, and TraceCurrentCell passes
// that cell's simplest failing value to TraceHook. Table column 0 holds the kernel's label, so
// setting n stands in column n + 1 throughout.
TVerifyGridView::TVerifyGridView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("VerifyGrid"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Grid = new QTableWidget(0, 13, this);
  Grid->setObjectName(QStringLiteral("GridTable"));
  QStringList headers{QStringLiteral("Kernel")};
  for (const verify::TSetting& s : verify::AllSettings()) headers << QString::fromStdString(VerifyGridColumn(s));
  Grid->setHorizontalHeaderLabels(headers);
  for (int c = 1; c <= 12; ++c)
    Grid->horizontalHeaderItem(c)->setToolTip(QString::fromStdString(verify::SettingInWords(verify::AllSettings()[c - 1])));
  Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Grid->setSelectionMode(QAbstractItemView::SingleSelection);
  Grid->verticalHeader()->hide();
  layout->addWidget(Grid, 2);
  CellFailures = new QPlainTextEdit(this);
  CellFailures->setObjectName(QStringLiteral("CellFailures"));
  CellFailures->setReadOnly(true);
  CellFailures->setPlaceholderText(QStringLiteral("A click on a cell lists its failures"));
  layout->addWidget(CellFailures, 1);
  auto* buttons = new QHBoxLayout;
  TraceButton = new QPushButton(QStringLiteral("&Trace…"), this);
  ExportMarkdownButton = new QPushButton(QStringLiteral("Export &Markdown…"), this);
  ExportHtmlButton = new QPushButton(QStringLiteral("Export &HTML…"), this);
  for (QPushButton* b : {TraceButton, ExportMarkdownButton, ExportHtmlButton}) {
    // Without this, a dialog holding the view could take one of these as the button that Enter
    // presses.
    b->setAutoDefault(false);
    b->setEnabled(false);
    buttons->addWidget(b);
  }
  buttons->addStretch();
  layout->addLayout(buttons);
  connect(Grid, &QTableWidget::cellClicked, this, &TVerifyGridView::SelectCell);
  connect(Grid, &QTableWidget::cellDoubleClicked, this, [this](int row, int column) {
    // Selects first, so that the trace takes the cell under the pointer whatever was chosen
    // before.
    SelectCell(row, column);
    TraceCurrentCell();
  });
}

// A null record empties the grid. The choice is dropped as well, since its indices belong to the
// former rows.
void TVerifyGridView::Show(const TVerifyRecord* record) {
  FRows = record ? VerifyGridRows(*record) : std::vector<TVerifyGridRow>{};
  FCurrent.reset();
  CellFailures->clear();
  TraceButton->setEnabled(false);
  Grid->setRowCount(static_cast<int>(FRows.size()));
  for (int r = 0; r < static_cast<int>(FRows.size()); ++r) {
    const TVerifyGridRow& row = FRows[r];
    auto* label = new QTableWidgetItem(QString::fromStdString(row.Label));
    if (!row.Crash.empty()) label->setToolTip(QString::fromStdString(row.Crash));
    Grid->setItem(r, 0, label);
    for (int c = 0; c < 12; ++c) {
      const TVerifyGridCell& cell = row.Cells[c];
      auto* item = new QTableWidgetItem(QString::fromStdString(VerifyGridCellText(cell, false)));
      item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      item->setToolTip(QString::fromStdString(VerifyGridCellTip(cell)));
      // A cell that was not run keeps the plain background, so it cannot be taken for a pass: red
      // means at least one failure, green a run with none.
      if (cell.Run) item->setBackground(QBrush(cell.Failed ? QColor(0xF4, 0xC7, 0xC3) : QColor(0xD9, 0xF2, 0xD9)));
      Grid->setItem(r, c + 1, item);
    }
  }
  Grid->resizeColumnsToContents();
  ExportMarkdownButton->setEnabled(!FRows.empty());
  ExportHtmlButton->setEnabled(!FRows.empty());
}

// The pointer goes into FRows, so it holds until the next Show replaces the rows.
const TVerifyGridCell* TVerifyGridView::CurrentCell() const {
  if (!FCurrent) return nullptr;
  return &FRows[FCurrent->first].Cells[FCurrent->second];
}

void TVerifyGridView::SelectCell(int row, int column) {
  // A click on the label column is no cell and clears the choice; column 5 passes and becomes
  // Cells[4].
  if (row < 0 || row >= static_cast<int>(FRows.size()) || column < 1 || column > 12) {
    FCurrent.reset();
    TraceButton->setEnabled(false);
    return;
  }
  FCurrent = std::pair{row, column - 1};
  const TVerifyGridCell& cell = *CurrentCell();
  QStringList lines;
  lines << QString::fromStdString(FRows[row].Label + ", " + verify::SettingInWords(cell.Setting) + ": " +
                                  (cell.Run ? std::to_string(cell.Failed) + " of " + std::to_string(cell.Checked) + " failed"
                                            : std::string("not run")));
  if (!cell.SimplestText.empty()) lines << QString::fromStdString(cell.SimplestText);
  for (const std::string& line : VerifyGridCellFailures(cell, FRows[row].Precision, ListedFailures))
    lines << QString::fromStdString(line);
  CellFailures->setPlainText(lines.join(QLatin1Char('\n')));
  // The hook is tested at selection time, so it has to be set before a cell is chosen for the
  // button to become enabled.
  TraceButton->setEnabled(TraceHook && cell.Failed > 0 && !cell.SimplestValue.empty());
}

void TVerifyGridView::TraceCurrentCell() {
  const TVerifyGridCell* cell = CurrentCell();
  // Repeats the button's conditions because a double click arrives here without going through the
  // button. A non-null cell also means FCurrent is set, which the next line relies on.
  if (!TraceHook || !cell || cell->Failed == 0 || cell->SimplestValue.empty()) return;
  TraceHook(FRows[FCurrent->first].Label, cell->SimplestValue, cell->Setting);
}
