// SPDX-License-Identifier: MIT
// The program's window: the main form under a menu bar that sits outside the form's client area,
// so every component keeps its place. The menus reach the form's own commands, loading kernel
// files, the tool windows (made on first use) and help.
#pragma once

#include <QPointer>
#include <QStringList>
#include <memory>

#include "ui/Form.h"
#include "ui/MainFormPort.h"
#include "command/TraceCommand.h"

class QAction;
class QMimeData;
class QLabel;
class QMenuBar;
class TKernelLibraries;
class TSourceWindow;
class TTimingWindow;
class TTraceWindow;
class TVerifyWindow;

class TMainWindow : public TForm {
 public:
  // Takes the form into the window; `libraries` holds the files loaded so far (by --load).
  TMainWindow(std::unique_ptr<TMainFormPort> form, TKernelLibraries& libraries);
  ~TMainWindow() override;

  TMainFormPort& Form() const { return *FForm; }
  QMenuBar* MenuBar() const { return FMenuBar; }
  // A long command's state ("Running Validate All…"), at the right of the menu bar; empty between.
  QLabel* CommandStatus() const { return FStatus; }
  // The menu command of that text ("&Load kernels…"), or nullptr.
  QAction* Command(const QString& text) const;

  // File › Load kernels: the dialog, then LoadKernelFiles on what was chosen.
  void LoadKernelsClick();
  // Loads every file or none: the first refusal raises the loader's message and adds nothing.
  // The function groups grow by the new kernels and the window fits the screen again.
  void LoadKernelFiles(const QStringList& files);
  // Loads FILE again in place of the kernels an earlier load of it added (the editor's Check),
  // the other files as they are now; all or nothing, as LoadKernelFiles.
  void ReloadKernelFile(const QString& file);
  // File › New kernel… (a precision, then its template) and File › Open kernel source…: the
  // window "Kernel source", made the first time.
  void NewKernelClick();
  void OpenKernelSourceClick();
  TSourceWindow& ShowSourceWindow();
  TSourceWindow* SourceWindow() const { return FSource; }
  // Tools › Verify… and Tools › Per-call timing…: the tool window, made the first time, with
  // the kernels selected in the form checked.
  TVerifyWindow& ShowVerifyWindow();
  TTimingWindow& ShowTimingWindow();
  // Tools › Trace…: the window, made the first time, with the form's Extended kernel, X and
  // settings chosen.
  TTraceWindow& ShowTraceWindow();
  // The Trace window showing LABEL on VALUE under SETTING, traced at once (a failing cell's Trace…).
  TTraceWindow& OpenTraceWindow(const std::string& label, long double value, verify::TSetting setting);
  TTraceWindow* TraceWindow() const { return FTrace; }
  TVerifyWindow* VerifyWindow() const { return FVerify; }
  TTimingWindow* TimingWindow() const { return FTiming; }
  // Help › Kernel contract: the contract of include/floorbench/Kernel.h as text.
  static QString KernelContractText();

  // Keeps the window on its screen: the form may be at most as tall as the screen leaves room for.
  void FitToScreen();

  // The local files among dragged data (URLs of files, not folders); empty for anything else.
  static QStringList DroppedFiles(const QMimeData* data);

 protected:
  // Kernel files dropped anywhere on the window, the form's edits and report pane included, load
  // as File › Load kernels loads them; other drags go on as before.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TMainFormPort* FForm;  // its widget a child of this window
  TKernelLibraries& FLibraries;
  QMenuBar* FMenuBar;
  QLabel* FStatus = nullptr;
  TVerifyWindow* FVerify = nullptr;  // children of this window, made on first use
  TTimingWindow* FTiming = nullptr;
  TSourceWindow* FSource = nullptr;
  TTraceWindow* FTrace = nullptr;

  void BuildMenus();
  void AdoptLibraries(TKernelLibraries candidate);
  void ShowKernelContract();
  void ShowAbout();
};
