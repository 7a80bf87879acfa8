// SPDX-License-Identifier: MIT
// Tools › Verify…: the verify command of the core on chosen kernels, settings and values, on
// worker threads. Each kernel's verdict goes into the table and its line into the report pane,
// as floorbench-cli verify prints it.
#pragma once

#include <QStringList>
#include <mutex>
#include <optional>

#include "command/VerifyCommand.h"
#include "ui/ToolWindow.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QTableWidget;
class TVerifyGridView;

class TVerifyWindow : public TToolWindow {
 public:
  TVerifyWindow(TMainFormPort& form, QWidget* owner);
  ~TVerifyWindow() override;

  QListWidget* KernelList = nullptr;           // every catalogue kernel, checkable
  QCheckBox* PrecisionBoxes[3] = {};           // "Single", "Double", "Extended"
  QCheckBox* RoundingBoxes[4] = {};            // "rmNearest", "rmDown", "rmUp", "rmTruncate"
  QLineEdit* SamplesEdit = nullptr;
  QLineEdit* SeedEdit = nullptr;
  QCheckBox* RangeBox = nullptr;
  QLineEdit* RangeLowEdit = nullptr;
  QLineEdit* RangeHighEdit = nullptr;
  QPushButton* VerifyButton = nullptr;         // the default button
  QPushButton* SaveJsonButton = nullptr;
  QTableWidget* ResultTable = nullptr;
  TVerifyGridView* GridView = nullptr;         // every setting at a glance

  // Checks the three kernels selected in the form, and only them.
  void CheckSelectedKernels();
  // The request the controls describe; raises Exception for a number that is not one.
  TVerifyRequest Request() const;
  // The last finished run, if any.
  const std::optional<TVerifyRecord>& Record() const { return FRecord; }
  // The document floorbench-cli verify --json writes for the last run.
  std::string JsonDocument() const;

  void VerifyButtonClick();
  void SaveJsonButtonClick();
  void ExportGridClick(bool html);

 protected:
  std::atomic<bool>& CancelFlag() override;
  void ShowRunning(bool running) override;
  void RefillKernels() override;

 private:
  class TObserver;
  std::unique_ptr<TObserver> FObserver;
  std::optional<TVerifyRecord> FRecord;

  void AddResultRow(const TVerifiedKernel& kernel);
  void FitResultTable();
};
