// SPDX-License-Identifier: MIT
// The file-save dialog component: a filter and a proposed name in, the chosen name out.
// It has no window until Execute shows one.
#pragma once

#include <QFlags>
#include <QObject>
#include <QString>
#include <QStringList>

class QWidget;

enum TOpenOption : unsigned {
  ofOverwritePrompt = 1u << 0,  // ask before an existing file is replaced
  ofEnableSizing = 1u << 1,     // the user can resize the dialog
};
Q_DECLARE_FLAGS(TOpenOptions, TOpenOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TOpenOptions)

class TSaveDialog : public QObject {
 public:
  // The dialog is modal to the owner's window.
  explicit TSaveDialog(QWidget* owner = nullptr);

  // Pairs of description and patterns, all separated by '|'; patterns within a pair by ';'.
  // Patterns match regardless of case.
  QString Filter;
  // Proposed on showing; after a successful Execute, the chosen file's full name, exactly as
  // chosen (no extension is added).
  QString FileName;
  TOpenOptions Options;

  // Shows the dialog, modal. True when the user chose a file, false on cancel.
  bool Execute();

  // The folder of the file last chosen in a file dialog of the program (this one or Load
  // kernels), where every file dialog opens next; empty before the first. Kept while the
  // program runs, never stored.
  static QString LastFolder();
  static void RememberFolderOf(const QString& file);
  static void ForgetFolder();

  // Filter in Qt's form: "description (patterns)" per entry.
  static QStringList NameFilters(const QString& filter);

 private:
  QWidget* FOwner;
};
