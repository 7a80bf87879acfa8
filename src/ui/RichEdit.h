// The report pane: a plain-text edit whose lines are report lines.
#pragma once

#include <QString>
#include <QTextEdit>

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
  // One job on the default printer. EPrinter when there is none or it cannot be opened.
  void Print(const QString& title) const;
};
