// SPDX-License-Identifier: MIT
// Tools › Trace…: one call of one kernel, instruction by instruction (command/TraceCommand.h), on
// the window's worker. The steps fill a table whose changed cells are highlighted; below it the
// same trace as text, in the report pane's format; the verdict line also goes to the report.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "command/TraceCommand.h"
#include "ui/ToolWindow.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QTableWidget;

class TTraceWindow : public TToolWindow {
 public:
  TTraceWindow(TMainFormPort& form, QWidget* owner);
  ~TTraceWindow() override;

  QComboBox* KernelCombo = nullptr;     // every catalogue kernel
  QLineEdit* ValueEdit = nullptr;       // as X is typed
  QComboBox* PrecisionCombo = nullptr;  // "Single", "Double", "Extended"
  QComboBox* RoundingCombo = nullptr;   // "rmNearest", "rmDown", "rmUp", "rmTruncate"
  QLineEdit* MaxStepsEdit = nullptr;
  QPushButton* TraceButton = nullptr;   // the default button
  QTableWidget* StepTable = nullptr;
  QPlainTextEdit* TraceText = nullptr;

  // The kernels of the catalogue again, the form's Extended kernel, X and settings chosen.
  void CheckSelectedKernels();
  // Chooses the kernel, the value and the setting, and traces at once. An exact value (verify's
  // failing value) is traced as it is; the edit shows it in decimal.
  void TraceValue(const std::string& label, long double value, verify::TSetting setting);
  // The request the controls describe; raises Exception for a bad step limit.
  TTraceRequest Request() const;
  const std::optional<TTraceRecord>& Record() const { return FRecord; }
  // The cells highlighted as changed by the last trace, row by row (tests).
  bool Highlighted(int row, int column) const;

  void TraceButtonClick();

  // The columns of the step table.
  enum TColumn { NumberColumn, OffsetColumn, BytesColumn, InstructionColumn, StColumn, ControlColumn = StColumn + 8,
                 StatusColumn, RegistersColumn, MemoryColumn, ColumnCount };

 protected:
  std::atomic<bool>& CancelFlag() override;
  void ShowRunning(bool running) override;
  void RefillKernels() override;

 private:
  class TObserver;
  std::unique_ptr<TObserver> FObserver;
  std::optional<TTraceRecord> FRecord;
  std::optional<long double> FExactValue;  // until the value is edited

  void Run(TTraceRequest request);
  void Show(const TTraceRecord& record);
};

// The Trace window of the program's window `owner` (made on first use), showing a trace of the
// kernel LABEL on VALUE under SETTING, started at once: what a failing cell's "Trace…" calls.
TTraceWindow& OpenTraceWindow(TMainFormPort& form, QWidget* owner, const std::string& label, long double value,
                              verify::TSetting setting);
