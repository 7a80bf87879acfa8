// SPDX-License-Identifier: MIT
// The report pane: a plain-text edit whose lines are report lines.
#pragma once

#include <QList>
#include <QString>
#include <QTextEdit>
#include <QTextOption>

class QTextCursor;

class TRichEdit : public QTextEdit {
  Q_OBJECT

 public:
  explicit TRichEdit(QWidget* parent = nullptr);

  // Empties the pane, typed text included.
  void Clear();
  // Adds one line as the new last line (see the append rule in the implementation).
  // Raises EOutOfResources "RichEdit line insertion error" when the control refuses it.
  void AppendLine(const QString& line);
  // The pane's whole text, lines ended by CR LF as the file holds them.
  QString Text() const;

  // Tab stops in points, for the paragraph at the caret.
  void SetTabCount(int count);
  void SetTab(int index, double points);

  // The pane's text as single bytes (Latin-1, '?' for what it cannot hold).
  // EFCreateError "Cannot create file <name>" / EOutOfResources "Failed to Save Stream".
  void SaveToFile(const QString& fileName) const;
  // One job on the default printer. EPrinter when there is none or it cannot be opened, and
  // "Printer selected is not valid" when the print server does not answer within PrintServerWaitMs.
  // Exception "the report cannot be printed: ..." when the printing module cannot be loaded.
  void Print(const QString& title) const;

  // The number of tab stops of the paragraph at the caret.
  int TabCount() const;

  // The text control's limit, in characters (a line break counts one). Far above what many
  // runs of every command produce; tests lower it to reach the refusal.
  static constexpr int DefaultMaxLength = 8 * 1024 * 1024;
  int MaxLength = DefaultMaxLength;

  // How long printing waits for the print server to answer before it gives up.
  static constexpr int PrintServerWaitMs = 3000;

 private:
  int TextLength() const;
  // Inserts over the cursor's selection, or nothing when the text would pass MaxLength.
  bool ReplaceSelection(QTextCursor& cursor, const QString& text);
  QList<QTextOption::Tab> CaretTabs() const;
  void WriteCaretTabs(const QList<QTextOption::Tab>& tabs);
};
