// SPDX-License-Identifier: MIT
#include "ui/SourceWindow.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QShortcut>
#include <QSplitter>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QVBoxLayout>
#include <climits>
#include <cstdlib>
#include <exception>
#include <thread>

#include "kernels/PrecisionTraits.h"
#include "command/KernelSession.h"
#include "rtl/Exceptions.h"
#include "ui/Application.h"
#include "ui/MainWindow.h"
#include "ui/NameOnlyIconProvider.h"

namespace {

// GNU as with the x87 in view: comments, directives, labels, registers, immediates, and the
// x87's own mnemonics (f...) apart from the rest.
class TAssemblyHighlighter : public QSyntaxHighlighter {
 public:
  // Rules run in the order they are added here, and a later one repaints the characters it shares
  // with an earlier one. So the x87 rule must follow the general mnemonic rule, or its colour
  // would be lost.
  explicit TAssemblyHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
    // The mnemonic: the first word of a line, after a label if there is one; the x87's apart.
    const QString mnemonic = QStringLiteral("^\\s*(?:[\\w.$]+:\\s*)?(%1)\\b");
    // %1 is replaced by the word to look for. In "loop: fld1" the optional label part consumes
    // "loop:", and group 1, the only part coloured, is "fld1".
    Add(mnemonic.arg(QStringLiteral("[a-z][a-z0-9]*")), Qt::darkBlue, false, 1);
    Add(mnemonic.arg(QStringLiteral("f[a-z0-9]+")), QColor(0xA0, 0x40, 0x00), true, 1);
    // Besides a label's definition, this takes references to numeric labels, such as 1b or 2f.
    Add(QStringLiteral("^\\s*[\\w.$]+:|\\b\\d+[fb]\\b"), Qt::darkMagenta, true);
    Add(QStringLiteral("^\\s*(\\.[A-Za-z_]\\w*)"), Qt::darkCyan, false, 1);  // a directive
    Add(QStringLiteral("%[a-z0-9]+(\\(\\d\\))?"), Qt::darkGreen, false);
    // Takes $-8 and $0x1F whole, sign and dollar included. The closing \b keeps it off a label
    // reference such as 1f, where a letter follows the digit directly.
    Add(QStringLiteral("\\$?-?\\b(0x[0-9A-Fa-f]+|\\d+(\\.\\d+)?)\\b"), Qt::darkRed, false);
    Add(QStringLiteral("\"[^\"]*\""), Qt::darkRed, false);
    Add(QStringLiteral("(#|//).*$|/\\*.*?\\*/"), Qt::gray, false);  // comments last: over everything
  }

 protected:
  // Qt calls this with the text of one block, here one line, so each rule sees a line by itself.
  void highlightBlock(const QString& text) override {
    for (const TRule& rule : FRules)
      for (auto match = rule.Pattern.globalMatch(text); match.hasNext();) {
        const QRegularExpressionMatch m = match.next();
        // A group that took no part in the match has length 0 and no valid start, so there is
        // nothing to format.
        if (m.capturedLength(rule.Group) > 0)
          setFormat(static_cast<int>(m.capturedStart(rule.Group)), static_cast<int>(m.capturedLength(rule.Group)),
                    rule.Format);
      }
  }

 private:
  struct TRule {
    QRegularExpression Pattern;
    QTextCharFormat Format;
    int Group;  // the part of a match that takes the format (0: all of it)
  };
  // The order is the priority: the last rule that matches a character decides its format.
  std::vector<TRule> FRules;

  void Add(const QString& pattern, const QColor& colour, bool bold, int group = 0) {
    QTextCharFormat format;
    format.setForeground(colour);
    if (bold) format.setFontWeight(QFont::Bold);
    FRules.push_back({QRegularExpression(pattern), format, group});
  }
};

// The strip left of the text. It paints nothing itself but hands the event back to the editor,
// because the position of the first visible block is available only inside the editor class.
class TLineNumbers : public QWidget {
 public:
  explicit TLineNumbers(TSourceEditor* editor) : QWidget(editor), FEditor(editor) {}
  QSize sizeHint() const override { return {FEditor->LineNumberWidth(), 0}; }

 protected:
  void paintEvent(QPaintEvent* event) override { FEditor->PaintLineNumbers(event); }

 private:
  TSourceEditor* FEditor;
};

// The check's observer in the window: nothing to show while it runs (about a second).
class TQuietObserver : public TCommandObserver {
 public:
  // The lines are dropped, because Check writes the table from the finished record instead.
  void AppendLine(const std::string&) override {}
};

// Resolves links and relative parts so that two names of one file compare equal. When the path
// cannot be resolved, the name comes back unchanged.
std::string RealPath(const std::string& file) {
  char resolved[PATH_MAX];
  return ::realpath(file.c_str(), resolved) ? std::string(resolved) : file;
}

}  // namespace

TSourceEditor::TSourceEditor(QWidget* parent) : QPlainTextEdit(parent), FNumbers(new TLineNumbers(this)) {
  setObjectName(QStringLiteral("SourceEditor"));
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  setLineWrapMode(QPlainTextEdit::NoWrap);
  // Eight columns, measured in the font set above, so this has to come after setFont.
  setTabStopDistance(fontMetrics().horizontalAdvance(QLatin1Char(' ')) * 8);
  // The document becomes the highlighter's parent and deletes it.
  new TAssemblyHighlighter(document());
  connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { setViewportMargins(LineNumberWidth(), 0, 0, 0); });
  connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
    // A non-zero dy means the text was scrolled, so the numbers already drawn are shifted by as
    // much. Otherwise only the strip beside the changed area is painted again.
    if (dy) {
      FNumbers->scroll(0, dy);
    } else {
      FNumbers->update(0, rect.y(), FNumbers->width(), rect.height());
    }
  });
  // An edit takes the build's marks away: they belong to the text that was built.
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    // Replacing the whole text also arrives here, which is how NewKernel and OpenSource lose old
    // marks. The test spares a repaint at each keystroke when nothing is marked.
    if (!FMarked.empty()) MarkLines({});
  });
  setViewportMargins(LineNumberWidth(), 0, 0, 0);
}

// Room for the digits of the last line number plus 8 pixels. 1000 lines give 4 digits; anything
// below counts as 3, so the text does not shift sideways as a short source grows.
int TSourceEditor::LineNumberWidth() const {
  int digits = 1;
  for (int n = std::max(1, blockCount()); n >= 10; n /= 10) ++digits;
  return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * std::max(3, digits);
}

// setViewportMargins only keeps the space free; the strip is fitted into it here, with the same
// width, whenever the editor's size changes.
void TSourceEditor::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  const QRect r = contentsRect();
  FNumbers->setGeometry(QRect(r.left(), r.top(), LineNumberWidth(), r.height()));
}

namespace {
// Only the Control bit is tested, so Ctrl+Shift+Return counts too, as does Enter on the keypad.
bool IsCheckKeys(const QKeyEvent* key) {
  return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ControlModifier);
}
}  // namespace

bool TSourceEditor::event(QEvent* event) {
  // Ctrl+Return is the editor's own key, never a line break or another shortcut.
  if (event->type() == QEvent::ShortcutOverride && IsCheckKeys(static_cast<QKeyEvent*>(event)) && CheckKeys) {
    // Accepting the override makes Qt deliver the keys as a plain key press, which keyPressEvent
    // turns into a check. Otherwise the window's own shortcut for the same keys would take them.
    event->accept();
    return true;
  }
  return QPlainTextEdit::event(event);
}

void TSourceEditor::keyPressEvent(QKeyEvent* event) {
  if (IsCheckKeys(event) && CheckKeys) {
    CheckKeys();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

// Walks the blocks down from the first visible one, adding up their heights. With lines of 16
// pixels and an area from 20 to 40, the line at 0 is passed over, those at 16 and 32 are drawn,
// and the one at 48 ends the loop.
void TSourceEditor::PaintLineNumbers(QPaintEvent* event) {
  QPainter painter(FNumbers);
  painter.fillRect(event->rect(), palette().color(QPalette::AlternateBase));
  QTextBlock block = firstVisibleBlock();
  int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
  while (block.isValid() && top <= event->rect().bottom()) {
    const int bottom = top + qRound(blockBoundingRect(block).height());
    if (block.isVisible() && bottom >= event->rect().top()) {
      // Blocks count from 0, while the numbers shown and those in FMarked count from 1.
      const int line = block.blockNumber() + 1;
      const bool marked = std::find(FMarked.begin(), FMarked.end(), line) != FMarked.end();
      painter.setPen(marked ? Qt::red : palette().color(QPalette::PlaceholderText));
      painter.drawText(0, top, FNumbers->width() - 4, fontMetrics().height(), Qt::AlignRight, QString::number(line));
    }
    block = block.next();
    top = bottom;
  }
}

void TSourceEditor::MarkLines(const std::vector<int>& lines) {
  FMarked = lines;
  QList<QTextEdit::ExtraSelection> marks;
  for (int line : lines) {
    const QTextBlock block = document()->findBlockByNumber(line - 1);
    // A number outside the text, such as 0 or one past the last line, gets no background.
    if (!block.isValid()) continue;
    QTextEdit::ExtraSelection mark;
    mark.format.setBackground(QColor(0xFF, 0xD0, 0xD0));
    // The cursor selects no text, so without this property there would be nothing to colour. With
    // it the whole line is, up to the edge of the view.
    mark.format.setProperty(QTextFormat::FullWidthSelection, true);
    mark.cursor = QTextCursor(block);
    marks.append(mark);
  }
  setExtraSelections(marks);
  FNumbers->update();
}

TSourceWindow::TSourceWindow(TMainWindow& main)
    : QDialog(&main), FMain(main), FEditor(new TSourceEditor(this)), FOutput(new QPlainTextEdit(this)),
      FCheck(new QPushButton(QStringLiteral("Check"), this)) {
  setObjectName(QStringLiteral("SourceWindow"));
  setModal(false);
  FOutput->setObjectName(QStringLiteral("CheckOutput"));
  FOutput->setReadOnly(true);
  FOutput->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  FOutput->setLineWrapMode(QPlainTextEdit::NoWrap);
  FCheck->setObjectName(QStringLiteral("CheckButton"));
  FCheck->setToolTip(QStringLiteral("Save, build, load and check (Ctrl+Return)"));
  // In a dialog, Return can press an auto-default button. None of the three may react to it that
  // way.
  FCheck->setAutoDefault(false);
  auto* save = new QPushButton(QStringLiteral("Save"), this);
  auto* saveAs = new QPushButton(QStringLiteral("Save As…"), this);
  save->setAutoDefault(false);
  saveAs->setAutoDefault(false);

  auto* splitter = new QSplitter(Qt::Vertical, this);
  splitter->addWidget(FEditor);
  splitter->addWidget(FOutput);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(save);
  buttons->addWidget(saveAs);
  buttons->addStretch();
  buttons->addWidget(FCheck);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(splitter);
  layout->addLayout(buttons);

  // Through the application's dispatch, as the form's handlers: an exception is its dialog.
  const auto dispatch = [](auto handler) { return [handler] { TApplication::Dispatch(handler); }; };
  connect(save, &QPushButton::clicked, this, dispatch([this] { Save(); }));
  connect(saveAs, &QPushButton::clicked, this, dispatch([this] { SaveAs(); }));
  connect(FCheck, &QPushButton::clicked, this, dispatch([this] { Check(); }));
  // In the editor, and from anywhere else in the window.
  FEditor->CheckKeys = dispatch([this] { Check(); });
  // Serves the keys while the focus is outside the editor; inside, the editor claims them first.
  auto* checkKeys = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
  connect(checkKeys, &QShortcut::activated, this, dispatch([this] { Check(); }));
  auto* saveKeys = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
  connect(saveKeys, &QShortcut::activated, this, dispatch([this] { Save(); }));
  connect(FEditor->document(), &QTextDocument::modificationChanged, this, [this] { ShowTitle(); });

  const QFontMetrics metrics(FEditor->font());
  resize(metrics.horizontalAdvance(QLatin1Char('m')) * 100 + 60, metrics.lineSpacing() * 44 + 80);
  ShowTitle();
}

// Reads the template from the program's resources. When there is none under that name the text is
// empty, and NewKernel then starts with an empty editor.
QString TSourceWindow::TemplateText(TPrecision precision) {
  QFile file(QStringLiteral(":/template-%1.S").arg(QString::fromLatin1(PrecisionName(precision)).toLower()));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

void TSourceWindow::ShowTitle() {
  QString title = QStringLiteral("Kernel source");
  if (!FFile.isEmpty()) title += QStringLiteral(" – ") + QFileInfo(FFile).fileName();
  if (FEditor->document()->isModified()) title += QStringLiteral(" *");
  setWindowTitle(title);
}

void TSourceWindow::NewKernel(TPrecision precision) {
  // Without a file, the next Save asks for a name instead of writing over the source shown before.
  FFile.clear();
  FEditor->setPlainText(TemplateText(precision));
  // Has to follow setPlainText, which resets the flag.
  FEditor->document()->setModified(true);
  FOutput->clear();
  ShowTitle();
}

void TSourceWindow::OpenSource(const QString& file) {
  QFile in(file);
  // Thrown before anything is changed, so the window keeps its text and its file when the new one
  // cannot be read.
  if (!in.open(QIODevice::ReadOnly)) throw Exception(file.toStdString() + ": " + in.errorString().toStdString());
  FEditor->setPlainText(QString::fromUtf8(in.readAll()));
  FEditor->document()->setModified(false);
  FFile = file;
  FOutput->clear();
  ShowTitle();
}

void TSourceWindow::SaveTo(const QString& file) {
  // Whole or not at all: a check watching the file never sees half of it.
  QSaveFile out(file);
  // The new content replaces the file only in commit. If any step fails, the old file stays, and
  // so do FFile and the modified flag, since the exception leaves before they are set.
  if (!out.open(QIODevice::WriteOnly) || out.write(FEditor->toPlainText().toUtf8()) < 0 || !out.commit())
    throw Exception(file.toStdString() + ": " + out.errorString().toStdString());
  FFile = file;
  FEditor->document()->setModified(false);
  ShowTitle();
}

// False means only that the user cancelled Save As; a failed write raises an exception instead.
bool TSourceWindow::Save() {
  if (FFile.isEmpty()) return SaveAs();
  // Always written: the editor's modified flag is not the file's state (a text set by
  // code is "unmodified", and the file may have changed under the window).
  SaveTo(FFile);
  return true;
}

bool TSourceWindow::SaveAs() {
  // The dialog does not own the provider, so it is declared first and thereby outlives the dialog.
  TNameOnlyIconProvider icons;
  QFileDialog dialog(this, QStringLiteral("Save kernel source"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setIconProvider(&icons);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilters({QStringLiteral("Kernel sources (*.S *.s *.c)"), QStringLiteral("All files (*)")});
  // A name typed without a suffix gets this one: "add" becomes "add.S".
  dialog.setDefaultSuffix(QStringLiteral("S"));
  if (!FFile.isEmpty()) dialog.selectFile(FFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  SaveTo(dialog.selectedFiles().front());
  return true;
}

// The build reads the file and not the editor, so the text is saved first, and a cancelled save
// ends the check.
bool TSourceWindow::Check() {
  if (!Save()) return false;
  // Text left unedited since a failed build still has its marks, which the textChanged handler
  // would not remove.
  FEditor->MarkLines({});
  const std::string path = FFile.toStdString();
  QString shown;
  try {
    // Built here to show the messages at their lines; the load below finds the object cached.
    const TBuiltSource built = session::BuildKernelSource(path);
    shown = QString::fromStdString(built.Messages);
  } catch (const ESourceBuildError& e) {
    FOutput->setPlainText(QString::fromStdString(e.what()));
    FEditor->MarkLines(session::MessageLines(e.Messages, path));
    return false;
  }
  FMain.ReloadKernelFile(FFile);
  TCheckRequest request;
  // Only the targets whose loaded kernel comes from this very file are checked. Both paths are
  // resolved, so a kernel loaded through a link is still found.
  const std::string real = RealPath(path);
  for (const TKernelTarget& t : CatalogueTargets())
    if (const TLoadedKernel* k = session::LoadedKernelNamed(t.Label); k && RealPath(k->File()) == real) request.Kernels.push_back(t);
  // A hang ends at the check's own limit when the window's is longer.
  const double timeout = IsolationTimeoutSeconds;
  // The smaller one wins: with 60 seconds set and a check limit of 20, a kernel gets 20; with 5
  // set, it keeps 5.
  IsolationTimeoutSeconds = std::min(timeout, CheckTimeoutSeconds);
  // The timing pins its thread to a CPU: a thread of its own, not the window's.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // An exception that left the thread's function would end the program, so it is carried over and
  // thrown again in the window's thread.
  std::exception_ptr raised;
  TQuietObserver observer;
  std::thread worker([&] {
    try {
      FLast = RunCheckCommand(request, observer);
    } catch (...) {
      raised = std::current_exception();
    }
  });
  // The worker uses local variables and FLast by reference; waiting here keeps the locals alive
  // and the window's thread away from FLast until it is done.
  worker.join();
  // The limit and the cursor are put back before the rethrow, so that a failed check restores them
  // too.
  IsolationTimeoutSeconds = timeout;
  QApplication::restoreOverrideCursor();
  if (raised) std::rethrow_exception(raised);
  for (const std::string& line : CheckTable(FLast)) shown += QString::fromStdString(line) + QLatin1Char('\n');
  FOutput->setPlainText(shown);
  // True says that the check ran, not that the kernels passed; the table tells that.
  return true;
}
