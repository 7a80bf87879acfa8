// SPDX-License-Identifier: MIT
// A tool window beside the main form (Verify, Per-call timing): modeless, its command run on a
// worker thread so that the form stays responsive. The worker never touches a widget, the
// kernel slots or the form's control word: what it has to tell comes to this window's thread as
// a posted call. Closing or destroying the window cancels the command and waits for the worker.
#pragma once

#include <QDialog>
#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class QListWidget;
class QProgressBar;
class QPushButton;
class TMainFormPort;

class TToolWindow : public QDialog {
 public:
  TToolWindow(const QString& title, TMainFormPort& form, QWidget* owner);
  ~TToolWindow() override;

  bool Running() const { return FWorker.joinable(); }
  // Until the running command has ended and its results are shown (tests, and the destructor).
  void WaitUntilDone();

  // Kernels were loaded (or a file again): the checklist takes the catalogue as it is now, the
  // checks of the kernels still there kept; while a command runs, when it has ended.
  void CatalogueChanged();

  QProgressBar* ProgressBar() const { return FProgress; }
  QPushButton* CancelButton() const { return FCancel; }

 protected:
  TMainFormPort& Form() const { return FForm; }
  // Runs work on the worker; afterwards `finished` runs here, with what work raised (if anything).
  void Start(std::function<void()> work, std::function<void(std::exception_ptr)> finished);
  // From the worker: f runs on this window's thread, in order.
  void Post(std::function<void()> f);
  // The flag that stops the running command (the command's observer's).
  virtual std::atomic<bool>& CancelFlag() = 0;
  // Enables what may be used while a command runs, and the rest when it does not.
  virtual void ShowRunning(bool running) = 0;
  // The checklist anew from the catalogue (FillKernelList).
  virtual void RefillKernels() = 0;

  void reject() override;  // Escape and the close box: cancel first
  // Cancels the running command and waits for its worker; each window's destructor calls it
  // while the window's observer still exists.
  void StopWorker();

 private:
  TMainFormPort& FForm;
  std::thread FWorker;
  QProgressBar* FProgress;
  QPushButton* FCancel;
  std::atomic<int> FPending{0};  // posted calls not yet run
  bool FCatalogueStale = false;   // the catalogue changed while a command ran

 protected:
  void InstallProgress(QProgressBar* progress, QPushButton* cancel);
  // A click on BUTTON runs HANDLER as the form's events run (an exception shows its dialog).
  void OnClick(QPushButton* button, std::function<void()> handler);
  // The kernel checklist: LABELS as checkable items (FillKernelList), the form's selected kernels
  // checked and no other.
  void CheckFormSelection(QListWidget* list, const std::vector<std::string>& labels) const;
  // LABELS as checkable items, made anew only when they differ from the list's; a label that
  // was there keeps its check, a new one is unchecked.
  static void FillKernelList(QListWidget* list, const std::vector<std::string>& labels);
  static std::vector<std::string> CheckedLabels(const QListWidget* list);
};
