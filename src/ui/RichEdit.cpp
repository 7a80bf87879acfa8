// SPDX-License-Identifier: MIT
#include "ui/RichEdit.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <string>

#include "rtl/Exceptions.h"
#include "rtl/ReportText.h"
#include "rtl/SafeSave.h"
#include "ui/Colors.h"
#include "ui/Modules.h"
#include "ui/ReportPrinter.h"

namespace {
constexpr QChar kParagraphBreak = QChar::ParagraphSeparator;
constexpr QChar kLineBreak = QChar::LineSeparator;  // Shift+Enter inside a paragraph
constexpr double kTwipsPerPoint = 20.0;
constexpr double kTwipsPerInch = 1440.0;

// Qt stores a typed CR LF, CR or LF as one paragraph break: the length the document will hold.
qsizetype StoredLength(const QString& text) { return text.size() - text.count(QLatin1String("\r\n")); }

// Qt lays out a document without a paint device of its own, such as the pane's, at the primary
// screen's resolution; tab positions are pixels at that resolution.
double LayoutDpi() { return qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchX()); }

std::string SingleByteText(const QString& text) {
  const std::u32string codes = text.toStdU32String();
  return ::SingleByteText(codes);
}

}  // namespace

TRichEdit::TRichEdit(QWidget* parent) : QTextEdit(parent) {
  setAcceptRichText(false);
  setTabChangesFocus(true);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  SetFieldColours(this, clMoneyGreen);
}

void TRichEdit::Clear() {
  // Removing the text rather than replacing the document keeps the paragraph format, so the lines
  // appended after a Clear still line up on the tab stop.
  QTextCursor cursor(document());
  cursor.select(QTextCursor::Document);
  cursor.removeSelectedText();
  setTextCursor(cursor);
  // A cleared report stays cleared: Ctrl+Z does not bring it back.
  document()->clearUndoRedoStacks();
}

int TRichEdit::TextLength() const { return document()->characterCount() - 1; }

bool TRichEdit::ReplaceSelection(QTextCursor& cursor, const QString& text) {
  // Like the native control, refuse what would pass the limit rather than keep half a line.
  if (TextLength() - (cursor.selectionEnd() - cursor.selectionStart()) + StoredLength(text) > MaxLength) return false;
  cursor.insertText(text);
  return true;
}

void TRichEdit::AppendLine(const QString& line) {
  // Only the end of the text decides, so a long report costs nothing extra per line.
  const int length = TextLength();
  const QChar last = length > 0 ? document()->characterAt(length - 1) : QChar();
  const bool atLineStart = length == 0 || last == kParagraphBreak || last == kLineBreak;
  const QString inserted = atLineStart ? line + QLatin1String("\r\n") : QLatin1String("\r\n") + line;

  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  const int insertionPoint = cursor.position();
  ReplaceSelection(cursor, inserted);
  setTextCursor(cursor);
  if (textCursor().position() != insertionPoint + StoredLength(inserted))
    throw EOutOfResources(msg::LineInsertion);
}

QString TRichEdit::Text() const {
  QString text = document()->toRawText();
  text.replace(kParagraphBreak, QLatin1String("\r\n"));
  text.replace(kLineBreak, QLatin1String("\r\n"));
  return text;
}

QList<QTextOption::Tab> TRichEdit::CaretTabs() const { return textCursor().blockFormat().tabPositions(); }

void TRichEdit::WriteCaretTabs(const QList<QTextOption::Tab>& tabs) {
  QTextBlockFormat format = textCursor().blockFormat();
  format.setTabPositions(tabs);
  QTextCursor cursor = textCursor();
  // Tab stops are the pane's set-up, not an edit to undo; turning undo off and on again also
  // empties the history, as loading a text does.
  document()->setUndoRedoEnabled(false);
  cursor.setBlockFormat(format);
  document()->setUndoRedoEnabled(true);
  setTextCursor(cursor);
}

void TRichEdit::SetTabCount(int count) {
  QList<QTextOption::Tab> tabs = CaretTabs();
  tabs.resize(qMax(count, 0));
  WriteCaretTabs(tabs);
}

void TRichEdit::SetTab(int index, double points) {
  if (index < 0) return;
  QList<QTextOption::Tab> tabs = CaretTabs();
  if (index >= tabs.size()) tabs.resize(index + 1);
  // Stored as whole twips, as the paragraph format keeps them; Qt lays tabs out in screen pixels.
  const double twips = qRound(points * kTwipsPerPoint);
  tabs[index] = QTextOption::Tab(twips * LayoutDpi() / kTwipsPerInch, QTextOption::LeftTab);
  WriteCaretTabs(tabs);
}

int TRichEdit::TabCount() const { return CaretTabs().size(); }

void TRichEdit::SaveToFile(const QString& fileName) const {
  // A failed save leaves the file it was to replace as it was.
  RTLSaveFile(QFile::encodeName(fileName).toStdString(), SingleByteText(Text()));
}

void TRichEdit::Print(const QString& title) const {
  // A failure to load is tried again at the next Print.
  static const auto print = reinterpret_cast<TPrintDocument>(
      ModuleEntry("floorbench-print.so", "FloorbenchPrintDocument", "the report cannot be printed"));
  switch (static_cast<TPrintOutcome>(print(document(), &title, LayoutDpi(), PrintServerWaitMs))) {
    case TPrintOutcome::Printed: return;
    case TPrintOutcome::NoDefaultPrinter: throw EPrinter(msg::NoDefaultPrinter);
    case TPrintOutcome::PrinterNotValid: break;
  }
  throw EPrinter(msg::PrinterNotValid);
}
