#include "ui/RichEdit.h"

#include <QColor>
#include <QPalette>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextOption>

#include "rtl/Exceptions.h"

namespace {
constexpr QChar kParagraphBreak = QChar::ParagraphSeparator;
constexpr QChar kLineBreak = QChar::LineSeparator;  // Shift+Enter inside a paragraph
constexpr double kTwipsPerPoint = 20.0;
constexpr double kTwipsPerInch = 1440.0;
const QColor kMoneyGreen(192, 220, 192);

// Qt stores a typed CR LF, CR or LF as one paragraph break: the length the document will hold.
qsizetype StoredLength(const QString& text) { return text.size() - text.count(QLatin1String("\r\n")); }
}  // namespace

TRichEdit::TRichEdit(QWidget* parent) : QTextEdit(parent) {
  setAcceptRichText(false);
  setTabChangesFocus(true);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QPalette colours = palette();
  colours.setColor(QPalette::Base, kMoneyGreen);
  setPalette(colours);
}

void TRichEdit::Clear() { setPlainText(QString()); }

int TRichEdit::TextLength() const { return document()->characterCount() - 1; }

bool TRichEdit::ReplaceSelection(QTextCursor& cursor, const QString& text) {
  // Like the native control, refuse what would pass the limit rather than keep half a line.
  if (TextLength() - (cursor.selectionEnd() - cursor.selectionStart()) + StoredLength(text) > MaxLength) return false;
  cursor.insertText(text);
  return true;
}

void TRichEdit::AppendLine(const QString& line) {
  const QString text = Text();
  const bool atLineStart = text.isEmpty() || text.endsWith(QLatin1String("\r\n"));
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
  cursor.setBlockFormat(format);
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
  tabs[index] = QTextOption::Tab(twips * logicalDpiX() / kTwipsPerInch, QTextOption::LeftTab);
  WriteCaretTabs(tabs);
}

double TRichEdit::TabPoints(int index) const {
  const QList<QTextOption::Tab> tabs = CaretTabs();
  if (index < 0 || index >= tabs.size()) return 0;
  return tabs[index].position * 72.0 / logicalDpiX();
}

int TRichEdit::TabCount() const { return CaretTabs().size(); }

void TRichEdit::SaveToFile(const QString&) const { throw EOutOfResources(msg::SaveStreamFailed); }

void TRichEdit::Print(const QString&) const { throw EPrinter(msg::NoDefaultPrinter); }
