// SPDX-License-Identifier: MIT
#include "ui/VerifyWindow.h"

#include <algorithm>

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ui/MainFormPort.h"
#include "command/Machine.h"
#include "command/Records.h"
#include "command/VerifyGrid.h"
#include "command/ValueText.h"
#include "rtl/Exceptions.h"
#include "rtl/SafeSave.h"
#include "rtl/Settings.h"
#include "ui/SaveDialog.h"
#include "ui/VerifyGridView.h"

namespace {

// The order is fixed by AddResultRow, which fills its cells by index 0 to 6 in this sequence. The
// array's size also gives the table its column count, so a new heading needs a matching cell
// there.
constexpr const char* Columns[] = {"Kernel", "Verdict", "First failing value", "Setting", "Set", "Expected", "Got"};

// Surrounding blanks are ignored. Empty text, a fraction or a number too big for 64 bits clears ok
// and throws, and the message names the field by what and quotes the text as typed.
std::uint64_t Number(const QLineEdit* edit, const char* what) {
  bool ok = false;
  const std::uint64_t value = edit->text().trimmed().toULongLong(&ok);
  if (!ok) throw Exception(std::string(what) + ": '" + edit->text().toStdString() + "' is not a whole number");
  return value;
}

}  // namespace

// The command's observer: everything it hears goes to the window's thread, in order.
class TVerifyWindow::TObserver final : public TVerifyObserver {
 public:
  // Only the reference is stored, so the observer can be built in the window's initializer list,
  // before any widget exists.
  explicit TObserver(TVerifyWindow& window) : FWindow(window) {}
  void ItemStarted(TPrecision, std::string_view label) override {
    // The label is copied into a QString because the string_view may no longer be valid when the
    // posted lambda runs. FKernel is touched only inside posted lambdas, so it needs no lock.
    FWindow.Post([this, label = QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()))] {
      FKernel = label;
      FWindow.ProgressBar()->setFormat(FKernel + QStringLiteral(": %p%"));
    });
  }
  void StepStarted(std::string_view step) override {
    FWindow.Post([this, step = QString::fromUtf8(step.data(), static_cast<qsizetype>(step.size()))] {
      // "precision Single, rounding rmDown, 42% of all": the share is of the whole request.
      static const QRegularExpression share(QStringLiteral("(\\d+)% of all$"));
      // For "precision Single, rounding rmDown, 42% of all" the capture is 42, which moves the
      // bar. The suffix is then cut off, and the bar's text becomes the kernel, "precision Single,
      // rounding rmDown" and Qt's own %p. A step without the suffix leaves the bar's value alone
      // and is shown whole.
      const QRegularExpressionMatch match = share.match(step);
      if (match.hasMatch()) FWindow.ProgressBar()->setValue(match.captured(1).toInt());
      QString setting = step;
      setting.remove(QRegularExpression(QStringLiteral(", \\d+% of all$")));
      FWindow.ProgressBar()->setFormat(FKernel + QStringLiteral(", ") + setting + QStringLiteral(": %p% of all"));
    });
  }
  void Verified(const TVerifiedKernel& kernel) override {
    // The kernel is captured by value, since the caller's reference need not last until the
    // window's thread adds the row.
    FWindow.Post([this, kernel] { FWindow.AddResultRow(kernel); });
  }
  void AppendLine(const std::string& line) override {
    FWindow.Post([this, line] { FWindow.Form().AppendLine(line); });
  }
  // The crash is in the table and its line in the report; the run goes on with the next kernel.
  void KernelCrashed(TPrecision, std::string_view, const EKernelCrashed&) override {}

 private:
  TVerifyWindow& FWindow;
  QString FKernel;
};

TVerifyWindow::TVerifyWindow(TMainFormPort& form, QWidget* owner)
    : TToolWindow(QStringLiteral("Verify"), form, owner), FObserver(std::make_unique<TObserver>(*this)) {
  setObjectName(QStringLiteral("VerifyWindow"));
  auto* layout = new QVBoxLayout(this);
  auto* choices = new QHBoxLayout;
  layout->addLayout(choices);

  auto* kernels = new QGroupBox(QStringLiteral("&Kernels"), this);
  auto* kernelLayout = new QVBoxLayout(kernels);
  KernelList = new QListWidget(kernels);
  KernelList->setObjectName(QStringLiteral("KernelList"));
  kernelLayout->addWidget(KernelList);
  choices->addWidget(kernels, 1);

  auto* right = new QVBoxLayout;
  choices->addLayout(right, 1);
  auto* settings = new QGroupBox(QStringLiteral("Settings"), this);
  auto* grid = new QGridLayout(settings);
  grid->addWidget(new QLabel(QStringLiteral("Precision"), settings), 0, 0);
  // The box index is the item number that Request later passes to PrecisionControlOfItem, and the
  // same holds for the rounding boxes and RoundingControlOfItem, so the boxes must keep the order
  // of the item lists.
  for (int item = 0; item < 3; ++item) {
    PrecisionBoxes[item] = new QCheckBox(QString::fromUtf8(PrecisionItems[item].data(), static_cast<qsizetype>(PrecisionItems[item].size())), settings);
    PrecisionBoxes[item]->setChecked(true);
    grid->addWidget(PrecisionBoxes[item], 0, item + 1);
  }
  grid->addWidget(new QLabel(QStringLiteral("Rounding"), settings), 1, 0);
  for (int item = 0; item < 4; ++item) {
    RoundingBoxes[item] = new QCheckBox(QString::fromUtf8(RoundingItems[item].data(), static_cast<qsizetype>(RoundingItems[item].size())), settings);
    RoundingBoxes[item]->setChecked(true);
    grid->addWidget(RoundingBoxes[item], 1, item + 1);
  }
  right->addWidget(settings);

  auto* values = new QGroupBox(QStringLiteral("Values"), this);
  auto* valueForm = new QFormLayout(values);
  SamplesEdit = new QLineEdit(QString::number(TVerifyRequest{}.Samples), values);
  SamplesEdit->setToolTip(QStringLiteral("random values per Double or Extended kernel and setting"));
  valueForm->addRow(QStringLiteral("&Samples"), SamplesEdit);
  SeedEdit = new QLineEdit(QString::number(NewVerifySeed()), values);
  SeedEdit->setToolTip(QStringLiteral("the seed of the random values; the same seed gives the same values"));
  valueForm->addRow(QStringLiteral("S&eed"), SeedEdit);
  auto* range = new QHBoxLayout;
  RangeBox = new QCheckBox(QStringLiteral("&Range"), values);
  RangeBox->setToolTip(QStringLiteral("every value of [low, high] instead of the random values or every single"));
  // A few hundred doubles just above -1, where a truncating kernel goes wrong.
  RangeLowEdit = new QLineEdit(QStringLiteral("-1"), values);
  RangeHighEdit = new QLineEdit(QStringLiteral("-0.99999999999998"), values);
  range->addWidget(RangeLowEdit);
  range->addWidget(new QLabel(QStringLiteral("to"), values));
  range->addWidget(RangeHighEdit);
  valueForm->addRow(RangeBox, range);
  auto enableRange = [this](bool on) {
    RangeLowEdit->setEnabled(on);
    RangeHighEdit->setEnabled(on);
  };
  connect(RangeBox, &QCheckBox::toggled, this, enableRange);
  // The toggled signal comes only with a change, and the box starts unchecked, so the initial
  // disabled state has to be set by hand.
  enableRange(false);
  right->addWidget(values);
  right->addStretch();

  auto* progressRow = new QHBoxLayout;
  auto* progress = new QProgressBar(this);
  progress->setObjectName(QStringLiteral("Progress"));
  // With a range of 0 to 100 the value is itself the percentage, so the share read by StepStarted
  // can be set directly and %p shows the same number.
  progress->setRange(0, 100);
  progress->setValue(0);
  progress->setTextVisible(true);
  progress->setFormat(QString());
  progressRow->addWidget(progress, 1);
  VerifyButton = new QPushButton(QStringLiteral("Verify"), this);
  VerifyButton->setDefault(true);
  progressRow->addWidget(VerifyButton);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setEnabled(false);
  progressRow->addWidget(cancel);
  layout->addLayout(progressRow);
  // From here on the bar and the cancel button are reached through ProgressBar() and
  // CancelButton(), so this must come before anything that uses those two.
  InstallProgress(progress, cancel);

  ResultTable = new QTableWidget(0, static_cast<int>(std::size(Columns)), this);
  ResultTable->setObjectName(QStringLiteral("ResultTable"));
  QStringList headers;
  for (const char* column : Columns) headers << QString::fromLatin1(column);
  ResultTable->setHorizontalHeaderLabels(headers);
  ResultTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ResultTable->verticalHeader()->hide();
  ResultTable->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(ResultTable, 1);
  GridView = new TVerifyGridView(this);
  layout->addWidget(GridView, 2);

  auto* buttons = new QHBoxLayout;
  SaveJsonButton = new QPushButton(QStringLiteral("Save &JSON…"), this);
  SaveJsonButton->setEnabled(false);
  buttons->addWidget(SaveJsonButton);
  buttons->addStretch();
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setAutoDefault(false);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  // In a Qt dialog an auto-default button takes over the Enter key while it has the focus. Turning
  // that off here, as for Close above, leaves Enter with Verify.
  for (QPushButton* button : {SaveJsonButton, cancel}) button->setAutoDefault(false);

  OnClick(VerifyButton, [this] { VerifyButtonClick(); });
  OnClick(SaveJsonButton, [this] { SaveJsonButtonClick(); });
  // The export and trace buttons belong to the grid view but are wired here. The window does the
  // saving, while tracing goes straight back to the view.
  OnClick(GridView->ExportMarkdownButton, [this] { ExportGridClick(false); });
  OnClick(GridView->ExportHtmlButton, [this] { ExportGridClick(true); });
  OnClick(GridView->TraceButton, [this] { GridView->TraceCurrentCell(); });
  connect(close, &QPushButton::clicked, this, &TVerifyWindow::reject);

  CheckSelectedKernels();
  resize(820, 820);
}

// The worker uses FObserver and posts to this window, so it is stopped in the destructor's body,
// while the members and child widgets still exist.
TVerifyWindow::~TVerifyWindow() { StopWorker(); }

// The flag lives in the observer, the object handed to RunVerifyCommand, so the window and the
// running command share one flag.
std::atomic<bool>& TVerifyWindow::CancelFlag() { return FObserver->CancelRequested; }

namespace {
// Labels come in catalogue order and are the key by which Request finds the checked kernels again.
std::vector<std::string> KernelLabels() {
  std::vector<std::string> labels;
  for (const auto& kernel : CatalogueTargets()) labels.push_back(kernel.Label);
  return labels;
}
}  // namespace

void TVerifyWindow::CheckSelectedKernels() { CheckFormSelection(KernelList, KernelLabels()); }

void TVerifyWindow::RefillKernels() { FillKernelList(KernelList, KernelLabels()); }

// Builds the request from the controls and changes none of them. Kernels are filled in catalogue
// order, whatever the order of checking, and each missing choice or unreadable number throws
// before a run can start.
TVerifyRequest TVerifyWindow::Request() const {
  TVerifyRequest request;
  const std::vector<std::string> checked = CheckedLabels(KernelList);
  for (const TKernelTarget& target : CatalogueTargets())
    if (std::find(checked.begin(), checked.end(), target.Label) != checked.end()) request.Kernels.push_back(target);
  if (request.Kernels.empty()) throw Exception("Choose at least one kernel");
  // The settings a fresh request may carry are dropped, so that only checked combinations remain.
  request.Settings.clear();
  // A setting is kept when both its precision and its rounding are checked: Single with rmDown and
  // rmUp gives those two settings. The result follows the order of AllSettings, not that of the
  // boxes.
  for (const verify::TSetting& setting : verify::AllSettings())
    for (int p = 0; p < 3; ++p)
      for (int r = 0; r < 4; ++r)
        if (PrecisionBoxes[p]->isChecked() && RoundingBoxes[r]->isChecked() && setting.PrecisionControl == PrecisionControlOfItem(p) &&
            setting.RoundingControl == RoundingControlOfItem(r))
          request.Settings.push_back(setting);
  if (request.Settings.empty()) throw Exception("Choose at least one precision and one rounding");
  request.Samples = Number(SamplesEdit, "Samples");
  request.Seed = Number(SeedEdit, "Seed");
  // A click on a grid cell lists its failures up to this many.
  request.KeepFailures = TVerifyGridView::ListedFailures;
  // With the box unchecked the bounds are not read at all, so bad text in them does no harm.
  // Reading them needs request.Kernels, which is why this comes after the kernels are chosen.
  if (RangeBox->isChecked())  // the bounds as floorbench-cli verify --range reads them
    request.Range = ReadVerifyRange("Range", RangeLowEdit->text().toStdString(), RangeHighEdit->text().toStdString(),
                                    request.Kernels);
  return request;
}

void TVerifyWindow::ShowRunning(bool running) {
  VerifyButton->setEnabled(!running);
  CancelButton()->setEnabled(running);
  // Saving needs a finished record as well as an idle window, so the button stays disabled after a
  // run that raised.
  SaveJsonButton->setEnabled(!running && FRecord.has_value());
  KernelList->setEnabled(!running);
}

void TVerifyWindow::VerifyButtonClick() {
  if (Running()) return;
  // The request is read before anything is cleared: if it throws, the previous table, grid and
  // record stay as they were.
  const TVerifyRequest request = Request();
  ResultTable->setRowCount(0);
  // The grid lets go of the old record before FRecord.reset() destroys it; the other order would
  // leave the view with a dangling pointer.
  GridView->Show(nullptr);
  FRecord.reset();
  ProgressBar()->setValue(0);
  ProgressBar()->setFormat(QStringLiteral("%p%"));
  // Both closures share this record. The worker fills it, and FRecord itself is touched only in
  // the finishing closure, so the window never sees a half-written run through Record().
  auto record = std::make_shared<TVerifyRecord>();
  // The request is captured by value, so editing the controls during the run does not affect it.
  Start([this, request, record] { *record = RunVerifyCommand(request, *FObserver); },
        [this, record](std::exception_ptr raised) {
          // Rethrowing first leaves FRecord empty and the grid blank after a failed run. Rows
          // already added to the result table stay.
          if (raised) std::rethrow_exception(raised);
          FRecord = std::move(*record);
          // If ShowRunning(false) has already been called, it found no record and left the button
          // disabled, so it is enabled here once FRecord is set.
          SaveJsonButton->setEnabled(true);
          // The view gets a pointer into FRecord, so this must follow the move. The grid lines
          // below then read the rows this call has built.
          GridView->Show(&*FRecord);
          // The report ends as floorbench-cli verify's text does, with the grid.
          if (!FRecord->Cancelled && !FRecord->Kernels.empty())
            for (const std::string& line : VerifyGridLines(GridView->Rows(), false)) Form().AppendLine(line);
          // A cancelled run keeps the last share reached, so its text can read "Cancelled at 42%".
          if (!FRecord->Cancelled) ProgressBar()->setValue(100);
          ProgressBar()->setFormat(FRecord->Cancelled ? QStringLiteral("Cancelled at %p%") : QStringLiteral("Done"));
        });
}

void TVerifyWindow::AddResultRow(const TVerifiedKernel& kernel) {
  const int row = ResultTable->rowCount();
  ResultTable->insertRow(row);
  // All cells start empty, and those without a value stay so: a kernel that passed fills only the
  // first two.
  QStringList cells(static_cast<int>(std::size(Columns)));
  cells[0] = QString::fromStdString(kernel.Label);
  const verify::TKernelResult& result = kernel.Result;
  // A crash takes precedence over the result, which is not consulted then. The crash text and any
  // value being tried share the third column.
  if (!kernel.Crash.empty()) {
    cells[1] = QStringLiteral("Failed");
    cells[2] = QString::fromStdString(kernel.Crash + (kernel.ValueTried ? "\n(value being tried: " + *kernel.ValueTried + ")" : ""));
  } else {
    // Incomplete is what remains when the result counts as neither passed nor failed.
    cells[1] = result.Passed() ? QStringLiteral("Passed") : result.Failed() ? QStringLiteral("Failed") : QStringLiteral("Incomplete");
    if (const verify::TFailure* f = result.FirstFailure()) {
      // The decimal text over its bits: two short lines, so that every column fits the window.
      cells[2] = QString::fromStdString(verify::DecimalText(result.Precision, f->Value) + "\n(" +
                                        verify::HexText(result.Precision, f->Value) + ")");
      cells[3] = QString::fromStdString(verify::SettingInWords(f->Setting));
      cells[4] = QString::fromStdString(f->Set);
      cells[5] = f->Expected.InDomain ? QString::number(f->Expected.Floor) : QStringLiteral("invalid operation");
      // Without a returned value the cell shows the failure's detail, or "raised" when there is
      // none.
      cells[6] = f->Got ? QString::number(*f->Got) : QString::fromStdString(f->Detail.empty() ? "raised" : f->Detail);
    }
  }
  for (int column = 0; column < cells.size(); ++column) {
    auto* item = new QTableWidgetItem(cells[column]);
    // The replacement works on a copy, so the tooltip is one line while the cell keeps its line
    // break.
    item->setToolTip(QString(cells[column]).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    ResultTable->setItem(row, column, item);
  }
  FitResultTable();
}

// Every column as wide as its widest cell or its header; the window grows (up to its screen)
// when the table would otherwise need a horizontal scroll bar.
void TVerifyWindow::FitResultTable() {
  QHeaderView* header = ResultTable->horizontalHeader();
  header->setStretchLastSection(false);  // the last column's own width too
  ResultTable->resizeColumnsToContents();
  ResultTable->resizeRowsToContents();
  // Room for the vertical scroll bar is counted even while it is hidden, so its later appearance
  // does not force a horizontal one.
  int needed = 2 * ResultTable->frameWidth() + ResultTable->verticalScrollBar()->sizeHint().width();
  for (int column = 0; column < ResultTable->columnCount(); ++column) needed += ResultTable->columnWidth(column);
  header->setStretchLastSection(true);
  // With 919 pixels needed and a table of 780, 139 are missing, and a window of 820 grows to 959
  // or to the screen's available width if that is less. Nothing here ever shrinks the window.
  const int missing = needed - ResultTable->width();
  if (missing <= 0) return;
  int most = width() + missing;
  if (const QScreen* shown = screen()) most = std::min(most, shown->availableGeometry().width());
  if (most > width()) resize(most, height());
}

std::string TVerifyWindow::JsonDocument() const {
  // Without a finished run the result is an empty string, not an empty JSON document.
  if (!FRecord) return {};
  nlohmann::json kernels = nlohmann::json::array();
  for (const TVerifiedKernel& kernel : FRecord->Kernels) {
    nlohmann::json record = KernelJson(kernel.Precision, kernel.Label);
    if (kernel.Crash.empty()) {
      record.update(VerifiedKernelJson(kernel.Result));
    } else {
      // A crashed kernel gets its verdict written here, because its record skips
      // VerifiedKernelJson and takes the crash fields instead.
      record[field::Verdict] = "Failed";
      record.update(CrashJson(kernel.Crash, kernel.ValueTried, kernel.CrashSet, kernel.CrashSetting));
    }
    kernels.push_back(record);
  }
  // As floorbench-cli verify ends: 130 cancelled, 1 a kernel failed, 0 all passed.
  const int status = FRecord->Cancelled ? 130 : FRecord->AnyFailed() ? 1 : 0;
  // The precision and rounding here are those selected in the main form at the time of the call.
  // What the run actually used goes in under field::Verify, from the stored request.
  nlohmann::json document = DocumentJson(
      "verify", status,
      SettingsJson(Form().ItemIndex(TSettingsGroup::Precision), Form().ItemIndex(TSettingsGroup::Rounding), 0), kernels,
      {{field::Verify, VerifyRequestJson(FRecord->Request)}});
  document[field::Program] = "floorbench";
  return document.dump(2) + "\n";
}

void TVerifyWindow::ExportGridClick(bool html) {
  // No rows means no grid to write, so the dialog is not even opened.
  if (GridView->Rows().empty()) return;
  TSaveDialog dialog(this);
  dialog.Options = ofOverwritePrompt | ofEnableSizing;
  dialog.Filter = html ? QStringLiteral("HTML files (*.html)|*.html") : QStringLiteral("Markdown files (*.md)|*.md");
  dialog.FileName = html ? QStringLiteral("verify-grid.html") : QStringLiteral("verify-grid.md");
  if (dialog.Execute())
    RTLSaveFile(dialog.FileName.toStdString(), html ? VerifyGridHtml(GridView->Rows()) : VerifyGridMarkdown(GridView->Rows()));
}

void TVerifyWindow::SaveJsonButtonClick() {
  if (!FRecord) return;
  TSaveDialog dialog(this);
  dialog.Options = ofOverwritePrompt | ofEnableSizing;
  dialog.Filter = QStringLiteral("JSON files (*.json)|*.json");
  dialog.FileName = QStringLiteral("verify.json");
  // The document is built only once a file has been chosen; cancelling the dialog writes nothing.
  if (dialog.Execute()) RTLSaveFile(dialog.FileName.toStdString(), JsonDocument());
}
