// SPDX-License-Identifier: MIT
// The application object: its title and the default exception dialog.
#include <QTimer>

#include "WindowDriver.h"
#include "rtl/Exceptions.h"
#include "support/ExceptionTextCases.h"
#include "ui/Application.h"

using namespace testing_ui;

namespace {

// The directory is dropped, the name is cut at its first point, and the characters after the first
// become lower case. "/opt/FloorBench.exe" becomes "FloorBench", then "Floorbench". The first
// character keeps its case, and a name that starts with a point gives an empty title.
TEST(ApplicationTitle, IsTheFileNameCutBeforeItsFirstPointWithTheRestInLowerCase) {
  const struct {
    const char* File;
    const char* Title;
  } cases[] = {
      {"/usr/local/bin/floorbench", "floorbench"},
      {"/opt/FloorBench.exe", "Floorbench"},
      {"FLOOR.BENCH.EXE", "Floor"},
      {"/home/u/Floor-Bench_2", "Floor-bench_2"},
      {"/tmp/.hidden", ""},
  };
  for (const auto& row : cases) EXPECT_EQ(TApplication::TitleOf(row.File), row.Title) << row.File;
  EXPECT_EQ(TApplication::Title(), "floorbench_ui_tests") << "this program's own file";
}

TEST(ExceptionDialogText, GetsAFullStopWhenTheLastCharacterIsAboveThePoint) {
  for (const auto& row : fixture::ExceptionTextCases)
    EXPECT_EQ(TApplication::ExceptionText(row.Message), QString::fromUtf8(row.Text)) << row.Message;
}

TEST(ExceptionDialog, IsModalWithTheErrorIconOneOkButtonAndTheTitleAsCaption) {
  TDialogWatcher dialogs;
  bool after = false;
  TApplication::Dispatch([&] {
    throw EInvalidOp("Invalid floating point operation");
    after = true;
  });
  // An assertion that stops the test, because the next line indexes the first entry.
  ASSERT_EQ(dialogs.Seen().size(), 1u);
  const TDialogSeen& seen = dialogs.Seen()[0];
  EXPECT_EQ(seen.Text, "Invalid floating point operation.");
  EXPECT_EQ(seen.Caption, TApplication::Title());
  EXPECT_EQ(seen.Icon, QMessageBox::Critical);
  EXPECT_EQ(seen.Buttons, QMessageBox::Ok);
  EXPECT_EQ(seen.ButtonCount, 1);
  EXPECT_FALSE(after);
}

TEST(ExceptionDialog, ShowsMarkupInAMessageAsText) {
  TDialogWatcher dialogs;
  TApplication::Dispatch([] { throw EFCreateError("Cannot create file <b>x</b>"); });
  ASSERT_EQ(dialogs.Seen().size(), 1u);
  // With Qt's automatic format the box could take the tags for rich text and show a bold x.
  EXPECT_EQ(dialogs.Seen()[0].Format, Qt::PlainText);
}

TEST(ExceptionDialog, DispatchShowsNothingWhenTheHandlerSucceeds) {
  TDialogWatcher dialogs;
  int runs = 0;
  TApplication::Dispatch([&] { ++runs; });
  // Runs the event loop briefly, so that a dialog queued for later would also be seen.
  QTest::qWait(20);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(dialogs.Seen().empty());
}

// Right after the file dialog closes no window is active: a box without a parent was centred on
// the screen and could sit behind the window it blocks.
TEST(ExceptionDialog, BelongsToTheMainFormWhenNoWindowIsActive) {
  QWidget mainForm;
  TApplication::SetMainForm(&mainForm);
  ASSERT_EQ(QApplication::activeWindow(), nullptr);
  QWidget* parent = nullptr;
  bool seen = false;
  QTimer answer;
  answer.setInterval(5);
  // Dispatch blocks while the box is open, so this timer answers it from the box's own event loop.
  // A tick that finds no visible box leaves the work to the next one, and the parent is read
  // before the click closes the box.
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    seen = true;
    parent = box->parentWidget();
    box->button(QMessageBox::Ok)->click();
  });
  answer.start();
  TApplication::Dispatch([] { throw EOutOfResources("Failed to Save Stream"); });
  // The form is a local variable, so the application must let go of it before the test returns.
  TApplication::SetMainForm(nullptr);
  EXPECT_TRUE(seen);
  EXPECT_EQ(parent, &mainForm);
}

}  // namespace

namespace {

// The window shows the program's icon, the one its desktop entry names.
TEST(ApplicationIcon, IsTheProgramsOwnPicture) {
  const QIcon icon = QApplication::windowIcon();
  ASSERT_FALSE(icon.isNull());
  // Images compare equal only with the same size and format, so both sides are converted to ARGB32
  // first.
  const QImage shown = icon.pixmap(48, 48).toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage file = QImage(QStringLiteral(FLOORBENCH_SOURCE_DIR "/data/floorbench.png")).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(file.isNull());
  EXPECT_EQ(shown, file);
}

}  // namespace
