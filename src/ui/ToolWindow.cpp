// SPDX-License-Identifier: MIT
#include "ui/ToolWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>

#include "ui/MainFormPort.h"
#include "ui/Application.h"

// Runs a tool window's command on one worker thread and brings its outcome back to the window's
// own thread. Start launches the worker; when the work ends, a call queued through Post joins the
// thread, restores the controls and hands over any exception. Running() tests whether FWorker is
// joinable, so it stays true until that queued call has run, not just until the work is done. The
// list helpers keep a kernel checklist in step with the catalogue, and a refill is put off while a
// command runs.
TToolWindow::TToolWindow(const QString& title, TMainFormPort& form, QWidget* owner)
    : QDialog(owner), FForm(form), FProgress(nullptr), FCancel(nullptr) {
  setWindowTitle(title);
  setModal(false);
  setSizeGripEnabled(true);
}

TToolWindow::~TToolWindow() {
  if (FWorker.joinable()) FWorker.join();  // StopWorker ran first, in the derived window
}

// CancelFlag is pure virtual here and its flag belongs to the derived window, so ~TToolWindow
// would be too late to ask for it.
void TToolWindow::StopWorker() {
  if (!FWorker.joinable()) return;
  CancelFlag() = true;
  FWorker.join();
}

void TToolWindow::InstallProgress(QProgressBar* progress, QPushButton* cancel) {
  FProgress = progress;
  FCancel = cancel;
  connect(cancel, &QPushButton::clicked, this, [this] { CancelFlag() = true; });
}

void TToolWindow::OnClick(QPushButton* button, std::function<void()> handler) {
  connect(button, &QPushButton::clicked, this, [handler = std::move(handler)] { TApplication::Dispatch(handler); });
}

// The count rises before the call is queued, so WaitUntilDone cannot see zero while one is
// waiting. Qt discards the queued calls of a destroyed window, so f does not run on a dead one.
void TToolWindow::Post(std::function<void()> f) {
  ++FPending;
  QMetaObject::invokeMethod(
      this,
      [this, f = std::move(f)] {
        --FPending;
        TApplication::Dispatch(f);
      },
      Qt::QueuedConnection);
}

void TToolWindow::Start(std::function<void()> work, std::function<void(std::exception_ptr)> finished) {
  if (Running()) return;
  CancelFlag() = false;
  ShowRunning(true);
  FWorker = std::thread([this, work = std::move(work), finished = std::move(finished)] {
    // An exception leaving a thread's function would terminate the program, so it travels to
    // finished as a pointer.
    std::exception_ptr raised;
    try {
      work();
    } catch (...) {
      raised = std::current_exception();
    }
    Post([this, finished, raised] {
      // The join makes Running() false, so the steps below see an idle window and finished may
      // call Start again.
      if (FWorker.joinable()) FWorker.join();
      ShowRunning(false);
      if (FCatalogueStale) {
        FCatalogueStale = false;
        RefillKernels();
      }
      finished(raised);
    });
  });
}

void TToolWindow::WaitUntilDone() {
  while (Running() || FPending > 0) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void TToolWindow::reject() {
  if (Running()) CancelFlag() = true;
  QDialog::reject();
}

void TToolWindow::CatalogueChanged() {
  if (Running()) FCatalogueStale = true;
  else RefillKernels();
}

void TToolWindow::FillKernelList(QListWidget* list, const std::vector<std::string>& labels) {
  QStringList now;
  for (const std::string& label : labels) now << QString::fromStdString(label);
  QStringList before;
  QSet<QString> checked;
  for (int row = 0; row < list->count(); ++row) {
    before << list->item(row)->text();
    if (list->item(row)->checkState() == Qt::Checked) checked.insert(list->item(row)->text());
  }
  // An unchanged catalogue leaves the items alone. Otherwise checks follow the label text: with A
  // and B checked, new labels B and C give B checked and C unchecked.
  if (before == now) return;
  list->clear();
  for (const QString& label : now) {
    auto* item = new QListWidgetItem(label, list);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(checked.contains(label) ? Qt::Checked : Qt::Unchecked);
    item->setToolTip(label);
  }
}

void TToolWindow::CheckFormSelection(QListWidget* list, const std::vector<std::string>& labels) const {
  FillKernelList(list, labels);
  QStringList selected;
  for (TPrecision precision : AllPrecisions) selected << QString::fromStdString(Form().SelectedLabel(precision));
  for (int row = 0; row < list->count(); ++row) {
    QListWidgetItem* item = list->item(row);
    item->setCheckState(selected.contains(item->text()) ? Qt::Checked : Qt::Unchecked);
  }
}

std::vector<std::string> TToolWindow::CheckedLabels(const QListWidget* list) {
  std::vector<std::string> labels;
  for (int row = 0; row < list->count(); ++row)
    if (list->item(row)->checkState() == Qt::Checked) labels.push_back(list->item(row)->text().toStdString());
  return labels;
}
