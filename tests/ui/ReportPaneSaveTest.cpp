// SPDX-License-Identifier: MIT
// Saving the report from the main form through the real file-save dialog, driven as a user would.
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <QDir>
#include <QFileSystemModel>
#include <QTemporaryDir>

#include "ReportPaneDriver.h"
#include "WindowDriver.h"
#include "rtl/Exceptions.h"
#include "ui/SaveDialog.h"

using namespace testing_report;
using testing_ui::Click;

namespace {

class ReportSave : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Folder.isValid());
    // The dialog starts in the working folder: there, whatever a save writes stays in sight.
    ASSERT_TRUE(QDir::setCurrent(Folder.path()));
    Form = std::make_unique<TMainForm>();
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    Form->ReportRichEdit->AppendLine("FloorExtendedQVM1\tPassed");
    Form->ReportRichEdit->AppendLine("FloorDoubleRTL\t42");
  }
  void TearDown() override {
    Form.reset();
    QDir::setCurrent(WorkingFolder);
  }

  QString PathOf(const QString& name) const { return Folder.filePath(name); }
  // Clicks the save button and answers the windows that come up with the steps.
  void Save(std::vector<TModalStep> steps) {
    TModalScript script(std::move(steps));
    Click(Form->SaveReportSpeedButton);
    EXPECT_TRUE(script.Finished()) << "a window the test expected did not come up";
    EXPECT_EQ(script.Unexpected().join(" | ").toStdString(), "");
  }
  // Hidden entries too: a temporary file left behind by a failed save would be one.
  QStringList FolderEntries() const {
    return QDir(Folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System);
  }

  static constexpr const char* Report = "FloorExtendedQVM1\tPassed\r\nFloorDoubleRTL\t42\r\n";
  testing_x87::TStartupWordGuard StartupWord;
  const QString WorkingFolder = QDir::currentPath();
  QTemporaryDir Folder;
  std::unique_ptr<TMainForm> Form;
};

TEST_F(ReportSave, DialogOffersTheTextFilterAndTheReportNameAndTheFileHoldsThePane) {
  TSaveDialogSeen seen;
  Save({SaveAs(PathOf("report.txt"), &seen)});
  EXPECT_EQ(seen.ProposedName.toStdString(), "FloorBenchReportPX.Txt");
  EXPECT_EQ(seen.Filters.join(" | ").toStdString(), "Text files (*.txt)");
  EXPECT_EQ(Form->SaveDialog1->Options, ofOverwritePrompt | ofEnableSizing) << "exactly these two";
  EXPECT_TRUE(seen.ConfirmsOverwrite);
  EXPECT_TRUE(seen.Resizable);
  EXPECT_EQ(FileBytes(PathOf("report.txt")), Report);
  EXPECT_EQ(Form->ReportRichEdit->Text().toStdString(), Report);
}

TEST_F(ReportSave, ProposesTheReportNameAgainAfterASaveUnderAnotherName) {
  Save({SaveAs(PathOf("other.txt"))});
  TSaveDialogSeen seen;
  Save({CancelSave(&seen)});
  EXPECT_EQ(seen.ProposedName.toStdString(), "FloorBenchReportPX.Txt");
}

TEST_F(ReportSave, NameWithoutExtensionIsKeptAsTyped) {
  Save({SaveAs(PathOf("report"))});
  EXPECT_EQ(FolderEntries().join(" | ").toStdString(), "report");
  EXPECT_EQ(FileBytes(PathOf("report")), Report);
}

TEST_F(ReportSave, CancelWritesNothingAndShowsNothing) {
  Save({CancelSave()});
  EXPECT_EQ(FolderEntries().join(" | ").toStdString(), "");
  EXPECT_EQ(Form->ReportRichEdit->Text().toStdString(), Report);
}

TEST_F(ReportSave, ReplacingAFileAsksFirstAndOnConsentReplacesIt) {
  const QString path = PathOf("report.txt");
  const std::string longer(4096, 'x');
  WriteFile(path, longer);

  QString question;
  // Declined: back in the dialog, then cancelled; the file is untouched.
  Save({SaveAs(path), AnswerMessage(QMessageBox::No, &question), CancelSave()});
  EXPECT_TRUE(question.contains("report.txt")) << question.toStdString();
  EXPECT_EQ(FileBytes(path), longer);

  Save({SaveAs(path), AnswerMessage(QMessageBox::Yes)});
  EXPECT_EQ(FileBytes(path), Report) << "replaced, not extended";
}

TEST_F(ReportSave, FolderWithoutWriteAccessShowsCannotCreateFile) {
  const QString folder = PathOf("read-only");
  ASSERT_TRUE(QDir().mkdir(folder));
  ASSERT_TRUE(QFile::setPermissions(Folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                       QFile::ReadOther | QFile::ExeOther));
  ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
  const QString path = folder + "/report.txt";
  // Root writes anywhere: save as the unprivileged user, from the click on Save to the message.
  const bool root = geteuid() == 0;
  QString message;
  Save({SaveAs(path, nullptr, [root] { if (root) { ASSERT_EQ(seteuid(65534), 0); } }),
        [&](QWidget* modal) {
          if (root) {
            ASSERT_EQ(seteuid(0), 0);
          }
          AnswerMessage(QMessageBox::Ok, &message)(modal);
        }});
  if (root && geteuid() != 0) {
    ASSERT_EQ(seteuid(0), 0);
  }
  EXPECT_EQ(message.toStdString(), msg::Format(msg::CannotCreateFile, path.toStdString()) + ".");
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_EQ(Form->ReportRichEdit->Text().toStdString(), Report);
}

TEST_F(ReportSave, WriteFailureShowsFailedToSaveStream) {
  // A file-size limit below the report's length: the write fails (SIGXFSZ is ignored), and the
  // report it was to replace stays whole.
  const QString path = PathOf("report.txt");
  WriteFile(path, "old report\r\n");
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  const rlimit small{16, before.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  QString message;
  Save({SaveAs(path), AnswerMessage(QMessageBox::Yes), AnswerMessage(QMessageBox::Ok, &message)});
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
  EXPECT_EQ(message.toStdString(), std::string(msg::SaveStreamFailed) + ".");
  EXPECT_EQ(FileBytes(path), "old report\r\n");
  EXPECT_EQ(FolderEntries().join(" | ").toStdString(), "report.txt") << "no temporary file left";
  EXPECT_EQ(Form->ReportRichEdit->Text().toStdString(), Report);
}

// A device is never replaced by a plain file, and a FIFO without a reader blocked the window.
TEST_F(ReportSave, DeviceOrFifoIsRefusedWithCannotCreateFile) {
  const QString fifo = PathOf("pipe");
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
  for (const QString& path : {QStringLiteral("/dev/full"), fifo}) {
    SCOPED_TRACE(path.toStdString());
    QString message;
    // It exists, so the dialog asks before "replacing" it.
    Save({SaveAs(path), AnswerMessage(QMessageBox::Yes), AnswerMessage(QMessageBox::Ok, &message)});
    EXPECT_EQ(message.toStdString(), msg::Format(msg::CannotCreateFile, path.toStdString()) + ".");
  }
  EXPECT_TRUE(QFileInfo("/dev/full").exists() && !QFileInfo("/dev/full").isFile());
  EXPECT_EQ(FolderEntries().join(" | ").toStdString(), "pipe") << "still the FIFO, nothing beside it";
}

TEST_F(ReportSave, ClearEmptiesThePaneAndTheNextSaveWritesNoBytes) {
  Form->ReportRichEdit->moveCursor(QTextCursor::End);
  TypeInto(Form->ReportRichEdit, "typed");
  Click(Form->ClearButton);
  EXPECT_EQ(Form->ReportRichEdit->Text().toStdString(), "");
  Save({SaveAs(PathOf("empty.txt"))});
  EXPECT_EQ(FileBytes(PathOf("empty.txt")), "");
  EXPECT_EQ(QFileInfo(PathOf("empty.txt")).size(), 0);
}

// Ends the test process if the window's thread blocks: a hang would stall the whole run.
class TWatchdog {
 public:
  explicit TWatchdog(unsigned seconds) {
    std::signal(SIGALRM, [](int) {
      const char text[] = "watchdog: the save dialog blocked\n";
      (void)!write(2, text, sizeof text - 1);
      _exit(1);
    });
    alarm(seconds);
  }
  ~TWatchdog() { alarm(0); }
  TWatchdog(const TWatchdog&) = delete;
  TWatchdog& operator=(const TWatchdog&) = delete;
};

// The names of the entries of a folder that anything opened, as inotify reports them.
class TOpenedFiles {
 public:
  explicit TOpenedFiles(const QString& folder) : FFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(inotify_add_watch(FFd, QFile::encodeName(folder).constData(), IN_OPEN | IN_ACCESS), 0);
  }
  ~TOpenedFiles() { ::close(FFd); }
  TOpenedFiles(const TOpenedFiles&) = delete;
  TOpenedFiles& operator=(const TOpenedFiles&) = delete;

  QStringList Names() const {
    QStringList names;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(FFd, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        // The folder itself is read to list it; that is no file's content.
        if (event->len > 0 && !(event->mask & IN_ISDIR)) names << QString::fromLocal8Bit(event->name);
        at += sizeof(inotify_event) + event->len;
      }
    }
    names.removeDuplicates();
    return names;
  }

 private:
  int FFd;
};

// Typing a folder such as /proc/ lists it: the dialog must tell its entries apart by name alone.
// Reading /proc/kmsg to guess its type blocked the window for good; a pipe with no writer blocks
// the same way, and a file without a telling name invites a look at its content.
TEST_F(ReportSave, ListingAFolderOpensNoFileInIt) {
  const QString folder = PathOf("listed");
  ASSERT_TRUE(QDir().mkdir(folder));
  WriteFile(folder + "/notes", "#!/bin/sh\necho plain text\n");
  WriteFile(folder + "/data.txt", "text");
  ASSERT_EQ(mkfifo(QFile::encodeName(folder + "/kmsg").constData(), 0600), 0);
  TOpenedFiles opened(folder);
  TWatchdog watchdog(60);

  bool listed = false;
  Save({[&](QWidget* modal) {
    QFileDialog* dialog = AsFileDialog(modal);
    if (!dialog) return;
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, folder + "/");
    // Wait until every entry shown (the filter hides some) has its icon and type, which the
    // dialog's model works out on a thread of its own.
    auto* model = dialog->findChild<QFileSystemModel*>();
    listed = QTest::qWaitFor([&] {
      const QModelIndex parent = model->index(folder);
      if (model->rowCount(parent) < 1) return false;
      for (int row = 0; row < model->rowCount(parent); ++row)
        if (model->fileIcon(model->index(row, 0, parent)).isNull() || model->type(model->index(row, 0, parent)).isEmpty())
          return false;
      return true;
    }, 10000);
    QTest::qWait(300);  // anything still under way
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    DeferClick(DialogButton(dialog, QDialogButtonBox::Cancel));
  }});
  EXPECT_TRUE(listed);
  EXPECT_EQ(opened.Names().join(" | ").toStdString(), "");
  EXPECT_EQ(Form->ReportRichEdit->Text().toStdString(), Report);
}

TEST(SaveDialogFilter, DescriptionAndPatternsBecomeQtNameFilters) {
  EXPECT_EQ(TSaveDialog::NameFilters("Text files (*.txt)|*.TXT"), QStringList{"Text files (*.txt)"});
  EXPECT_EQ(TSaveDialog::NameFilters("Reports|*.txt;*.log|All|*"), (QStringList{"Reports (*.txt *.log)", "All (*)"}));
}

}  // namespace
