// SPDX-License-Identifier: MIT
// The report pane on its own: the append rule, what a save writes, clear, the text limit, the tab stop.
#include <sys/mount.h>
#include <unistd.h>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QTemporaryDir>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>
#include <functional>

#include "MainUnit.h"
#include "ReportPaneDriver.h"
#include "rtl/Exceptions.h"
#include "support/X87Environment.h"
#include "ui/Colors.h"
#include "ui/RichEdit.h"

using namespace testing_report;

namespace {

// A pane as start-up leaves it: cleared, one tab stop at 130 points.
class ReportPane : public testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(Folder.isValid());
    Pane.resize(281, 329);
    Pane.show();
    Pane.Clear();
    Pane.SetTabCount(1);
    // Index 0 is the one stop that SetTabCount(1) provides, so the count is set first.
    Pane.SetTab(0, 130);
  }
  QString PathOf(const QString& name) const { return Folder.filePath(name); }
  // Reads the bytes back from disk, so line ends and encoding are checked as written rather than
  // as Text() gives them. A second call in the same test replaces the same file.
  std::string Saved() {
    const QString path = PathOf(QStringLiteral("saved.txt"));
    Pane.SaveToFile(path);
    return FileBytes(path);
  }
  // Keys insert at the caret, hence the move to the end. No break follows the text, so the last
  // line stays open, which is the state the append rule depends on.
  void TypeAtEnd(const QString& text) {
    Pane.setFocus();
    Pane.moveCursor(QTextCursor::End);
    TypeInto(&Pane, text);
  }
  // Leaves an empty last line, so the next AppendLine meets a pane that ends in a break.
  void PressEnterAtEnd() {
    Pane.moveCursor(QTextCursor::End);
    QTest::keyClick(&Pane, Qt::Key_Return);
  }

  QTemporaryDir Folder;
  TRichEdit Pane;
};

// --- Append, and the bytes a save writes ---

struct TSaveCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* Name;
  // Receives the fixture for typing and its own Pane for appending. These functions are not
  // members of the fixture, which is why its helpers are public.
  std::function<void(ReportPane&, TRichEdit&)> Build;
  std::string Bytes;
};

// Found by googletest through the argument's namespace; without it a failing row would be printed
// as raw object bytes.
void PrintTo(const TSaveCase& row, std::ostream* out) { *out << row.Name; }

class ReportPaneSaves : public ReportPane, public testing::WithParamInterface<TSaveCase> {};

TEST_P(ReportPaneSaves, WritesExactlyThePanesText) {
  GetParam().Build(*this, Pane);
  EXPECT_EQ(Saved(), GetParam().Bytes);
}

// The rows pin one rule: a line appended to an empty pane, or after a break, gets its break behind
// it; after an open line the break goes in front. So "typed", L2, L3 gives typed\r\nL2\r\nL3, each
// append again leaving the last line open. The table must stand before the instantiation that
// reads it, as both are initialised in file order.
const TSaveCase SaveCases[] = {
    {"EmptyAfterStartUp", [](ReportPane&, TRichEdit&) {}, ""},
    {"TwoLinesEachEndedByCrLf",
     [](ReportPane&, TRichEdit& pane) {
       pane.AppendLine("L1");
       pane.AppendLine("L2");
     },
     "L1\r\nL2\r\n"},
    {"ReportLineKeepsItsTab", [](ReportPane&, TRichEdit& pane) { pane.AppendLine("FloorDoubleRTL\t123"); },
     "FloorDoubleRTL\t123\r\n"},
    {"EmptyLineIsALineToo",
     [](ReportPane&, TRichEdit& pane) {
       pane.AppendLine("");
       pane.AppendLine("L2");
     },
     "\r\nL2\r\n"},
    // Typed text without a line break: the line starts on a new line and has no break after it.
    {"LineAfterTypedTextWithoutBreak",
     [](ReportPane& test, TRichEdit& pane) {
       pane.AppendLine("L1");
       test.TypeAtEnd("typed");
       pane.AppendLine("L2");
     },
     "L1\r\ntyped\r\nL2"},
    {"NextLineAfterThatOneFollowsTheSameRule",
     [](ReportPane& test, TRichEdit& pane) {
       test.TypeAtEnd("typed");
       pane.AppendLine("L2");
       pane.AppendLine("L3");
     },
     "typed\r\nL2\r\nL3"},
    {"LineAfterTypedTextEndingInABreak",
     [](ReportPane& test, TRichEdit& pane) {
       test.TypeAtEnd("typed");
       test.PressEnterAtEnd();
       pane.AppendLine("L2");
     },
     "typed\r\nL2\r\n"},
    {"TypedTextSavedUnchanged",
     [](ReportPane& test, TRichEdit&) {
       test.TypeAtEnd("a  b");
       QTest::keyClick(&test.Pane, Qt::Key_Return);
       // All three characters are in Latin-1, so each is saved as one byte. Qt's toPlainText()
       // would turn the no-break space into an ordinary one; the expected \xa0 shows that a save
       // keeps it.
       TypeInto(&test.Pane, QStringLiteral("\u00e9\u00a0\u00ff"));
     },
     "a  b\r\n\xe9\xa0\xff"},
    {"CharactersBeyondLatin1BecomeOneQuestionMarkEach",
     [](ReportPane& test, TRichEdit&) { test.TypeAtEnd(QStringLiteral("\u20ac|\U0001F600|\u0141")); }, "?|?|?"},
    {"EmptyAfterClearTypedTextIncluded",
     [](ReportPane& test, TRichEdit& pane) {
       pane.AppendLine("L1");
       test.TypeAtEnd("typed");
       pane.Clear();
     },
     ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReportPaneSaves, testing::ValuesIn(SaveCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ReportPane, AppendLeavesTheCaretRightAfterTheLine) {
  Pane.AppendLine("L1");
  Pane.moveCursor(QTextCursor::Start);  // the user's caret elsewhere does not matter
  Pane.AppendLine("L2");
  // The document counts a separator for its last, empty block too: L1 and L2 take 3 each and the
  // empty block 1, so the count is 7 and the end is position 6.
  EXPECT_EQ(Pane.textCursor().position(), Pane.document()->characterCount() - 1);
  EXPECT_EQ(Pane.Text().toStdString(), "L1\r\nL2\r\n");
}

TEST_F(ReportPane, AppendRefusedByTheLimitRaisesAndKeepsTheLinesBefore) {
  Pane.AppendLine("FloorExtendedQVM1\tPassed");  // 24 characters and the line break
  // The pane holds 25 characters now. The next line has 22 and a break, which would make 48; "ok"
  // and its break make only 28.
  Pane.MaxLength = 30;
  try {
    Pane.AppendLine("FloorDoubleQVM1\tPassed");
    FAIL() << "the line passes the limit";
  } catch (const EOutOfResources& e) {
    EXPECT_EQ(e.Message(), msg::LineInsertion);
  }
  EXPECT_EQ(Pane.Text().toStdString(), "FloorExtendedQVM1\tPassed\r\n") << "no part of the refused line";
  EXPECT_NO_THROW(Pane.AppendLine("ok")) << "a line that fits still goes in";
  EXPECT_EQ(Pane.Text().toStdString(), "FloorExtendedQVM1\tPassed\r\nok\r\n");
}

TEST_F(ReportPane, DefaultLimitHoldsManyRunsOfEveryCommand) {
  // Validate All and Benchmark All add 9 and 12 lines a run; a thousand runs of both stay far inside.
  for (int line = 0; line < 21 * 1000; ++line) Pane.AppendLine("FloorExtendedQVMPas1\t12345");
  // Each line is 26 characters and a break, 567,000 in all. The extra block is the empty one after
  // the last break.
  EXPECT_EQ(Pane.document()->blockCount(), 21 * 1000 + 1);
}

// --- Save failures: the report is never changed by them ---

class ReportPaneSaveFailure : public ReportPane {
 protected:
  void SetUp() override {
    // The base set-up clears the pane, so it has to run before the line is added.
    ReportPane::SetUp();
    Pane.AppendLine("FloorExtendedQVM1\tPassed");
  }
  // Checks the exception's type, that its message names the path just as it was passed, and that
  // the pane kept its text. Another type of exception is not caught here and fails the test.
  void ExpectCannotCreate(const QString& path) {
    try {
      Pane.SaveToFile(path);
      ADD_FAILURE() << "saved to " << path.toStdString();
    } catch (const EFCreateError& e) {
      EXPECT_EQ(e.Message(), msg::Format(msg::CannotCreateFile, path.toStdString()));
    }
    EXPECT_EQ(Pane.Text().toStdString(), "FloorExtendedQVM1\tPassed\r\n");
  }
};

// Root may write anywhere; a folder without write access needs a user without that right.
class TWithoutRootRights {
 public:
  TWithoutRootRights() {
    // Only the effective user changes. The real user stays root, which is what lets the destructor
    // switch back.
    if (geteuid() == 0) FDropped = seteuid(65534) == 0;  // nobody
  }
  ~TWithoutRootRights() {
    if (FDropped) {
      EXPECT_EQ(seteuid(0), 0);
    }
  }
  TWithoutRootRights(const TWithoutRootRights&) = delete;
  TWithoutRootRights& operator=(const TWithoutRootRights&) = delete;

 private:
  // Stays false when the test was not run as root or the switch failed; the destructor then
  // changes nothing.
  bool FDropped = false;
};

TEST_F(ReportPaneSaveFailure, FolderWithoutWriteAccess) {
  const QString folder = PathOf(QStringLiteral("read-only"));
  ASSERT_TRUE(QDir().mkdir(folder));
  // QTemporaryDir gives rights to its owner alone. Without passage for others, the unprivileged
  // user would be stopped here and never reach the folder under test.
  ASSERT_TRUE(QFile::setPermissions(Folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                       QFile::ReadOther | QFile::ExeOther));
  // The owner loses write access as well, so the test also holds when it is not run as root.
  ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
  const QString path = folder + QStringLiteral("/report.txt");
  {
    // The block ends the switch before the check below and before the temporary folder is removed.
    TWithoutRootRights user;
    ExpectCannotCreate(path);
  }
  EXPECT_FALSE(QFile::exists(path)) << "nothing written";
}

TEST_F(ReportPaneSaveFailure, NameTheFileSystemRefuses) {
  // The parent folder is missing, and a save must not create it.
  ExpectCannotCreate(PathOf(QStringLiteral("no-such-folder/report.txt")));
  ExpectCannotCreate(Folder.path());  // a folder, not a file
  ExpectCannotCreate(QString());
}

// A full disk: a small tmpfs of its own, filled up. The report it was to replace stays whole.
TEST_F(ReportPaneSaveFailure, WriteErrorOnAFullDisk) {
  const QString disk = PathOf(QStringLiteral("disk"));
  ASSERT_TRUE(QDir().mkdir(disk));
  if (mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "mounting a small tmpfs is not permitted here";
  // Unmounts on every way out of the test, an early return from a failed assertion included. As a
  // local it goes before the fixture's Folder, which could not delete a folder that is still a
  // mount point.
  struct TUnmount {
    QByteArray Path;
    ~TUnmount() { umount(Path.constData()); }
  } unmount{QFile::encodeName(disk)};
  const QString path = disk + QStringLiteral("/report.txt");
  // Written while there is still room; the filler takes the rest.
  WriteFile(path, "old report\r\n");
  {
    QFile filler(disk + QStringLiteral("/filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    // The flush pushes each block out of QFile's buffer, so a full disk shows up here and not
    // later. The loop ends at the first block that does not fit.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
  }
  try {
    Pane.SaveToFile(path);
    ADD_FAILURE() << "a full disk took the report";
  } catch (const EOutOfResources& e) {
    // Creating and writing fail differently: this is EOutOfResources, where a file that cannot be
    // created gives EFCreateError.
    EXPECT_EQ(e.Message(), msg::SaveStreamFailed);
  }
  EXPECT_EQ(Pane.Text().toStdString(), "FloorExtendedQVM1\tPassed\r\n");
  EXPECT_EQ(FileBytes(path), "old report\r\n");
  // Hidden entries are listed so that a temporary file with a leading dot would show. The names
  // come sorted, which fixes the expected order.
  EXPECT_EQ(QDir(disk).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).join(" | ").toStdString(),
            "filler | report.txt")
      << "no temporary file left";
}

// A device is never replaced by a plain file: refused as a file that cannot be created.
TEST_F(ReportPaneSaveFailure, DeviceIsRefused) {
  // Opening /dev/full succeeds and only writing to it fails, so this message shows that the
  // refusal comes before any write.
  ExpectCannotCreate(QStringLiteral("/dev/full"));
  EXPECT_FALSE(QFileInfo(QStringLiteral("/dev/full")).isFile());
}

TEST_F(ReportPane, SaveReplacesALongerFileRatherThanExtendingIt) {
  const QString path = PathOf(QStringLiteral("saved.txt"));
  WriteFile(path, std::string(1000, 'x'));
  Pane.AppendLine("L1");
  Pane.SaveToFile(path);
  // The old file had 1000 bytes and the new text has 4; writing over it without truncation would
  // leave 996 of the old ones.
  EXPECT_EQ(FileBytes(path), "L1\r\n");
  EXPECT_EQ(Pane.Text().toStdString(), "L1\r\n") << "saving leaves the report as it was";
}

// --- The pane as the user meets it ---

// Where a character of the text starts, in pixels from the left edge of the text.
double XOfCharacter(const TRichEdit& pane, int position) {
  // The position counts from the start of the document, while the block's layout counts from the
  // start of the block, hence the subtraction below.
  const QTextBlock block = pane.document()->findBlock(position);
  pane.document()->documentLayout()->blockBoundingRect(block);  // lays the block out if it waits
  const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
  // ASSERT macros need a void function, so the failure is recorded and -1 returned, which no tab
  // column matches.
  if (!line.isValid()) {
    ADD_FAILURE() << "no laid-out line at " << position;
    return -1;
  }
  // Taking off the line's own x leaves the distance from where its text begins.
  return line.cursorToX(position - block.position()) - line.x();
}

TEST_F(ReportPane, ResultStarts130PointsFromTheLeftOnScreen) {
  Pane.AppendLine("FloorSingleRTL\t17");
  Pane.AppendLine("FloorExtendedQVM1\tPassed");
  // A point is 1/72 inch: at 96 dots per inch, 130 points are about 173.33 pixels.
  const double pixelsPer130Points = 130.0 * QGuiApplication::primaryScreen()->logicalDotsPerInchX() / 72.0;
  // The second number is the index just after the tab: FloorSingleRTL has 14 characters, so its
  // result starts at 15; FloorExtendedQVM1 has 17, so 18.
  for (const auto& [line, result] : {std::pair{0, 15}, std::pair{1, 18}}) {
    const int start = Pane.document()->findBlockByNumber(line).position();
    EXPECT_NEAR(XOfCharacter(Pane, start + result), pixelsPer130Points, 0.01) << "line " << line;
  }
  EXPECT_EQ(Pane.TabCount(), 1);

  Pane.Clear();  // the tab stop outlives a Clear, so results stay in their column
  Pane.AppendLine("FloorExtendedQVM1\tPassed");
  EXPECT_NEAR(XOfCharacter(Pane, 18), pixelsPer130Points, 0.01) << "after Clear";
}

TEST(ReportPaneOnTheForm, StartUpClearsThePaneAndSetsItsTabStop) {
  testing_x87::TStartupWordGuard startupWord;
  TMainForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.ReportRichEdit->Text().toStdString(), "");
  form.ReportRichEdit->AppendLine("FloorExtendedQVM1\tPassed");
  const double pixelsPer130Points = 130.0 * QGuiApplication::primaryScreen()->logicalDotsPerInchX() / 72.0;
  EXPECT_NEAR(XOfCharacter(*form.ReportRichEdit, 18), pixelsPer130Points, 0.01);
}

// Ctrl+Z once brought back the description's "ReportRichEdit" and dropped the tab stop.
TEST(ReportPaneOnTheForm, UndoHasNothingOfStartUpToUndo) {
  // Declared before the form and so destroyed after it, spanning the form's whole life.
  testing_x87::TStartupWordGuard startupWord;
  TMainForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.ReportRichEdit->setFocus();
  // One press takes back one step; three also reach text and tab stop if they were separate steps.
  for (int press = 0; press < 3; ++press) QTest::keyClick(form.ReportRichEdit, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(form.ReportRichEdit->Text().toStdString(), "");
  EXPECT_EQ(form.ReportRichEdit->TabCount(), 1);
  form.ReportRichEdit->AppendLine("FloorExtendedQVM1\tPassed");
  const double pixelsPer130Points = 130.0 * QGuiApplication::primaryScreen()->logicalDotsPerInchX() / 72.0;
  EXPECT_NEAR(XOfCharacter(*form.ReportRichEdit, 18), pixelsPer130Points, 0.01);
}

TEST_F(ReportPane, UndoDoesNotBringBackAClearedReport) {
  Pane.AppendLine("FloorExtendedQVM1\tPassed");
  TypeAtEnd("typed");
  Pane.Clear();
  // Clear must drop the undo history itself, not just add a step that empties the pane.
  EXPECT_FALSE(Pane.document()->isUndoAvailable());
  for (int press = 0; press < 3; ++press) QTest::keyClick(&Pane, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(Pane.Text().toStdString(), "");

  // What is typed after the Clear can still be undone.
  TypeAtEnd("again");
  EXPECT_TRUE(Pane.document()->isUndoAvailable());
  EXPECT_EQ(Pane.TabCount(), 1);
}

TEST_F(ReportPane, LongLinesWrapOnScreenWithoutChangingTheText) {
  // 400 characters in one block, far wider than the 281-pixel pane.
  const QString line = QStringLiteral("word ").repeated(80);
  Pane.AppendLine(line);
  // Wrapping makes several layout lines inside the same block, so no break enters the text.
  EXPECT_GT(Pane.document()->firstBlock().layout()->lineCount(), 1);
  EXPECT_EQ(Pane.Text(), line + QStringLiteral("\r\n"));
}

TEST_F(ReportPane, TabMovesTheFocusOnInsteadOfTypingATab) {
  QWidget window;
  auto* pane = new TRichEdit(&window);
  // Created after the pane, so it comes next in the tab order. Both belong to the window, which
  // deletes them.
  auto* next = new QLineEdit(&window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // hasFocus() is true only in the active window.
  window.activateWindow();
  pane->setFocus();
  QTest::keyClick(pane, Qt::Key_Tab);
  EXPECT_TRUE(next->hasFocus());
  EXPECT_EQ(pane->Text().toStdString(), "");
}

TEST_F(ReportPane, PlainTextOnMoneyGreenWithoutScrollBars) {
  EXPECT_EQ(Pane.palette().color(QPalette::Base), clMoneyGreen);
  EXPECT_EQ(Pane.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(Pane.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  // Pasted rich text arrives as its characters alone.
  auto* pasted = new QMimeData;
  // Both formats are offered, so a pane that accepted the HTML would come out bold.
  pasted->setHtml(QStringLiteral("<b>bold</b><br>next"));
  pasted->setText(QStringLiteral("bold\nnext"));
  // The clipboard takes ownership of the data, so it is not deleted here.
  QApplication::clipboard()->setMimeData(pasted);
  Pane.paste();
  EXPECT_EQ(Pane.Text().toStdString(), "bold\r\nnext");
  QTextCursor cursor(Pane.document());
  // charFormat() describes the character before the cursor; position 2 is inside "bold".
  cursor.setPosition(2);
  EXPECT_NE(cursor.charFormat().fontWeight(), QFont::Bold);
}

}  // namespace
