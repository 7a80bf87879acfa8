// SPDX-License-Identifier: MIT
// The window "Kernel source": a kernel typed into the editor, checked with Ctrl+Return, found in
// the form's group; a build error marked at its line; a wrong kernel's first failing value; a
// second check of the same file replacing its kernels rather than clashing with them.
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>

#include "WindowDriver.h"
#include "command/RunnerClient.h"
#include "kernels/Kernels.h"
#include "kernels/PrecisionTraits.h"
#include "load/KernelLibrary.h"
#include "load/LoadFixtures.h"
#include "support/EnvironmentGuard.h"
#include "ui/MainWindow.h"
#include "ui/SourceWindow.h"

using namespace testing_ui;

namespace {

class TSourceWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Folder.isValid());
    Window = std::make_unique<TMainWindow>(std::make_unique<TMainForm>(), Libraries);
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  }
  void TearDown() override {
    Window.reset();
    RemoveAddedFloorKernels();
  }
  TSourceWindow& Source() {
    TSourceWindow& source = Window->ShowSourceWindow();
    source.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&source));
    return source;
  }
  QString Path(const char* name) const { return Folder.filePath(QString::fromLatin1(name)); }
  int Count(const QStringList& items, const QString& item) const { return static_cast<int>(items.count(item)); }

  QTemporaryDir Folder;
  testing_env::TEnvironmentGuard Cache{"XDG_CACHE_HOME", QDir(Folder.path()).filePath("cache").toUtf8().constData()};
  testing_x87::TStartupWordGuard StartupWord;
  fixture::TSlotGuard Slots;
  TKernelLibraries Libraries;
  std::unique_ptr<TMainWindow> Window;
};

int LineOf(const QString& text, const QString& part) {
  return static_cast<int>(text.left(text.indexOf(part)).count(QLatin1Char('\n'))) + 1;
}

TEST_F(TSourceWindowTest, EveryPrecisionHasItsTemplateAndANewKernelIsUnsaved) {
  for (TPrecision precision : AllPrecisions) {
    SCOPED_TRACE(std::string(PrecisionName(precision)));
    TSourceWindow& source = Source();
    source.NewKernel(precision);
    const QString tag = QStringLiteral("Floor%1Mine:").arg(QString::fromLatin1(PrecisionName(precision).data()));
    EXPECT_TRUE(source.Editor()->toPlainText().contains(tag));
    EXPECT_TRUE(source.File().isEmpty());
    EXPECT_EQ(source.windowTitle().toStdString(), "Kernel source *");
  }
}

// The x87's mnemonics stand apart (bold) from the others; a word after them is no mnemonic.
TEST_F(TSourceWindowTest, TheX87sMnemonicsAreHighlightedApart) {
  TSourceWindow& source = Source();
  source.NewKernel(TPrecision::Double);
  const auto boldAt = [&](const QString& line, const QString& word) {
    for (QTextBlock block = source.Editor()->document()->begin(); block.isValid(); block = block.next()) {
      if (!block.text().startsWith(line)) continue;
      const int at = static_cast<int>(block.text().indexOf(word));
      for (const QTextLayout::FormatRange& range : block.layout()->formats())
        if (range.start <= at && at < range.start + range.length) return range.format.fontWeight() == QFont::Bold;
      return false;
    }
    ADD_FAILURE() << "no line " << line.toStdString();
    return false;
  };
  EXPECT_TRUE(boldAt(QStringLiteral("        fistpll"), QStringLiteral("fistpll")));
  EXPECT_TRUE(boldAt(QStringLiteral("        fldcw"), QStringLiteral("fldcw")));
  EXPECT_FALSE(boldAt(QStringLiteral("        movq"), QStringLiteral("movq")));
  EXPECT_FALSE(boldAt(QStringLiteral("        .type"), QStringLiteral("function"))) << "@function is no x87 mnemonic";
}

TEST_F(TSourceWindowTest, ATypedKernelIsCheckedByCtrlReturnAndJoinsTheFormsGroupOnce) {
  TSourceWindow& source = Source();
  source.NewKernel(TPrecision::Double);
  QString text = TSourceWindow::TemplateText(TPrecision::Double);
  text.replace(QStringLiteral("FloorDoubleMine"), QStringLiteral("FloorDoubleTyped"));
  source.Editor()->clear();
  // Typed as a person types it, line by line.
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (qsizetype i = 0; i < lines.size(); ++i) {
    QTest::keyClicks(source.Editor(), lines[i]);
    if (i + 1 < lines.size()) QTest::keyClick(source.Editor(), Qt::Key_Return);
  }
  ASSERT_EQ(source.Editor()->toPlainText(), text);
  source.SaveTo(Path("typed.S"));
  EXPECT_EQ(source.windowTitle().toStdString(), "Kernel source – typed.S");

  QTest::keyClick(source.Editor(), Qt::Key_Return, Qt::ControlModifier);
  ASSERT_EQ(source.LastCheck().Kernels.size(), 1u) << source.Output()->toPlainText().toStdString();
  const TCheckedKernel& checked = source.LastCheck().Kernels.front();
  EXPECT_EQ(checked.Verified.Label, "FloorDoubleTyped");
  EXPECT_FALSE(checked.Failed()) << checked.Line;
  EXPECT_TRUE(checked.Timing.has_value()) << checked.TimingFailure;
  EXPECT_TRUE(source.Output()->toPlainText().contains(QStringLiteral("FloorDoubleTyped"))) ;
  EXPECT_EQ(Count(Window->Form().FunctionSelectionGroup(TPrecision::Double)->Items(), QStringLiteral("FloorDoubleTyped")), 1);

  // An assembler error: marked at its own line, nothing loaded anew.
  QString broken = text;
  broken.replace(QStringLiteral("fldl    -24(%rsp)"), QStringLiteral("fldx    -24(%rsp)"));
  source.Editor()->setPlainText(broken);
  EXPECT_FALSE(source.Check());
  const int line = LineOf(broken, QStringLiteral("fldx"));
  EXPECT_EQ(source.Editor()->MarkedLines(), std::vector<int>{line});
  EXPECT_TRUE(source.Output()->toPlainText().contains(Path("typed.S") + ":" + QString::number(line) + ": Error"))
      << source.Output()->toPlainText().toStdString();

  // Selected in its group, the kernel is in the Double slot; after the next check the slot holds
  // the new text's kernel, not the one it replaced.
  TRadioGroup* group = Window->Form().FunctionSelectionGroup(TPrecision::Double);
  group->SetItemIndex(static_cast<int>(group->Items().indexOf(QStringLiteral("FloorDoubleTyped"))));
  ASSERT_NE(SlotLoadedKernel(TPrecision::Double), nullptr);

  // Rounding to nearest instead of down: checked again under the same label, Failed with the
  // first failing value, and the group still holds it once.
  QString wrong = text;
  wrong.replace(QStringLiteral("orl     $0x0400, %eax"), QStringLiteral("orl     $0x0000, %eax"));
  source.Editor()->setPlainText(wrong);
  EXPECT_TRUE(source.Editor()->MarkedLines().empty()) << "an edit clears the marks";
  ASSERT_TRUE(source.Check());
  ASSERT_EQ(source.LastCheck().Kernels.size(), 1u);
  EXPECT_TRUE(source.LastCheck().Kernels.front().Failed());
  EXPECT_TRUE(source.Output()->toPlainText().contains(QStringLiteral("first failing value: ")))
      << source.Output()->toPlainText().toStdString();
  EXPECT_EQ(Count(Window->Form().FunctionSelectionGroup(TPrecision::Double)->Items(), QStringLiteral("FloorDoubleTyped")), 1);
  ASSERT_NE(SlotLoadedKernel(TPrecision::Double), nullptr);
  EXPECT_EQ(SlotLoadedKernel(TPrecision::Double)->Source, LoadedKernelNamed("FloorDoubleTyped")->Source)
      << "the slot still holds the kernel of the text before";
  EXPECT_EQ(group->Items()[group->ItemIndex()].toStdString(), "FloorDoubleTyped");
}

// A kernel that crashes in the check: its Failed row with the cause, and the window stays.
TEST_F(TSourceWindowTest, AKernelThatCrashesIsItsFailedRow) {
  {
    QFile file(Path("crash.S"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("        .text\n        .globl FloorSingleCrash\n        .type FloorSingleCrash, @function\n"
               "FloorSingleCrash:\n        .cfi_startproc\n        xorl %eax, %eax\n        movq (%rax), %rax\n"
               "        ret\n        .cfi_endproc\n        .section .note.GNU-stack,\"\",@progbits\n");
  }
  TSourceWindow& source = Source();
  source.OpenSource(Path("crash.S"));
  EXPECT_EQ(source.windowTitle().toStdString(), "Kernel source – crash.S");
  ASSERT_TRUE(source.Check());
  ASSERT_EQ(source.LastCheck().Kernels.size(), 1u);
  EXPECT_TRUE(source.LastCheck().Kernels.front().Failed());
  EXPECT_TRUE(source.Output()->toPlainText().contains(QStringLiteral("  crashed: Segmentation fault")))
      << source.Output()->toPlainText().toStdString();
  EXPECT_EQ(Count(Window->Form().FunctionSelectionGroup(TPrecision::Single)->Items(), QStringLiteral("FloorSingleCrash")), 1);
  EXPECT_TRUE(source.isVisible());
}

}  // namespace
