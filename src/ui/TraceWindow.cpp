// SPDX-License-Identifier: MIT
#include "ui/TraceWindow.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cstdio>

#include "ui/MainFormPort.h"
#include "kernels/PrecisionTraits.h"
#include "rtl/ControlWord.h"
#include "rtl/ControlWordBits.h"
#include "rtl/Exceptions.h"
#include "rtl/Settings.h"

namespace {

// Traces one kernel call and shows it step by step in a table and as text. The controls are turned
// into a request by Request, Run gives it to the base window's worker, and Show fills the table
// from the finished record back on the window's thread. A value can come from the edit or, through
// TraceValue, as an exact long double kept in FExactValue; the exact one goes along with the text
// until the user types in the edit. A trace stopped by its step limit still delivers its record,
// so its steps are shown before the error is raised.
const QColor ChangedColour(255, 230, 140);

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Pads with zeros to at least digits places and never cuts: Hex(0x37f, 4) gives "0x037f" and
// Hex(16, 1) gives "0x10". The longest result, 16 digits with prefix and terminator, takes 19 of
// the 24 chars.
std::string Hex(std::uint64_t v, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(v));
  return text;
}

}  // namespace

// The trace's lines are the record's; nothing needs telling while it runs.
class TTraceWindow::TObserver final : public TTraceObserver {
 public:
  void AppendLine(const std::string&) override {}
};

TTraceWindow::TTraceWindow(TMainFormPort& form, QWidget* owner)
    : TToolWindow(QStringLiteral("Trace"), form, owner), FObserver(std::make_unique<TObserver>()) {
  setObjectName(QStringLiteral("TraceWindow"));
  auto* layout = new QVBoxLayout(this);
  auto* choices = new QFormLayout;
  layout->addLayout(choices);
  KernelCombo = new QComboBox(this);
  KernelCombo->setObjectName(QStringLiteral("KernelCombo"));
  choices->addRow(QStringLiteral("&Kernel"), KernelCombo);
  ValueEdit = new QLineEdit(this);
  ValueEdit->setToolTip(QStringLiteral("the argument, as X is typed; narrowed to the kernel's width under the setting"));
  choices->addRow(QStringLiteral("&Value"), ValueEdit);
  auto* setting = new QHBoxLayout;
  PrecisionCombo = new QComboBox(this);
  for (std::string_view item : PrecisionItems) PrecisionCombo->addItem(Q(item));
  RoundingCombo = new QComboBox(this);
  for (std::string_view item : RoundingItems) RoundingCombo->addItem(Q(item));
  setting->addWidget(PrecisionCombo);
  setting->addWidget(RoundingCombo);
  setting->addStretch();
  choices->addRow(QStringLiteral("Setting"), setting);
  MaxStepsEdit = new QLineEdit(QString::number(trace::DefaultMaxSteps), this);
  MaxStepsEdit->setToolTip(QStringLiteral("a kernel still running after this many instructions is stopped"));
  choices->addRow(QStringLiteral("&Most steps"), MaxStepsEdit);
  // Qt emits textEdited for the user's typing but not for setText, so TraceValue can fill the edit
  // without losing the exact value.
  connect(ValueEdit, &QLineEdit::textEdited, this, [this] { FExactValue.reset(); });

  auto* progressRow = new QHBoxLayout;
  auto* progress = new QProgressBar(this);
  // An empty range makes Qt show a busy bar, as the number of steps is not known beforehand.
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  progress->hide();
  progressRow->addWidget(progress, 1);
  TraceButton = new QPushButton(QStringLiteral("&Trace"), this);
  TraceButton->setDefault(true);
  progressRow->addWidget(TraceButton);
  // Made although it stays hidden, because InstallProgress connects its click and the base window
  // keeps the pointer.
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setEnabled(false);
  cancel->setAutoDefault(false);
  cancel->hide();  // a trace is over in milliseconds; the step limit ends one that is not
  progressRow->addWidget(cancel);
  layout->addLayout(progressRow);
  InstallProgress(progress, cancel);

  auto* splitter = new QSplitter(Qt::Vertical, this);
  StepTable = new QTableWidget(0, ColumnCount, splitter);
  StepTable->setObjectName(QStringLiteral("StepTable"));
  // The headers must follow the order of TColumn: four columns, ST(0) to ST(7) from column 4, then
  // CW at 12 to Memory at 15, 16 in all.
  QStringList headers = {QStringLiteral("#"), QStringLiteral("Offset"), QStringLiteral("Bytes"), QStringLiteral("Instruction")};
  for (int i = 0; i < 8; ++i) headers << QStringLiteral("ST(%1)").arg(i);
  headers << QStringLiteral("CW") << QStringLiteral("SW") << QStringLiteral("Registers") << QStringLiteral("Memory");
  StepTable->setHorizontalHeaderLabels(headers);
  StepTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  StepTable->verticalHeader()->hide();
  StepTable->horizontalHeader()->setStretchLastSection(true);
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  StepTable->setFont(fixed);
  TraceText = new QPlainTextEdit(splitter);
  TraceText->setObjectName(QStringLiteral("TraceText"));
  TraceText->setReadOnly(true);
  TraceText->setLineWrapMode(QPlainTextEdit::NoWrap);
  TraceText->setFont(fixed);
  TraceText->setTabStopDistance(QFontMetricsF(fixed).horizontalAdvance(QLatin1Char(' ')) * 24);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 2);
  layout->addWidget(splitter, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setAutoDefault(false);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  // Goes through OnClick because Request raises on bad input, and the exception then ends in a
  // dialog.
  OnClick(TraceButton, [this] { TraceButtonClick(); });
  connect(close, &QPushButton::clicked, this, &TTraceWindow::reject);

  // Needs the combos and edits made above, since it fills them from the form.
  CheckSelectedKernels();
  resize(1100, 640);
}

// Must stay in this destructor: the running trace uses *FObserver, which is destroyed as soon as
// this body ends.
TTraceWindow::~TTraceWindow() { StopWorker(); }

std::atomic<bool>& TTraceWindow::CancelFlag() { return FObserver->CancelRequested; }

void TTraceWindow::ShowRunning(bool running) {
  TraceButton->setEnabled(!running);
  ProgressBar()->setVisible(running);
}

// Clearing the combo loses the choice, so it is put back by its text. If that kernel is gone, Qt's
// own choice stands, the first item added.
void TTraceWindow::RefillKernels() {
  const QString chosen = KernelCombo->currentText();
  KernelCombo->clear();
  for (const TKernelTarget& target : CatalogueTargets()) KernelCombo->addItem(Q(target.Label));
  if (KernelCombo->findText(chosen) >= 0) KernelCombo->setCurrentText(chosen);
}

void TTraceWindow::CheckSelectedKernels() {
  RefillKernels();
  KernelCombo->setCurrentText(Q(Form().SelectedLabel(TPrecision::Extended)));
  ValueEdit->setText(Form().XText());
  // X is taken over as text, so an exact value left by an earlier TraceValue must not go with it.
  FExactValue.reset();
  PrecisionCombo->setCurrentIndex(Form().ItemIndex(TSettingsGroup::Precision));
  RoundingCombo->setCurrentIndex(Form().ItemIndex(TSettingsGroup::Rounding));
}

TTraceRequest TTraceWindow::Request() const {
  TTraceRequest request;
  const std::string label = KernelCombo->currentText().toStdString();
  const auto kernel = FindKernel(label);
  // Also reached when the combo is empty, as its text then names no kernel.
  if (!kernel) throw Exception("Choose a kernel");
  request.Kernel = {kernel->Precision, kernel->Index, label};
  request.ValueText = ValueEdit->text().toStdString();
  request.Value = FExactValue;
  // A precision item without a control value falls back to 3. Then just the two fields are
  // replaced in the current word: 0x037F with precision 2 and rounding 1 loses 0x0F00, gains
  // 0x0600 and becomes 0x067F.
  const verify::TSetting setting{PrecisionControlOfItem(PrecisionCombo->currentIndex()).value_or(3),
                                 RoundingControlOfItem(RoundingCombo->currentIndex())};
  // The setting's fields in the word as this thread's unit reports it (masks, reserved bits).
  request.ControlWord = static_cast<std::uint16_t>((RTLGetControlWord() & ~(X87_CW_PC_FIELD | X87_CW_RC_FIELD)) |
                                                   (SettingControlWord(setting) & (X87_CW_PC_FIELD | X87_CW_RC_FIELD)));
  bool ok = false;
  // Blank or non-numeric text clears ok, and 0 is caught by the lower bound, so both end in the
  // same message.
  request.MaxSteps = MaxStepsEdit->text().trimmed().toULongLong(&ok);
  if (!ok || request.MaxSteps < 1 || request.MaxSteps > trace::MostMaxSteps)
    throw Exception("Most steps: '" + MaxStepsEdit->text().toStdString() + "' is not a whole number from 1 to " +
                    std::to_string(trace::MostMaxSteps));
  return request;
}

void TTraceWindow::TraceButtonClick() {
  if (Running()) return;
  Run(Request());
}

// The controls are set first and Request then reads them back, so the window shows what is traced.
// While a trace is running the controls change but no second one starts.
void TTraceWindow::TraceValue(const std::string& label, long double value, verify::TSetting setting) {
  KernelCombo->setCurrentText(Q(label));
  char text[64];
  // 21 significant digits are enough to tell any two 64-bit-mantissa long doubles apart. The
  // longest text, with sign, point and a four-digit exponent, is well under 64 chars.
  std::snprintf(text, sizeof text, "%.21Lg", value);
  ValueEdit->setText(QString::fromLatin1(text));
  FExactValue = value;
  for (int item = 0; item < PrecisionCombo->count(); ++item)
    if (PrecisionControlOfItem(item) == setting.PrecisionControl) PrecisionCombo->setCurrentIndex(item);
  // The mask keeps the index within the four rounding items, 0 to 3.
  RoundingCombo->setCurrentIndex(setting.RoundingControl & 3);
  if (!Running()) Run(Request());
}

void TTraceWindow::Run(TTraceRequest request) {
  StepTable->setRowCount(0);
  TraceText->clear();
  FRecord.reset();
  // Shared by both lambdas: the worker writes it and finished reads it. Start joins the worker
  // before calling finished, so no lock is needed.
  auto record = std::make_shared<std::optional<TTraceRecord>>();
  Start(
      [this, request, record] {
        try {
          *record = RunTraceCommand(request, *FObserver);
        } catch (const ETraceStepLimit& limit) {
          *record = limit.Record;  // the steps that ran are shown before the error
          // Rethrown so that Start still captures it for finished.
          throw;
        }
      },
      [this, record](std::exception_ptr raised) {
        // Any other failure leaves the record empty, so the table stays cleared and just the error
        // is reported.
        if (*record) Show(**record);
        if (raised) std::rethrow_exception(raised);
      });
}

// Rebuilds the table from the record. A step lists some of the ST registers, so st carries the
// texts from row to row: if a step lists ST(0) alone, that cell gets new text and a highlight,
// while ST(1) to ST(7) repeat the row above.
void TTraceWindow::Show(const TTraceRecord& record) {
  FRecord = record;
  // Holds back repainting while up to 16 cells a step are set.
  StepTable->setUpdatesEnabled(false);
  StepTable->setRowCount(static_cast<int>(record.Steps.size()));
  QString st[8];  // as the kernel found them, then as the steps leave them
  for (const TTraceStRegister& r : record.StAtEntry)
    st[r.Index] = r.Tag == "empty" ? QStringLiteral("empty") : Q(r.Decimal + "  " + r.Hex);
  std::uint16_t status = 0;
  for (int row = 0; row < static_cast<int>(record.Steps.size()); ++row) {
    const TTraceStep& s = record.Steps[static_cast<std::size_t>(row)];
    auto cell = [&](int column, const QString& text, bool changed, const QString& tip = {}) {
      auto* item = new QTableWidgetItem(text);
      item->setToolTip(tip.isEmpty() ? text : tip);
      if (changed) item->setBackground(ChangedColour);
      // The flag is stored beside the colour so that Highlighted can read it without comparing
      // brushes.
      item->setData(Qt::UserRole, changed);
      StepTable->setItem(row, column, item);
    };
    cell(NumberColumn, QString::number(s.Number), false);
    // The sign is split off because Hex takes an unsigned value: -16 shows as "-0x10" and 16 as
    // "+0x10".
    cell(OffsetColumn, Q((s.Offset < 0 ? "-" : "+") + Hex(static_cast<std::uint64_t>(s.Offset < 0 ? -s.Offset : s.Offset), 1)), false);
    cell(BytesColumn, Q(s.Bytes), false);
    cell(InstructionColumn, Q(s.Text), false);
    bool changed[8] = {};
    for (const TTraceStRegister& r : s.St) {
      st[r.Index] = r.Tag == "empty" ? QStringLiteral("empty") : Q(r.Decimal + "  " + r.Hex);
      changed[r.Index] = true;
    }
    for (int i = 0; i < 8; ++i) cell(StColumn + i, st[i], changed[i]);
    // The words in hex, their fields on hover (and in the text below).
    cell(ControlColumn, Q(Hex(s.ControlWord, 4)), s.ControlChanged, Q(s.ControlText));
    // The status word has no changed flag as the control word has, so it is compared with the row
    // above. The first row has none and is not highlighted.
    cell(StatusColumn, Q(Hex(s.StatusWord, 4)), row > 0 && s.StatusWord != status, Q(s.StatusText));
    status = s.StatusWord;
    QStringList registers, memory;
    for (const auto& [name, value] : s.Registers) registers << Q(name + "=" + Hex(value, 1));
    for (const TTraceMemory& m : s.Memory) memory << QStringLiteral("[%1] %2").arg(m.Offset).arg(Q(m.Bytes));
    cell(RegistersColumn, registers.join(QStringLiteral("  ")), !registers.isEmpty());
    cell(MemoryColumn, memory.join(QStringLiteral("  ")), !memory.isEmpty());
  }
  StepTable->resizeColumnsToContents();
  StepTable->setUpdatesEnabled(true);
  QStringList lines;
  for (const std::string& line : record.Lines) lines << Q(line);
  TraceText->setPlainText(lines.join(QLatin1Char('\n')));
  // The verdict for the value, as a command's line.
  if (!record.Lines.empty()) Form().AppendLine(record.Lines.back());
}

// A cell outside the table has no item and counts as not highlighted.
bool TTraceWindow::Highlighted(int row, int column) const {
  const QTableWidgetItem* item = StepTable->item(row, column);
  return item && item->data(Qt::UserRole).toBool();
}

TTraceWindow& OpenTraceWindow(TMainFormPort& form, QWidget* owner, const std::string& label, long double value,
                              verify::TSetting setting) {
  // The tool windows carry no Q_OBJECT of their own, so findChild<TTraceWindow*> would take any
  // of them (the Verify window, say): look for this class by its C++ type.
  TTraceWindow* window = nullptr;
  // Each pass assigns window, so it is null again after a child of another class, and null at the
  // end if none matched.
  for (QObject* child : owner->children())
    if ((window = dynamic_cast<TTraceWindow*>(child))) break;
  // The owner becomes the window's parent, which is how the next call finds it among the children.
  if (!window) window = new TTraceWindow(form, owner);
  window->show();
  window->raise();
  window->activateWindow();
  window->TraceValue(label, value, setting);
  return *window;
}
