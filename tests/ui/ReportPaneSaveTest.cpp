// Saving the report from the main form through the real file-save dialog, driven as a user would.
#include <unistd.h>

#include <QDir>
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
  QStringList FolderEntries() const { return QDir(Folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries); }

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
  QString message;
  // The device exists, so the dialog asks before "replacing" it.
  Save({SaveAs("/dev/full"), AnswerMessage(QMessageBox::Yes), AnswerMessage(QMessageBox::Ok, &message)});
  EXPECT_EQ(message.toStdString(), std::string(msg::SaveStreamFailed) + ".");
  EXPECT_EQ(Form->ReportRichEdit->Text().toStdString(), Report);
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

TEST(SaveDialogFilter, DescriptionAndPatternsBecomeQtNameFilters) {
  EXPECT_EQ(TSaveDialog::NameFilters("Text files (*.txt)|*.TXT"), QStringList{"Text files (*.txt)"});
  EXPECT_EQ(TSaveDialog::NameFilters("Reports|*.txt;*.log|All|*"), (QStringList{"Reports (*.txt *.log)", "All (*)"}));
}

}  // namespace
