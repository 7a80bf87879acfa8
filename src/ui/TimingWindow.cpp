// SPDX-License-Identifier: MIT
#include "ui/TimingWindow.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QFormLayout>
#include <QGroupBox>
#include <QVBoxLayout>
#include <cmath>

#include "ui/MainFormPort.h"
#include "command/CostMapCommand.h"
#include "command/Machine.h"
#include "command/ValueText.h"
#include "rtl/Exceptions.h"
#include "rtl/SafeSave.h"
#include "output/BenchOutput.h"
#include "ui/BarChart.h"
#include "ui/CostMapView.h"
#include "ui/SaveDialog.h"

namespace {

// ShowFigures uses the position in this array as the index of the chart's series, so series and
// table rows follow this order.
constexpr TTimingMode Modes[] = {TTimingMode::Throughput, TTimingMode::Latency};
// As bench's wide table.
constexpr const char* Columns[] = {"Kernel", "Mode",    "cycles",  "net cycles", "ns",        "ticks",    "net ns",
                                   "net ticks", "min cycles", "max cycles", "MAD cycles", "placement", "slow"};

QString Fixed(double value, int digits = 2) { return QString::number(value, 'f', digits); }

}  // namespace

// The command's observer: progress, warnings, and the figures after each repetition, all
// brought to the window's thread.
class TTimingWindow::TObserver final : public TCommandObserver {
 public:
  explicit TObserver(TTimingWindow& window) : FWindow(window) {}
  // The view is copied into a QString before posting, because the text behind it need not last
  // until the window's thread gets to it.
  void StepStarted(std::string_view step) override {
    // "repetition 2/10"
    FWindow.Post([this, step = QString::fromUtf8(step.data(), static_cast<qsizetype>(step.size()))] {
      // The last word holds the count: "2/10" sets the range to 0 to 10 and the value to 1, as the
      // second repetition has only begun. A step without such a count changes just the text on the
      // bar.
      const QStringList parts = step.section(QLatin1Char(' '), -1).split(QLatin1Char('/'));
      if (parts.size() == 2) {
        FWindow.ProgressBar()->setRange(0, parts[1].toInt());
        FWindow.ProgressBar()->setValue(parts[0].toInt() - 1);
      }
      FWindow.ProgressBar()->setFormat(step);
    });
  }
  // The map's kernels done.
  void Progressed(std::size_t done, std::size_t total) override {
    FWindow.Post([this, done, total] {
      // Scales to whatever range the bar has: 3 of 12 on a maximum of 100 gives 25. A total of 0
      // is divided as 1.
      FWindow.ProgressBar()->setValue(static_cast<int>(FWindow.ProgressBar()->maximum() * done / std::max<std::size_t>(total, 1)));
      FWindow.ProgressBar()->setFormat(QStringLiteral("Map: %p%"));
    });
  }
  // Nothing to print here: the table is filled from the reports and the final record.
  void AppendLine(const std::string&) override {}
  void Warning(const std::string& text) override {
    // FWarnings is changed only in posted calls and in the window's own handlers, so it needs no
    // lock.
    FWindow.Post([this, text] {
      FWindow.FWarnings.push_back(text);
      FWindow.ShowWarnings();
    });
  }
  // A failure is shown by ShowFigures, from the text in the kernel's result.
  void KernelCrashed(TPrecision, std::string_view, const EKernelCrashed&) override {}

 private:
  TTimingWindow& FWindow;
};

// The observer is made before the widgets exist; that works because its constructor only keeps the
// reference. Everything it does with them comes later, through Post.
TTimingWindow::TTimingWindow(TMainFormPort& form, QWidget* owner)
    : TToolWindow(QStringLiteral("Per-call timing"), form, owner), FObserver(std::make_unique<TObserver>(*this)) {
  setObjectName(QStringLiteral("TimingWindow"));
  auto* layout = new QVBoxLayout(this);
  auto* choices = new QHBoxLayout;
  layout->addLayout(choices);

  auto* kernels = new QGroupBox(QStringLiteral("&Kernels"), this);
  auto* kernelLayout = new QVBoxLayout(kernels);
  KernelList = new QListWidget(kernels);
  KernelList->setObjectName(QStringLiteral("KernelList"));
  KernelList->setMaximumHeight(150);
  kernelLayout->addWidget(KernelList);
  choices->addWidget(kernels, 2);

  auto* options = new QGroupBox(QStringLiteral("Run"), this);
  auto* optionForm = new QFormLayout(options);
  RepetitionsBox = new QSpinBox(options);
  RepetitionsBox->setRange(1, 100000);
  RepetitionsBox->setValue(TBenchSettings{}.Repetitions);
  RepetitionsBox->setToolTip(QStringLiteral("repetitions, the kernels interleaved in a shuffled order"));
  optionForm->addRow(QStringLiteral("R&epetitions"), RepetitionsBox);
  CpuBox = new QSpinBox(options);
  // -1 stands for the automatic choice. As the lowest value it is displayed as the special text
  // below, and Request passes no CPU for it.
  CpuBox->setRange(-1, 4095);
  CpuBox->setValue(-1);
  CpuBox->setSpecialValueText(QStringLiteral("the fastest (auto)"));
  CpuBox->setToolTip(QStringLiteral("the CPU the timing thread is pinned to; auto: the fastest by the x87 probe, moving "
                                    "after a repetition taken in a slow state"));
  optionForm->addRow(QStringLiteral("&CPU"), CpuBox);
  ValuesEdit = new QLineEdit(options);
  ValuesEdit->setPlaceholderText(QStringLiteral("the default values"));
  ValuesEdit->setToolTip(QStringLiteral("arguments as X reads them, separated by spaces or ';' (or ',' where it is not the decimal separator)"));
  optionForm->addRow(QStringLiteral("&Values"), ValuesEdit);
  choices->addWidget(options, 3);

  auto* progressRow = new QHBoxLayout;
  auto* progress = new QProgressBar(this);
  progress->setObjectName(QStringLiteral("Progress"));
  progress->setFormat(QString());
  progress->setValue(0);
  progressRow->addWidget(progress, 1);
  RunButton = new QPushButton(QStringLiteral("Run"), this);
  // Return in the window starts a run; the other buttons in this layout give up auto-default so
  // that they do not take the key.
  RunButton->setDefault(true);
  progressRow->addWidget(RunButton);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setEnabled(false);
  cancel->setAutoDefault(false);
  progressRow->addWidget(cancel);
  layout->addLayout(progressRow);
  // Gives the base class the bar and the button, which the rest of the code reaches through
  // ProgressBar() and CancelButton().
  InstallProgress(progress, cancel);

  WarningsText = new QPlainTextEdit(this);
  WarningsText->setObjectName(QStringLiteral("Warnings"));
  WarningsText->setReadOnly(true);
  WarningsText->setMaximumHeight(WarningsText->fontMetrics().lineSpacing() * 4 + 12);
  WarningsText->setStyleSheet(QStringLiteral("color: #a04000;"));
  WarningsText->hide();
  layout->addWidget(WarningsText);

  auto* split = new QSplitter(Qt::Vertical, this);
  // The column count comes from Columns, and ShowFigures fills its cells by fixed index, so a
  // change to the one needs the same change to the other.
  FigureTable = new QTableWidget(0, static_cast<int>(std::size(Columns)), split);
  FigureTable->setObjectName(QStringLiteral("FigureTable"));
  QStringList headers;
  for (const char* column : Columns) headers << QString::fromLatin1(column);
  FigureTable->setHorizontalHeaderLabels(headers);
  FigureTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FigureTable->verticalHeader()->hide();
  FigureTable->horizontalHeader()->setStretchLastSection(true);
  split->addWidget(FigureTable);
  FChart = CreateBarChart(split);
  FChart->Widget()->setMinimumHeight(220);
  split->addWidget(FChart->Widget());
  split->setStretchFactor(1, 2);  // the chart the larger part
  Tabs = new QTabWidget(this);
  Tabs->addTab(split, QStringLiteral("Figures"));
  MapView = new TCostMapView(Tabs);
  Tabs->addTab(MapView, QStringLiteral("Map"));
  layout->addWidget(Tabs, 1);

  auto* buttons = new QHBoxLayout;
  SaveJsonButton = new QPushButton(QStringLiteral("Save &JSON…"), this);
  SaveCsvButton = new QPushButton(QStringLiteral("Save C&SV…"), this);
  SaveChartButton = new QPushButton(QStringLiteral("Save c&hart…"), this);
  AppendButton = new QPushButton(QStringLiteral("&Append to report"), this);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  // These four work on a finished run, so they start disabled, and ShowRunning enables them once
  // there is a record.
  for (QPushButton* button : {SaveJsonButton, SaveCsvButton, SaveChartButton, AppendButton}) {
    button->setEnabled(false);
    button->setAutoDefault(false);
    buttons->addWidget(button);
  }
  buttons->addStretch();
  close->setAutoDefault(false);
  buttons->addWidget(close);
  layout->addLayout(buttons);

  OnClick(RunButton, [this] { RunButtonClick(); });
  OnClick(SaveJsonButton, [this] { SaveJsonButtonClick(); });
  OnClick(SaveCsvButton, [this] { SaveCsvButtonClick(); });
  OnClick(SaveChartButton, [this] { SaveChartButtonClick(); });
  OnClick(MapView->MapButton, [this] { MapButtonClick(); });
  OnClick(AppendButton, [this] { AppendButtonClick(); });
  connect(close, &QPushButton::clicked, this, &TTimingWindow::reject);

  CheckSelectedKernels();
  resize(940, 820);
}

// The worker is stopped here, while the observer and the widgets still exist. In the base class's
// destructor it would be too late, as these members are gone by then.
TTimingWindow::~TTimingWindow() { StopWorker(); }

// The flag lives in the observer because that is the object the running command is given.
std::atomic<bool>& TTimingWindow::CancelFlag() { return FObserver->CancelRequested; }

namespace {
// Read from the catalogue at each call, so refilling the list picks up the kernels it holds at
// that moment.
std::vector<std::string> KernelLabels() {
  std::vector<std::string> labels;
  for (const auto& kernel : CatalogueBenchKernels()) labels.push_back(kernel.Label);
  return labels;
}
}  // namespace

void TTimingWindow::CheckSelectedKernels() { CheckFormSelection(KernelList, KernelLabels()); }

void TTimingWindow::RefillKernels() { FillKernelList(KernelList, KernelLabels()); }

// Turns the window's choices into a request, or throws when no kernel is checked. A blank value
// field leaves the default values in place.
TBenchRequest TTimingWindow::Request() const {
  const std::vector<std::string> labels = CheckedLabels(KernelList);
  if (labels.empty()) throw Exception("Choose at least one kernel");
  TBenchRequest request;
  request.Kernels = SelectBenchKernels(labels);
  request.Settings.Repetitions = RepetitionsBox->value();
  // The values as floorbench-cli bench --values reads them.
  if (!ValuesEdit->text().trimmed().isEmpty())
    request.Settings.Values = ReadBenchValues("Values", ValuesEdit->text().toStdString(), request.Kernels);
  // Left unset for the automatic choice, so that the command picks the CPU.
  if (CpuBox->value() >= 0) request.Cpu = CpuBox->value();
  return request;
}

void TTimingWindow::ShowRunning(bool running) {
  RunButton->setEnabled(!running);
  CancelButton()->setEnabled(running);
  KernelList->setEnabled(!running);
  MapView->MapButton->setEnabled(!running);
  // A cancelled run leaves a record too, but its figures are not offered for saving. During a map
  // an earlier record may still be there, hence the test for running.
  const bool figures = !running && FRecord && !FRecord->Cancelled;
  for (QPushButton* button : {SaveJsonButton, SaveCsvButton, SaveChartButton, AppendButton}) button->setEnabled(figures);
}

void TTimingWindow::RunButtonClick() {
  if (Running()) return;
  // Comes before anything is cleared: if the choices are not valid, the exception leaves the last
  // run's figures on display and ready to save.
  TBenchRequest request = Request();
  FRecord.reset();
  FWarnings.clear();
  ShowWarnings();
  FigureTable->setRowCount(0);
  FChart->Show({});
  ProgressBar()->setValue(0);
  // The figures so far after each repetition, for the table and the chart.
  request.Settings.Repetition = [this](const TBenchReport& soFar) {
    // The report is copied into the posted call, so the worker can go on with its own while the
    // window draws this state.
    Post([this, soFar] { ShowFigures(soFar); });
  };
  // Shared by the two functions below: the worker fills it, and the closing one takes the result,
  // after this handler has long returned.
  auto record = std::make_shared<TBenchRecord>();
  Start([this, request, record] { *record = RunBenchCommand(request, *FObserver); },
        [this, record](std::exception_ptr raised) {
          // Rethrown before FRecord is set, so a failed run leaves no record behind.
          if (raised) std::rethrow_exception(raised);
          FRecord = std::move(*record);
          // The callback refers to this window and has no use once the run is over, so the record
          // is kept without it.
          FRecord->Report.Settings.Repetition = nullptr;
          // The table and the chart keep the figures of the repetitions finished before the
          // cancel.
          if (FRecord->Cancelled) {
            ProgressBar()->setFormat(QStringLiteral("Cancelled"));
            return;
          }
          ProgressBar()->setValue(ProgressBar()->maximum());
          ProgressBar()->setFormat(QStringLiteral("Done"));
          ShowFigures(FRecord->Report);
          // Has to come after FRecord is set, because ShowRunning decides from it whether the save
          // buttons are enabled.
          ShowRunning(false);
        });
}

void TTimingWindow::MapButtonClick() {
  if (Running()) return;
  // The map takes only the kernels and the CPU from the request. FRecord is left alone, so the
  // figures of an earlier run can still be saved afterwards.
  const TBenchRequest bench = Request();
  // On the quiet core (or the CPU chosen) for the whole map; the thread's mask comes back after.
  TCostMapRequest request;
  request.Kernels = bench.Kernels;
  request.Cpu = bench.Cpu;
  request.MustPin = false;
  ProgressBar()->setValue(0);
  auto map = std::make_shared<TCostMap>();
  Start([this, request, map] { *map = RunCostMapCommand(request, *FObserver).Map; },
      [this, map](std::exception_ptr raised) {
        if (raised) std::rethrow_exception(raised);
        // The view is handed a bare pointer, so the window holds on to the map for as long as it
        // is shown.
        FMap = map;
        MapView->Show(FMap.get());
        Tabs->setCurrentWidget(MapView);
        ProgressBar()->setValue(ProgressBar()->maximum());
        ProgressBar()->setFormat(QStringLiteral("Done"));
        ShowRunning(false);
      });
}

// Rebuilds the whole text from FWarnings; with none left, the box is hidden and takes no room.
void TTimingWindow::ShowWarnings() {
  QStringList lines;
  for (const std::string& warning : FWarnings) lines << QStringLiteral("warning: ") + QString::fromStdString(warning);
  WarningsText->setPlainText(lines.join(QLatin1Char('\n')));
  WarningsText->setVisible(!lines.isEmpty());
}

namespace {

// Each repetition in ns beside its bar, with its slow state and whether it was the first on another CPU.
void AddRepetitionDots(const TBenchReport& report, const TBenchFigure& f, TBarChartSeries& series) {
  std::vector<double> values;
  std::vector<char> moved;
  for (std::size_t i = 0; i < f.Ticks.size(); ++i) {
    values.push_back(report.TicksToNs(f.Ticks[i]));
    // Compares each repetition's CPU with the one before: CPUs 2, 2, 5, 5 mark only the third. The
    // first never counts as a move, nor does a repetition without a recorded CPU.
    moved.push_back(i > 0 && i < f.Cpus.size() && f.Cpus[i] != f.Cpus[i - 1]);
  }
  series.Repetitions.push_back(values);
  series.Slow.push_back(f.Slow);
  series.Moved.push_back(moved);
}

}  // namespace

// One row per kernel and mode, as bench's table; the chart of the medians in ns.
void TTimingWindow::ShowFigures(const TBenchReport& report) {
  // Called after each repetition and once more at the end, each time with a whole report, so the
  // table is built anew instead of updated.
  FigureTable->setRowCount(0);
  TBarChartData chart;
  chart.Title = QStringLiteral("Median ns per call (whiskers: min to max; dots: repetitions, red slow, ringed after a CPU move)");
  chart.AxisTitle = QStringLiteral("ns per call");
  for (TTimingMode mode : Modes)
    chart.Series.push_back({QString::fromLatin1(TimingModeName(mode)),
                            QColor(QString::fromLatin1(mode == TTimingMode::Throughput ? ThroughputColour : LatencyColour)),
                            {}, {}, {}, {}, {}, {}});
  for (const TBenchResult& r : report.Results) {
    chart.Categories << QString::fromStdString(r.Kernel.Label);
    // Each kernel takes two neighbouring rows, one per mode: the third kernel has rows 4 and 5,
    // counted from 0.
    for (std::size_t m = 0; m < std::size(Modes); ++m) {
      const TTimingMode mode = Modes[m];
      const int row = FigureTable->rowCount();
      FigureTable->insertRow(row);
      // All cells start empty, so those not set below stay blank.
      QStringList cells(static_cast<int>(std::size(Columns)));
      cells[0] = QString::fromStdString(r.Kernel.Label);
      cells[1] = QString::fromLatin1(TimingModeName(mode));
      TBarChartSeries& series = chart.Series[m];
      // Either the kernel failed or it has no measurements in this mode yet, as can happen in a
      // report taken during the run. Only a failure puts text in the row.
      if (!r.Failure.empty() || r.Figure(mode).Ticks.empty()) {
        cells[2] = QString::fromStdString(r.Failure.empty() ? "" : "failed: " + r.Failure);
        // Each series needs one entry per category to stay aligned with the kernel names, so a
        // missing figure goes in as NAN and its repetitions as empty lists.
        series.Median.push_back(NAN);
        series.Min.push_back(NAN);
        series.Max.push_back(NAN);
        series.Repetitions.emplace_back();
        series.Slow.emplace_back();
        series.Moved.emplace_back();
      } else {
        const TBenchFigure& f = r.Figure(mode);
        const TSummary& t = f.TicksSummary;
        const TSummary& c = f.CyclesSummary;
        cells[2] = Fixed(c.Median);
        cells[3] = Fixed(f.NetCyclesSummary.Median);
        cells[4] = Fixed(report.TicksToNs(t.Median));
        cells[5] = Fixed(t.Median);
        cells[6] = Fixed(report.TicksToNs(f.NetTicksSummary.Median));
        cells[7] = Fixed(f.NetTicksSummary.Median);
        cells[8] = Fixed(c.Min);
        cells[9] = Fixed(c.Max);
        cells[10] = Fixed(c.Mad, 3);
        // The spread is a fraction: 0.034 is shown as "3.4 %".
        cells[11] = Fixed(100 * f.PlacementSpread, 1) + QStringLiteral(" %") +
                    (f.PlacementDependent ? QStringLiteral(" DEPENDS") : QString());
        cells[12] = QStringLiteral("%1 of %2").arg(f.SlowCount()).arg(f.Slow.size());
        series.Median.push_back(report.TicksToNs(t.Median));
        series.Min.push_back(report.TicksToNs(t.Min));
        series.Max.push_back(report.TicksToNs(t.Max));
        AddRepetitionDots(report, f, series);
      }
      for (int column = 0; column < cells.size(); ++column) {
        auto* item = new QTableWidgetItem(cells[column]);
        // Kernel and mode stay on the left; the figures are aligned right so that their decimals
        // line up.
        if (column >= 2) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The table takes ownership of the item.
        FigureTable->setItem(row, column, item);
      }
    }
  }
  FigureTable->resizeColumnsToContents();
  FChart->Show(chart);
}

std::string TTimingWindow::JsonDocument() const {
  if (!FRecord) return {};
  // The CPU is the one in the record, not the one in the box, which may have been changed since
  // the run.
  TBenchContext context = CurrentBenchContext("floorbench per-call timing", FRecord->Cpu);
  context.Warnings = FRecord->Warnings;
  const TMachine machine = DescribeMachine();
  context.CpuModel = machine.CpuModel;
  context.ProgramVersion = machine.ProgramVersion;
  return BenchJson(FRecord->Report, context).dump(2) + "\n";
}

// The bytes are complete before the dialog opens. Nothing is written when the user cancels, and
// the file gets the name exactly as chosen.
void TTimingWindow::Save(const QString& filter, const QString& name, const std::string& bytes) {
  TSaveDialog dialog(this);
  dialog.Options = ofOverwritePrompt | ofEnableSizing;
  dialog.Filter = filter;
  dialog.FileName = name;
  if (dialog.Execute()) RTLSaveFile(dialog.FileName.toStdString(), bytes);
}

void TTimingWindow::SaveJsonButtonClick() {
  if (FRecord) Save(QStringLiteral("JSON files (*.json)|*.json"), QStringLiteral("bench.json"), JsonDocument());
}

void TTimingWindow::SaveCsvButtonClick() {
  if (FRecord) Save(QStringLiteral("CSV files (*.csv)|*.csv"), QStringLiteral("bench.csv"), BenchCsv(FRecord->Report));
}

void TTimingWindow::SaveChartButtonClick() {
  if (FRecord) Save(QStringLiteral("SVG images (*.svg)|*.svg"), QStringLiteral("bench.svg"), BenchSvg(FRecord->Report));
}

// The table's lines as bench --wide prints them (the window's columns), each a line of the report.
void TTimingWindow::AppendButtonClick() {
  if (!FRecord) return;
  // Dropping the empty parts removes the one after the final line break, which would otherwise add
  // a blank line to the report.
  const QStringList lines = QString::fromStdString(FormatBenchTable(FRecord->Report, true)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  for (const QString& line : lines) Form().AppendLine(line.toStdString());
}
