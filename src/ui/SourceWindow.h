// SPDX-License-Identifier: MIT
// The window "Kernel source": a kernel's source in a plain-text editor (monospace, GNU as and x87
// highlighted, line numbers), saved where the user says, and Check (Ctrl+Return): save, build,
// load into the form's groups and run the check command, whose table shows below the text. A
// build's errors are marked at their lines.
#pragma once

#include <QDialog>
#include <QPlainTextEdit>
#include <QString>
#include <functional>
#include <vector>

#include "command/CheckCommand.h"
#include "kernels/Kernels.h"

class QLabel;
class QPushButton;
class TMainWindow;

// The editor: line numbers in a margin of its own, and lines that can be marked.
class TSourceEditor : public QPlainTextEdit {
 public:
  explicit TSourceEditor(QWidget* parent);
  int LineNumberWidth() const;
  void PaintLineNumbers(QPaintEvent* event);
  // Marks these lines (from 1) as a build's errors; an empty list clears the marks.
  void MarkLines(const std::vector<int>& lines);
  const std::vector<int>& MarkedLines() const { return FMarked; }
  // Ctrl+Return in the editor (where the text would take it as a line break).
  std::function<void()> CheckKeys;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* FNumbers;
  std::vector<int> FMarked;
};

class TSourceWindow : public QDialog {
 public:
  explicit TSourceWindow(TMainWindow& main);

  // A new kernel from the template of its precision, not yet saved anywhere.
  void NewKernel(TPrecision precision);
  // The text of the file; raises Exception when it cannot be read.
  void OpenSource(const QString& file);
  // Save writes to the file the text came from or was last saved to (Save As when none) and
  // says whether the text is now saved; SaveTo writes to FILE and makes it the window's file.
  bool Save();
  bool SaveAs();
  void SaveTo(const QString& file);
  // Save, build, load into the form's groups and check; false when it stopped before the check
  // (not saved, or a build error, which is shown at its lines).
  bool Check();

  TSourceEditor* Editor() const { return FEditor; }
  QPlainTextEdit* Output() const { return FOutput; }
  QPushButton* CheckButton() const { return FCheck; }
  const QString& File() const { return FFile; }
  // The last check's record (empty before the first).
  const TCheckRecord& LastCheck() const { return FLast; }
  // The template of a precision, as examples/ holds it.
  static QString TemplateText(TPrecision precision);

 private:
  TMainWindow& FMain;
  TSourceEditor* FEditor;
  QPlainTextEdit* FOutput;
  QPushButton* FCheck;
  QString FFile;
  TCheckRecord FLast;

  void ShowTitle();
};
