// SPDX-License-Identifier: MIT
// The window around the main form: its menu bar outside the form's client area, its commands by
// keyboard, loading kernel files, the form fitting the screen, help.
#include <QAction>
#include <QMimeData>
#include <QUrl>
#include <QLabel>
#include <QListWidget>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QToolTip>

#include "ReportPaneDriver.h"
#include "WindowDriver.h"
#include "command/RunnerClient.h"
#include "kernels/Kernels.h"
#include "load/KernelLibrary.h"
#include "load/LoadFixtures.h"
#include "load/Runner.h"
#include "ui/Application.h"
#include "ui/MainWindow.h"
#include "ui/RunnerWait.h"
#include "ui/SaveDialog.h"
#include "ui/TimingWindow.h"
#include "ui/VerifyWindow.h"

using namespace testing_ui;
using namespace testing_report;

namespace {

// Joined into one string, a list that differs is readable in the failure message. An empty list
// gives "", which the tests use to say that nothing was seen.
std::string Str(const QStringList& texts) { return texts.join(" | ").toStdString(); }
std::string Str(const QString& text) { return text.toStdString(); }

// The tests below use it as the upper limit for the distance between two items of a group.
constexpr int ItemPitchInTests = 28;  // one more item's height in a function group

std::string UiFixture(const std::string& name) { return std::string(FLOORBENCH_UI_FIXTURES) + "/" + name; }

// The window as the program makes it: the form created first, then put under the menu bar.
class TMainWindowTest : public testing::Test {
 protected:
  void SetUp() override { Open(); }
  void TearDown() override {
    // The window goes first, while the added kernels it lists are still registered; only then are
    // they removed, so the next test starts with the built-in ones. The guards are members and are
    // destroyed later still, after TearDown has returned.
    Window.reset();
    RemoveAddedFloorKernels();
  }
  void Open() {
    // Destroys the old window before the new form is constructed. Assigning alone would build the
    // new form while the old one still existed. A test may call Open again to start over with a
    // fresh window.
    Window.reset();
    Window = std::make_unique<TMainWindow>(std::make_unique<TMainForm>(), Libraries);
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  }
  // The cast holds because Open passes a TMainForm to the window.
  TMainForm& Form() { return static_cast<TMainForm&>(Window->Form()); }

  // The order of these members matters: they are destroyed from the last to the first. Libraries
  // is handed to the window and so must be declared before it, and the guards outlive both.
  testing_x87::TStartupWordGuard StartupWord;
  fixture::TSlotGuard Slots;
  TDecimalSeparatorGuard Separator{'.'};
  TKernelLibraries Libraries;
  std::unique_ptr<TMainWindow> Window;
};

// Answers the file dialog by typing the names into its name field and pressing Return.
TModalStep OpenFiles(QStringList names, QString* title = nullptr, bool* several = nullptr) {
  // The names are copied, because the step runs after OpenFiles has returned. The two pointers are
  // kept as they are, so the variables of the caller must live until the dialog has been answered.
  return [names, title, several](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (!dialog) {
      ADD_FAILURE() << "expected the file dialog, got " << modal->metaObject()->className();
      // Rejecting an unexpected dialog ends its modal loop, so the test goes on and reports a
      // failure instead of waiting for an answer.
      static_cast<QDialog*>(modal)->reject();
      return;
    }
    if (title) *title = dialog->windowTitle();
    if (several) *several = dialog->fileMode() == QFileDialog::ExistingFiles;
    QTimer::singleShot(kSettleMs, dialog, [dialog, names] {
      // The name is that of the input field inside Qt's own file dialog, not one of the program's
      // objects.
      auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      field->setFocus();
      QString text;
      // Several files are entered as the dialog expects them, each in quotes with a space between,
      // as in "a.so" "b.so". A single name is entered bare.
      for (const QString& name : names) text += QLatin1Char('"') + name + QStringLiteral("\" ");
      field->setText(names.size() == 1 ? names.front() : text.trimmed());
      // Typing may open the list of completions, and a popup receives the keys before the field
      // does. It is closed first, so that Return reaches the field and accepts the dialog.
      if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
      QTimer::singleShot(0, field, [field] { QTest::keyClick(field, Qt::Key_Return); });
    });
  };
}

// Runs the event loop in short steps until the condition holds. Running out of time is not
// reported here, so a caller has to check the state it waited for afterwards.
template <typename F>
void WaitUntil(F done, int milliseconds = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < milliseconds) QTest::qWait(10);
}

}  // namespace

// --- The menu bar ---

TEST_F(TMainWindowTest, TheMenuBarSitsAboveTheFormWhoseClientAreaKeepsEveryComponentInPlace) {
  QMenuBar* bar = Window->MenuBar();
  ASSERT_TRUE(bar->isVisible());
  EXPECT_EQ(Form().parentWidget(), Window.get());
  // The form keeps its own 684 x 579 and is moved down by the height of the menu bar, which the
  // window adds to its own height. The bar's height is asked for, not assumed, since it depends on
  // style and font.
  EXPECT_EQ(Form().geometry(), QRect(0, bar->height(), 684, 579)) << "the whole client area below the menu bar";
  EXPECT_EQ(Window->size(), QSize(684, bar->height() + 579));
  EXPECT_EQ(Window->windowTitle(), "Floor Benchmark & Validation 1.1 for Tarnvale");
  EXPECT_EQ(Form().DevelopButton->pos(), QPoint(48, 144)) << "within the form, as before";
  EXPECT_EQ(Form().Panel1->geometry(), QRect(0, 0, 684, 41));
  EXPECT_EQ(QApplication::focusWidget(), Form().DevelopButton) << "the first component in tab order";
  const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE((Window->frameGeometry().center() - desktop.center()).manhattanLength(), 1) << "the window is centred";
}

// On a screen smaller than the window (ctest runs this at a scale factor of 2 on 1280 x 1024,
// which leaves 640 x 512) the window starts at the screen's top left: the menu bar and its menus
// are on the screen. On a screen that holds it, it is centred.
TEST_F(TMainWindowTest, TheWindowStartsWithItsMenuBarOnTheScreen) {
  const QRect area = Window->screen()->availableGeometry();
  const QRect frame = Window->frameGeometry();
  EXPECT_GE(frame.left(), area.left());
  EXPECT_GE(frame.top(), area.top());
  QMenuBar* bar = Window->MenuBar();
  for (QAction* menu : bar->actions()) {
    // The geometry of an action is relative to the menu bar, so its corner is mapped to the screen
    // before it is compared with the available area.
    const QRect title(bar->mapToGlobal(bar->actionGeometry(menu).topLeft()), bar->actionGeometry(menu).size());
    EXPECT_TRUE(area.contains(title)) << menu->text().toStdString();
  }
  // Saves a picture only when the environment variable names a folder; the checks do not depend on
  // it.
  if (const char* folder = std::getenv("FLOORBENCH_SCREENSHOTS"))
    Window->screen()->grabWindow(0).save(QString::fromLocal8Bit(folder) + "/window-start-screen.png");
  if (frame.width() <= area.width() && frame.height() <= area.height()) {
    EXPECT_LE((frame.center() - area.center()).manhattanLength(), 1) << "centred when it fits";
  }
}

TEST_F(TMainWindowTest, MenusHoldTheirCommandsWithAcceleratorsAndShortcuts) {
  // The texts are compared with their accelerator marks, and the empty one stands for the
  // separator, whose action has no text. A menu that is missing leaves the collected list empty
  // and so fails the comparison.
  const struct {
    const char* Menu;
    QStringList Commands;
  } menus[] = {
      {"&File", {"&Load kernels…", "&New kernel…", "Open kernel &source…", "&Save report…", "&Print report…", "",
                 "&Quit"}},
      {"&Tools", {"&Verify…", "Per-call &timing…", "T&race…"}},
      {"&Help", {"&Kernel contract", "&About floorbench"}},
  };
  QStringList titles;
  for (QAction* menu : Window->MenuBar()->actions()) titles << menu->text();
  EXPECT_EQ(Str(titles), "&File | &Tools | &Help");
  for (const auto& row : menus) {
    SCOPED_TRACE(row.Menu);
    QStringList commands;
    for (QAction* menu : Window->MenuBar()->actions())
      if (menu->text() == row.Menu)
        for (QAction* action : menu->menu()->actions()) commands << action->text();
    EXPECT_EQ(Str(commands), Str(row.Commands));
  }
  const struct {
    const char* Command;
    QKeySequence Keys;
  } shortcuts[] = {
      {"&Load kernels…", QKeySequence(Qt::CTRL | Qt::Key_O)},
      {"&New kernel…", QKeySequence(Qt::CTRL | Qt::Key_N)},
      {"&Save report…", QKeySequence(Qt::CTRL | Qt::Key_S)},
      {"&Print report…", QKeySequence(Qt::CTRL | Qt::Key_P)},
      {"&Quit", QKeySequence(Qt::CTRL | Qt::Key_Q)},
  };
  for (const auto& row : shortcuts) {
    SCOPED_TRACE(row.Command);
    ASSERT_NE(Window->Command(row.Command), nullptr);
    EXPECT_EQ(Window->Command(row.Command)->shortcut(), row.Keys);
  }
}

TEST_F(TMainWindowTest, CtrlSRunsTheSaveButtonsHandlerWithItsProposedName) {
  TSaveDialogSeen seen;
  TModalScript script({CancelSave(&seen)});
  // The key press is queued because the save dialog is modal: sent directly, it would not return
  // before the dialog closed. It goes to XEdit to show that the shortcut works while an edit
  // receives the keys.
  QTimer::singleShot(0, [this] { PressKey(Form().XEdit, Qt::Key_S, Qt::ControlModifier); });
  // Both conditions are needed: the script may have given its answer while the dialog is still
  // closing.
  WaitUntil([&] { return script.Finished() && !QApplication::activeModalWidget(); });
  EXPECT_TRUE(script.Finished());
  EXPECT_EQ(seen.ProposedName, "FloorBenchReportPX.Txt");
  EXPECT_EQ(Str(seen.Filters), "Text files (*.txt)");
  EXPECT_EQ(Str(script.Unexpected()), "");
}

struct TWindowCloseCase {
  const char* Name;
  Qt::Key Key;
  Qt::KeyboardModifiers Modifiers;
};

TEST_F(TMainWindowTest, AltCStillClosesAndCtrlQQuits) {
  for (const TWindowCloseCase& row : {TWindowCloseCase{"Close's accelerator", Qt::Key_C, Qt::AltModifier},
                                      TWindowCloseCase{"Quit", Qt::Key_Q, Qt::ControlModifier}}) {
    SCOPED_TRACE(row.Name);
    // Each row closes the window, so each needs a new one.
    Open();
    TDialogWatcher dialogs;
    PressKey(QApplication::focusWidget(), row.Key, row.Modifiers);
    WaitUntil([this] { return !Window->isVisible(); }, 2000);  // a button's accelerator clicks it after a moment
    EXPECT_FALSE(Window->isVisible());
    EXPECT_TRUE(dialogs.Seen().empty());
  }
}

// --- Load kernels ---

TEST_F(TMainWindowTest, CtrlOLoadsTheChosenFileAndTheGroupsGrowAsWithLoad) {
  const int before = Window->height();
  QString title;
  bool several = false;
  TModalScript script({OpenFiles({QString::fromStdString(fixture::LoadFixture("good.so"))}, &title, &several)});
  QTimer::singleShot(0, [this] { PressKey(Form().XEdit, Qt::Key_O, Qt::ControlModifier); });
  // The items are added after the dialog has been accepted, so the test waits for the fourth item
  // first and then for the last modal window to go.
  WaitUntil([&] { return Form().FunctionDoubleSelectionRadioGroup->ItemCount() == 4; });
  WaitUntil([&] { return !QApplication::activeModalWidget(); });
  EXPECT_EQ(title, "Load kernels");
  EXPECT_TRUE(several) << "several files at once";
  EXPECT_EQ(Str(Form().FunctionDoubleSelectionRadioGroup->Items()),
            "FloorDoubleQVM1 | FloorDoubleQVMPas1 | FloorDoubleZRW | FloorDoubleRoundDown");
  EXPECT_EQ(Str(Form().FunctionExtendedSelectionRadioGroup->Items()),
            "FloorExtendedQVM1 | FloorExtendedQVMPas1 | FloorExtendedZRW | FloorExtendedRoundDown");
  // As --load lays it out: one item's height (28) per kernel, everything below moved down.
  EXPECT_EQ(Form().FunctionDoubleSelectionRadioGroup->geometry(), QRect(184, 204, 185, 133));
  // The button lies below two groups that each gained an item, so it moves by 2 * 28 = 56, from
  // 528 to 584. The Double group moves only by the growth of the Extended group above it, from 176
  // to 204, and becomes 105 + 28 = 133 high itself.
  EXPECT_EQ(Form().CloseBitBtn->geometry(), QRect(592, 528 + 56, 75, 25));
  EXPECT_EQ(Form().height(), 579 + 56);
  EXPECT_EQ(Window->height(), before + 56);
  EXPECT_EQ(Form().FunctionDoubleSelectionRadioGroup->ItemIndex(), 0) << "the selection stays";
  for (TRadioGroup* group : {Form().FunctionExtendedSelectionRadioGroup, Form().FunctionDoubleSelectionRadioGroup})
    for (int index = 0; index < group->ItemCount(); ++index) {
      EXPECT_TRUE(group->ItemButton(index)->isVisible()) << "every item shown, the old ones too: " << index;
    }
  EXPECT_EQ(Str(script.Unexpected()), "");

  // The new item is a kernel like any other: selected by a click, judged, its line in the report.
  Form().ControlWordCheckPauseMs = 0;
  // The three built-in kernels have the indexes 0 to 2, so 3 is the first loaded one.
  ClickItem(Form().FunctionDoubleSelectionRadioGroup, 3);
  Click(Form().ValidateDoubleButton);
  EXPECT_EQ(Form().ReportRichEdit->Text().toStdString(), "FloorDoubleRoundDown\tPassed\r\n");
}

// Every file dialog opens in the folder the last one was left in, while the program runs: the
// load dialog after a save, the save dialog after a load.
TEST_F(TMainWindowTest, FileDialogsOpenWhereTheLastOneWasLeft) {
  // The remembered folder belongs to the program, not to a window, so it is cleared before the
  // test, to be independent of earlier ones, and again at the end, before the folder used here is
  // deleted.
  TSaveDialog::ForgetFolder();
  // The process id in the name keeps test programs running at the same time out of each other's
  // folders. Leftovers of an earlier run are removed next.
  const QString folder = QDir::temp().filePath(QStringLiteral("floorbench-folders-%1").arg(QCoreApplication::applicationPid()));
  QDir(folder).removeRecursively();
  QDir().mkpath(folder + "/reports");
  const QString fixtures = QString::fromStdString(fixture::LoadFixture(""));

  TSaveDialogSeen firstSave;
  QString loadFolder;
  TSaveDialogSeen secondSave;
  // The order is the test. The save leaves the dialogs in reports, the first load only records
  // where it opened and cancels, the second load moves them to the fixtures, and the last save
  // records that and cancels. A cancelled step must not come between a move and the dialog that is
  // to show it unless it stays in the same folder.
  const std::pair<Qt::Key, TModalStep> steps[] = {
      {Qt::Key_S, SaveAs(folder + "/reports/a.txt", &firstSave)},
      {Qt::Key_O,
       [&](QWidget* modal) {
         QFileDialog* dialog = AsFileDialog(modal);
         if (!dialog) return;
         loadFolder = dialog->directory().absolutePath();
         DeferClick(DialogButton(dialog, QDialogButtonBox::Cancel));
       }},
      {Qt::Key_O, OpenFiles({fixtures + "good.so"})},
      {Qt::Key_S, CancelSave(&secondSave)},
  };
  // One script per step, so each dialog is matched with its own answer. The key only selects the
  // handler to call; it is not pressed here.
  for (const auto& [key, step] : steps) {
    TModalScript script({step});
    QTimer::singleShot(0, [this, key] {
      TApplication::Dispatch([&] {
        if (key == Qt::Key_O) Window->LoadKernelsClick();
        else Form().SaveReportSpeedButtonClick(Form().SaveReportSpeedButton);
      });
    });
    WaitUntil([&] { return script.Finished() && !QApplication::activeModalWidget(); });
    EXPECT_EQ(Str(script.Unexpected()), "");
  }
  // Makes sure that the first dialog did not already start in reports. Otherwise finding the load
  // dialog there would prove nothing.
  EXPECT_NE(Str(firstSave.Folder), Str(folder + "/reports"));
  EXPECT_TRUE(QFile::exists(folder + "/reports/a.txt"));
  EXPECT_EQ(Str(loadFolder), Str(folder + "/reports")) << "the load dialog where the save was";
  EXPECT_EQ(Form().FunctionDoubleSelectionRadioGroup->ItemCount(), 4);
  EXPECT_EQ(Str(secondSave.Folder), Str(QDir(fixtures).absolutePath())) << "the save dialog where the load was";
  TSaveDialog::ForgetFolder();
  QDir(folder).removeRecursively();
}

// A kernel file dropped on the form loads as File › Load kernels loads it, also where a part of
// the form takes drops of its own (the report pane, an edit); text dropped there stays text.
TEST_F(TMainWindowTest, AKernelFileDroppedOnTheFormLoadsIt) {
  // Plays a drag by hand: the drop is sent only if the enter event was accepted, as in a real
  // drag. The events only point to the data, so it must outlive the call, which the local objects
  // below do.
  const auto drop = [](QWidget* target, QMimeData* data) {
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    const bool accepted = enter.isAccepted();
    QDropEvent dropped(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    if (accepted) QApplication::sendEvent(target, &dropped);
    QApplication::processEvents();
    return accepted;
  };
  QMimeData good;
  good.setUrls({QUrl::fromLocalFile(QString::fromStdString(fixture::LoadFixture("good.so")))});
  EXPECT_TRUE(drop(Form().Label1, &good)) << "on a label: the window takes it";
  EXPECT_EQ(Form().FunctionDoubleSelectionRadioGroup->ItemCount(), 4);

  // Two files in one drop, each with one Double kernel, take the group from 4 items to 6.
  QMimeData two;
  two.setUrls({QUrl::fromLocalFile(QString::fromStdString(fixture::LoadFixture("wrong.so"))),
               QUrl::fromLocalFile(QString::fromStdString(fixture::LoadFixture("fraction.so")))});
  EXPECT_TRUE(drop(Form().ReportRichEdit->viewport(), &two)) << "on the report pane";
  EXPECT_EQ(Form().FunctionDoubleSelectionRadioGroup->ItemCount(), 6);
  EXPECT_EQ(Form().ReportRichEdit->Text().toStdString(), "") << "no file name typed into the pane";

  QMimeData text;
  text.setText("-2.5");
  // Emptied first, so that the dropped text is all the edit holds. The number of items checked
  // afterwards shows that text is not taken for a file.
  Form().XEdit->clear();
  drop(Form().XEdit, &text);
  EXPECT_EQ(Form().XEdit->text().toStdString(), "-2.5") << "text is dropped as text";
  EXPECT_EQ(Form().FunctionDoubleSelectionRadioGroup->ItemCount(), 6);
}

TEST_F(TMainWindowTest, SeveralFilesLoadInOrderAndLaterLoadsFollow) {
  Window->LoadKernelFiles({QString::fromStdString(fixture::LoadFixture("good.so"))});
  ClickItem(Form().FunctionDoubleSelectionRadioGroup, 3);
  Window->LoadKernelFiles({QString::fromStdString(fixture::LoadFixture("wrong.so")),
                           QString::fromStdString(fixture::LoadFixture("fraction.so"))});
  const QStringList items = Form().FunctionDoubleSelectionRadioGroup->Items();
  ASSERT_GE(items.size(), 5);
  EXPECT_EQ(items[3], "FloorDoubleRoundDown") << "earlier kernels keep their items";
  EXPECT_EQ(Form().FunctionDoubleSelectionRadioGroup->ItemIndex(), 3);
  // Counts from the other side: the kernel counts include three built-in ones for each of the
  // three precisions, so without those 9 the sum must equal what the libraries hold.
  EXPECT_EQ(Libraries.Kernels().size(), static_cast<std::size_t>(KernelCount(TPrecision::Extended) +
                                                                 KernelCount(TPrecision::Double) +
                                                                 KernelCount(TPrecision::Single) - 9));
}

// A file loaded again after a rebuild is no clash with itself: its kernels take the places of
// the old ones, the selected item runs the new code, and the tool windows opened before list the
// catalogue as it is now.
TEST_F(TMainWindowTest, LoadingARebuiltFileAgainReplacesItsKernelsInPlace) {
  const QString folder = QDir::temp().filePath(QStringLiteral("floorbench-reload-%1").arg(QCoreApplication::applicationPid()));
  QDir().mkpath(folder);
  const QString mine = folder + "/mine.so";
  // QFile::copy refuses to overwrite, so an old copy has to go first. The test works on a copy
  // because it replaces the file later.
  QFile::remove(mine);
  ASSERT_TRUE(QFile::copy(QString::fromStdString(fixture::LoadFixture("good.so")), mine));
  // The file to be rebuilt is loaded before another one. If its kernels were appended on reloading
  // instead of replaced, the order of the items would change and the comparison below would
  // notice.
  Window->LoadKernelFiles({mine, QString::fromStdString(fixture::LoadFixture("fraction.so"))});
  TVerifyWindow& verify = Window->ShowVerifyWindow();
  TTimingWindow& timing = Window->ShowTimingWindow();
  Form().ControlWordCheckPauseMs = 0;
  ClickItem(Form().FunctionDoubleSelectionRadioGroup, 3);
  Click(Form().ValidateDoubleButton);
  // Taken before the rebuild, as the names and the number of kernels must be the same after it.
  const QStringList items = Form().FunctionDoubleSelectionRadioGroup->Items();
  const std::size_t kernels = Libraries.Kernels().size();

  // The rebuild: a new file at the same path, its Double kernel now truncating.
  ASSERT_TRUE(QFile::remove(mine));
  ASSERT_TRUE(QFile::copy(QString::fromStdString(fixture::LoadFixture("rebuilt.so")), mine));
  TDialogWatcher dialogs;
  TApplication::Dispatch([&] { Window->LoadKernelFiles({mine}); });
  EXPECT_EQ(Str(dialogs.Texts()), "");
  EXPECT_EQ(Str(Form().FunctionDoubleSelectionRadioGroup->Items()), Str(items)) << "in place, before fraction.so's";
  EXPECT_EQ(Form().FunctionDoubleSelectionRadioGroup->ItemIndex(), 3);
  EXPECT_EQ(Libraries.Kernels().size(), kernels);
  EXPECT_EQ(Libraries.Kernels().front().File(), mine.toStdString());
  Click(Form().ValidateDoubleButton);
  // The report keeps both runs: the old code passed, the new code fails under the same name, since
  // truncating differs from the floor for negative fractions, as with -2.5, which gives -2 instead
  // of -3. This proves that the new code runs.
  EXPECT_EQ(Form().ReportRichEdit->Text().toStdString(), "FloorDoubleRoundDown\tPassed\r\nFloorDoubleRoundDown\tFailed\r\n");

  // A further file: the windows opened before list its kernels, the checks made there kept.
  verify.KernelList->item(0)->setCheckState(Qt::Unchecked);
  // The first entry was unchecked just before, so the refresh has to keep a choice made by hand.
  // The entry added at the end must arrive unchecked too.
  Window->LoadKernelFiles({QString::fromStdString(fixture::LoadFixture("wrong.so"))});
  for (QListWidget* list : {verify.KernelList, timing.KernelList}) {
    QStringList labels;
    for (int row = 0; row < list->count(); ++row) labels << list->item(row)->text();
    EXPECT_TRUE(labels.contains("FloorDoubleTruncates")) << Str(labels);
    EXPECT_TRUE(labels.contains("FloorDoubleTruncatesBelowMinusOne")) << Str(labels);
  }
  EXPECT_EQ(verify.KernelList->item(0)->checkState(), Qt::Unchecked);
  EXPECT_EQ(verify.KernelList->item(verify.KernelList->count() - 1)->checkState(), Qt::Unchecked);
  QDir(folder).removeRecursively();
}

// A command that holds the window shows the wait cursor and its name at the right of the menu
// bar until it ends (seen here while a loaded kernel's runner works, when timers run).
TEST_F(TMainWindowTest, ALongCommandShowsTheWaitCursorAndItsStatusUntilItEnds) {
  Window->LoadKernelFiles({QString::fromStdString(fixture::LoadFixture("blocker.so"))});
  InstallRunnerWaitForWindow();
  Form().ControlWordCheckPauseMs = 0;
  ClickItem(Form().FunctionDoubleSelectionRadioGroup, 3);
  QString status;
  Qt::CursorShape cursor = Qt::ArrowCursor;
  bool statusVisible = false;
  // Click does not return until the command ends, so the state during the command can only be read
  // from a timer that fires inside the wait. The values are copied out here and checked after
  // Click has returned, when the window is idle again.
  QTimer::singleShot(200, Window.get(), [&] {
    status = Window->CommandStatus()->text();
    const QLabel* label = Window->CommandStatus();
    // A label cuts off text that is too wide without any notice, so its room is compared with the
    // width the text needs.
    statusVisible = label->isVisible() && label->contentsRect().width() >= label->fontMetrics().horizontalAdvance(status);
    if (const QCursor* shown = QApplication::overrideCursor()) cursor = shown->shape();
    if (const char* folder = std::getenv("FLOORBENCH_SCREENSHOTS"))
      Window->grab().save(QString::fromLocal8Bit(folder) + "/window-command-status.png");
    // Sent last, after the status and the cursor have been recorded, because it acts on the
    // command that is still running.
    QTest::keyClick(&Form(), Qt::Key_Escape);
  });
  TDialogWatcher dialogs;
  Click(Form().ValidateDoubleButton);
  // The hook and the cancel state are not tied to this window, so both are reset here, or they
  // would carry over into later tests.
  SetRunnerWaitHook(nullptr);
  ClearRunnersCancel();
  EXPECT_EQ(status.toStdString(), "Running Validate Double…");
  EXPECT_TRUE(statusVisible) << "shown whole";
  EXPECT_EQ(cursor, Qt::WaitCursor);
  EXPECT_EQ(Window->CommandStatus()->text().toStdString(), "");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Every refusal is the loader's message, as the command line prints it, and nothing of any
// chosen file joins the catalogue: not even the good file before the bad one.
TEST_F(TMainWindowTest, ARefusedFileShowsTheLoadersMessageAndLoadsNothingOfTheChoice) {
  // Each message is the path of the refused file followed by the reason. Three of the cases put
  // good.so first, to show that a file which would load alone is dropped together with the refused
  // one.
  const struct {
    const char* Name;
    std::vector<std::string> Files;
    std::string Message;
  } cases[] = {
      {"clash with a built-in kernel", {"good.so", "clash.so"},
       fixture::LoadFixture("clash.so") + ": FloorDoubleQVM1 clashes with a built-in kernel."},
      {"not an ELF file", {"notelf.so"}, fixture::LoadFixture("notelf.so") + ": not an ELF shared object for x86-64."},
      {"missing", {"good.so", "absent.so"}, fixture::LoadFixture("absent.so") + ": not found."},
      {"the same name twice", {"good.so", "twin.so"},
       fixture::LoadFixture("twin.so") + ": FloorDoubleRoundDown clashes with the same name in " +
           fixture::LoadFixture("good.so") + "."},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    QStringList files;
    for (const std::string& file : row.Files) files << QString::fromStdString(fixture::LoadFixture(file));
    TDialogWatcher dialogs;
    const int height = Window->height();
    TApplication::Dispatch([&] { Window->LoadKernelFiles(files); });
    EXPECT_EQ(Str(dialogs.Texts()), row.Message);
    // Checks the places where a partly loaded choice would show: the registered kernels, the items
    // of the group, the libraries and the height of the window.
    EXPECT_EQ(KernelCount(TPrecision::Double), 3);
    EXPECT_EQ(Form().FunctionDoubleSelectionRadioGroup->ItemCount(), 3);
    EXPECT_TRUE(Libraries.Kernels().empty());
    EXPECT_EQ(Window->height(), height);
  }
}

// --- Fitting the screen ---

class TMainWindowWithManyKernels : public TMainWindowTest, public testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    // The kernels are loaded and registered before Open, so the form is constructed with the long
    // lists already there, unlike in the tests that load into an open window. The inherited
    // TearDown removes them again.
    Libraries.Load(UiFixture(GetParam()));
    AddLoadedKernels(Libraries);
    Open();
  }
};

// Every command button and the whole window on the screen, whatever the screen (the tests run
// once more on a 1280 x 1024 one).
TEST_P(TMainWindowWithManyKernels, TheWindowAndEveryButtonStayOnTheScreenAndTheGroupsScroll) {
  const QRect screen = Window->screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(Window->frameGeometry())) << "window " << Window->frameGeometry().height() << " high";
  for (QPushButton* button : Form().findChildren<QPushButton*>()) {
    SCOPED_TRACE(button->objectName().toStdString());
    // Each button is checked twice: against the screen, in screen coordinates, and against the
    // form, in the form's own, since a button outside the form would be clipped even with room on
    // the screen.
    const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
    EXPECT_TRUE(screen.contains(onScreen));
    EXPECT_TRUE(Form().rect().contains(QRect(button->mapTo(&Form(), QPoint(0, 0)), button->size())));
  }
  auto* scroller = Form().findChild<QScrollArea*>("FunctionGroupsScroller");
  ASSERT_NE(scroller, nullptr);
  EXPECT_TRUE(scroller->isVisible());
  EXPECT_EQ(scroller->geometry().bottom(), Form().ReportRichEdit->geometry().bottom()) << "as tall as the report";
  EXPECT_LT(scroller->geometry().right(), Form().ReportRichEdit->geometry().left());
  EXPECT_GE(Form().ErrorEdit->geometry().top(), scroller->geometry().bottom());

  // The items one under the other from the top, the first one in the group's first row.
  TRadioGroup* group = Form().FunctionDoubleSelectionRadioGroup;
  EXPECT_LT(group->ItemButton(0)->y(), 2 * ItemPitchInTests) << "no gap above the first item";
  EXPECT_LE(group->ItemButton(1)->y() - group->ItemButton(0)->y(), ItemPitchInTests);

  // The last item is reached by the keyboard and scrolled into view, and it works.
  const int last = group->ItemCount() - 1;
  // The focus is set from code and the events processed, so that the scroller can follow before
  // the position is read. The item's place is then taken relative to the viewport, the part that
  // is visible, and must lie wholly inside it.
  group->ItemButton(last)->setFocus(Qt::OtherFocusReason);
  QApplication::processEvents();
  const QRect item(group->ItemButton(last)->mapTo(scroller->viewport(), QPoint(0, 0)), group->ItemButton(last)->size());
  EXPECT_TRUE(scroller->viewport()->rect().contains(item));
  PressKey(group->ItemButton(last), Qt::Key_Space);
  EXPECT_EQ(group->ItemIndex(), last);
  // The last item of the group and the last registered kernel must be the same one, so a selection
  // far down the list still reaches the right code.
  EXPECT_EQ(std::string(KernelLabel(TPrecision::Double, last)), group->Items().back().toStdString());
}

INSTANTIATE_TEST_SUITE_P(Loaded, TMainWindowWithManyKernels, testing::Values("many25.so", "many2000.so"),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in the name of
                           // a parameterised test, so the part from the dot on is cut off:
                           // "many25.so" becomes many25.
                           const std::string file = info.param;
                           return file.substr(0, file.find('.'));
                         });

TEST_F(TMainWindowTest, AClippedItemIsCutWithAnEllipsisAndItsTooltipIsTheWholeLabel) {
  Window->LoadKernelFiles({QString::fromStdString(UiFixture("many25.so"))});
  TRadioGroup* group = Form().FunctionDoubleSelectionRadioGroup;
  QRadioButton* clipped = group->ItemButton(3);
  EXPECT_EQ(group->Items()[3], "FloorDoubleLongTagForTheEllipsis1");
  // The ellipsis is one character, so chopping one off leaves the part of the label that is shown,
  // which must be the beginning of the whole. Items() keeps the full label; only the text on the
  // button is shortened.
  EXPECT_TRUE(clipped->text().endsWith(QChar(0x2026))) << clipped->text().toStdString();
  EXPECT_TRUE(group->Items()[3].startsWith(clipped->text().chopped(1)));
  EXPECT_LE(clipped->sizeHint().width(), clipped->width()) << "what is shown fits";
  EXPECT_EQ(clipped->toolTip(), "FloorDoubleLongTagForTheEllipsis1");
  EXPECT_EQ(group->ItemButton(0)->text(), "FloorDoubleQVM1") << "a label that fits is shown whole";
  EXPECT_EQ(group->ItemButton(0)->toolTip(), "");
}

// --- Help ---

TEST(KernelContract, IsTheHeadersContractAsPlainText) {
  // The text is available without a window. The last three checks make sure that the comment marks
  // are stripped and that no code behind the comment has come along.
  const QString text = TMainWindow::KernelContractText();
  EXPECT_TRUE(text.startsWith("floorbench kernel types: what a floor kernel is and promises.")) << text.toStdString();
  EXPECT_TRUE(text.contains("The contract, checked by validation:\n  1. For every X of its precision"));
  EXPECT_TRUE(text.contains("TFloorDoubleFunction    the argument in %xmm0; result in %rax."));
  EXPECT_FALSE(text.contains("/*"));
  EXPECT_FALSE(text.contains("\n *"));
  EXPECT_FALSE(text.contains("#define")) << "the comment only";
}

TEST_F(TMainWindowTest, HelpShowsTheContractAndAbout) {
  QString about;
  QString contractTitle, contractText;
  // The steps answer the dialogs in the order in which they open: first the contract, then the
  // message about the program. The triggers below must keep the same order.
  TModalScript script({
      [&](QWidget* modal) {
        contractTitle = modal->windowTitle();
        // If the dialog has no text field, the string stays empty and the comparison with the
        // contract fails, instead of the step using a null pointer.
        if (auto* text = modal->findChild<QPlainTextEdit*>()) contractText = text->toPlainText();
        // The rejection is queued, so the step returns before the dialog starts to close.
        QTimer::singleShot(0, modal, [modal] { static_cast<QDialog*>(modal)->reject(); });
      },
      AnswerMessage(QMessageBox::Ok, &about),
  });
  Window->Command("&Kernel contract")->trigger();
  Window->Command("&About floorbench")->trigger();
  EXPECT_TRUE(script.Finished());
  EXPECT_EQ(contractTitle, "Kernel contract");
  EXPECT_EQ(contractText, TMainWindow::KernelContractText());
  EXPECT_TRUE(about.startsWith("floorbench 1.1")) << about.toStdString();
  EXPECT_TRUE(about.contains("Free software under the MIT licence")) << about.toStdString();
}
