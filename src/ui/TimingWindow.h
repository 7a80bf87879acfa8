// SPDX-License-Identifier: MIT
// Tools › Per-call timing…: the bench command of the core on chosen kernels, on a worker thread
// pinned to one CPU. The table holds the figures bench gives; the bar chart shows each kernel's
// medians with min-max whiskers, filled in as the repetitions come; the run's warnings stand
// above the table.
#pragma once

#include <memory>
#include <optional>

#include "command/BenchCommand.h"
#include "ui/ToolWindow.h"

class QPlainTextEdit;
class QLineEdit;
class QListWidget;
class QSpinBox;
class QTableWidget;
class TBarChart;
class QTabWidget;
class TCostMapView;
struct TCostMap;

class TTimingWindow : public TToolWindow {
 public:
  TTimingWindow(TMainFormPort& form, QWidget* owner);
  ~TTimingWindow() override;

  QListWidget* KernelList = nullptr;  // the catalogue and the reference floors, checkable
  QSpinBox* RepetitionsBox = nullptr;
  QSpinBox* CpuBox = nullptr;         // -1: the CPU the run starts on
  QLineEdit* ValuesEdit = nullptr;    // empty: the default values
  QPushButton* RunButton = nullptr;   // the default button
  QPlainTextEdit* WarningsText = nullptr;  // the run's warnings, one a line; hidden when none
  QTableWidget* FigureTable = nullptr;
  QPushButton* SaveJsonButton = nullptr;
  QPushButton* SaveCsvButton = nullptr;
  QPushButton* SaveChartButton = nullptr;
  QPushButton* AppendButton = nullptr;
  QTabWidget* Tabs = nullptr;         // the figures and chart, and the "Map"
  TCostMapView* MapView = nullptr;
  TBarChart* Chart() const { return FChart.get(); }

  // Checks the three kernels selected in the form, and only them.
  void CheckSelectedKernels();
  // The request the controls describe; raises Exception for values that are not numbers.
  TBenchRequest Request() const;
  const std::optional<TBenchRecord>& Record() const { return FRecord; }

  void RunButtonClick();
  void SaveJsonButtonClick();
  void SaveCsvButtonClick();
  void SaveChartButtonClick();
  void AppendButtonClick();
  // The cost map of the checked kernels on the chosen CPU (bench --map).
  void MapButtonClick();

  // What the Save buttons write, for the last run: the documents of floorbench-cli bench.
  std::string JsonDocument() const;

 protected:
  std::atomic<bool>& CancelFlag() override;
  void ShowRunning(bool running) override;
  void RefillKernels() override;

 private:
  class TObserver;
  std::unique_ptr<TObserver> FObserver;
  std::unique_ptr<TBarChart> FChart;
  std::optional<TBenchRecord> FRecord;
  std::vector<std::string> FWarnings;
  std::shared_ptr<TCostMap> FMap;  // the last map shown

  void ShowFigures(const TBenchReport& report);
  void ShowWarnings();
  void Save(const QString& filter, const QString& name, const std::string& bytes);
};
