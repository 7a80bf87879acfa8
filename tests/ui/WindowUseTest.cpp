// SPDX-License-Identifier: MIT
// The window in use: keys on buttons, the cursor while a command runs, what the picture buttons
// say of themselves, readable fields under a dark desktop palette, items centred in their groups.
#include <QApplication>
#include <QCursor>
#include <QPalette>
#include <QRadioButton>
#include <cmath>
#include <optional>

#include "WindowDriver.h"
#include "rtl/Exceptions.h"
#include "ui/Colors.h"

using namespace testing_ui;

namespace {

// --- Return and Enter press the focused button ---

struct TKeyCase {
  const char* Name;
  Qt::Key Key;
  Qt::KeyboardModifiers Modifiers;
};
const TKeyCase PressingKeys[] = {
    {"Return", Qt::Key_Return, Qt::NoModifier},
    {"Enter on the keypad", Qt::Key_Enter, Qt::KeypadModifier},
};

TEST_F(TMainFormTest, ReturnOrEnterPressesTheFocusedButton) {
  for (const auto& key : PressingKeys) {
    SCOPED_TRACE(key.Name);
    Form->IEdit->SetText(QString());
    Form->DevelopButton->setFocus();
    PressKey(Form->DevelopButton, key.Key, key.Modifiers);
    EXPECT_EQ(Form->IEdit->Text(), "65541");

    Form->ReportRichEdit->AppendLine("FloorExtendedQVM1\tPassed");
    Form->ClearButton->setFocus();
    PressKey(Form->ClearButton, key.Key, key.Modifiers);
    EXPECT_EQ(Form->ReportRichEdit->Text(), "");
  }
  EXPECT_TRUE(Dialogs.Seen().empty());
}

TEST_F(TMainFormTest, ReturnOnTheCloseButtonClosesTheWindow) {
  Form->CloseBitBtn->setFocus();
  PressKey(Form->CloseBitBtn, Qt::Key_Return);
  EXPECT_FALSE(Form->isVisible());
}

// No button is a default button: Return typed into an edit presses nothing.
TEST_F(TMainFormTest, ReturnInAnEditPressesNoButton) {
  Type(Form->XEdit, "2.5");
  PressKey(Form->XEdit, Qt::Key_Return);
  EXPECT_EQ(Form->IEdit->Text(), "");
  for (QPushButton* button : Form->findChildren<QPushButton*>()) {
    SCOPED_TRACE(button->objectName().toStdString());
    EXPECT_FALSE(button->isDefault());
    EXPECT_FALSE(button->autoDefault());
  }
}

// Holding Return down does not run the command again and again.
TEST_F(TMainFormTest, AnAutoRepeatedReturnPressesNothing) {
  Form->DevelopButton->setFocus();
  QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), /*autorep=*/true);
  QApplication::sendEvent(Form->DevelopButton, &repeated);
  EXPECT_EQ(Form->IEdit->Text(), "");
}

// --- The wait cursor while a command holds the window ---

TEST_F(TMainFormTest, ACommandShowsTheWaitCursorUntilItEndsAlsoWhenItFails) {
  std::optional<Qt::CursorShape> during;
  Form->DevelopButton->SetOnClick([&](QObject*) {
    const QCursor* cursor = QApplication::overrideCursor();
    during = cursor ? cursor->shape() : Qt::ArrowCursor;
  });
  Click(Form->DevelopButton);
  EXPECT_EQ(during, Qt::WaitCursor);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // The error dialog is answered with the normal cursor.
  std::optional<bool> busyAtDialog;
  Form->DevelopButton->SetOnClick([&](QObject*) {
    QTimer::singleShot(0, [&] { busyAtDialog = QApplication::overrideCursor() != nullptr; });
    throw Exception("Boom");
  });
  Click(Form->DevelopButton);
  EXPECT_EQ(Dialogs.Texts(), QStringList{"Boom."});
  EXPECT_EQ(busyAtDialog, false);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// --- Buttons with a picture only say what they do ---

TEST_F(TMainFormTest, PictureButtonsHaveATooltipAndAnAccessibleName) {
  EXPECT_EQ(Form->SaveReportSpeedButton->toolTip(), "Save report");
  EXPECT_EQ(Form->SaveReportSpeedButton->accessibleName(), "Save report");
  EXPECT_EQ(Form->PrintSpeedButton->toolTip(), "Print report");
  EXPECT_EQ(Form->PrintSpeedButton->accessibleName(), "Print report");
}

// --- Fields stay readable under a dark palette ---

// Puts the application's palette back when it leaves scope.
class TPaletteGuard {
 public:
  explicit TPaletteGuard(const QPalette& palette) { QApplication::setPalette(palette); }
  ~TPaletteGuard() { QApplication::setPalette(FSaved); }
  TPaletteGuard(const TPaletteGuard&) = delete;
  TPaletteGuard& operator=(const TPaletteGuard&) = delete;

 private:
  QPalette FSaved = QApplication::palette();
};

QPalette DarkPalette() {
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(32, 32, 32));
  dark.setColor(QPalette::Button, QColor(48, 48, 48));
  dark.setColor(QPalette::Base, QColor(24, 24, 24));
  dark.setColor(QPalette::Text, QColor(240, 240, 240));
  dark.setColor(QPalette::WindowText, QColor(240, 240, 240));
  dark.setColor(QPalette::ButtonText, QColor(240, 240, 240));
  return dark;
}

// Contrast of two colours, from 1 (none) to 21 (black on white).
double Contrast(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(WindowUnderADarkPalette, EditsAndThePaneKeepReadableText) {
  testing_x87::TStartupWordGuard word;
  TPaletteGuard dark(DarkPalette());
  TMainForm form;
  form.ErrorEdit->SetColor(clRed);
  for (QWidget* field : std::initializer_list<QWidget*>{form.XEdit, form.IEdit, form.ErrorEdit, form.BenchEdit,
                                                         form.ReportRichEdit}) {
    SCOPED_TRACE(field->objectName().toStdString());
    const QPalette colours = field->palette();
    EXPECT_GE(Contrast(colours.color(QPalette::Text), colours.color(QPalette::Base)), 4.5);
  }
}

// --- Radio items sit centred in their group's contents ---

TEST_F(TMainFormTest, RadioItemsAreCentredInTheirGroupsContents) {
  for (TRadioGroup* group : Form->findChildren<TRadioGroup*>()) {
    SCOPED_TRACE(group->objectName().toStdString());
    // The group keeps the style's contents rectangle as its contents margins.
    const QRect contents = group->contentsRect();
    QRect items;
    for (int index = 0; index < group->ItemCount(); ++index) items |= group->ItemButton(index)->geometry();
    EXPECT_TRUE(contents.contains(items)) << "items inside the frame, below the caption";
    EXPECT_LE(std::abs((items.top() - contents.top()) - (contents.bottom() - items.bottom())), 2)
        << "as much room above the items as below";
  }
}

}  // namespace
