// SPDX-License-Identifier: MIT
// Test support for window tests: drive the real TMainForm as a user would, and answer the
// default exception dialog.
//
//   TMainFormTest (fixture): creates a fresh TMainForm (start-up runs) with '.' as the decimal
//   separator, shows it, and restores the start-up control word afterwards. Every test built on it also owns a TDialogWatcher, so
//   an unexpected dialog is answered (and recorded) instead of blocking the test.
//
//   TDialogWatcher: while it lives, every modal QMessageBox that appears is recorded (text,
//   caption, icon, buttons, text format) and answered with a click on its OK button. A handler that raises
//   shows its dialog inside the click, so after the click the record is complete:
//
//     TDialogWatcher dialogs;
//     Type(form.XEdit, "1e19");
//     Click(form.DevelopButton);
//     EXPECT_EQ(dialogs.Texts(), QStringList{"Invalid floating point operation."});
//
//   Type / Click / ClickItem / PressKey: typed keys, left clicks and key presses as QtTest
//   delivers them (through the widget's own event handlers, shortcuts included).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest/QTest>
#include <memory>
#include <vector>

#include "MainUnit.h"
#include "rtl/ControlWord.h"
#include "rtl/Conversions.h"
#include "support/Slots.h"
#include "support/X87Environment.h"

namespace testing_ui {

struct TDialogSeen {
  QString Text;
  QString Caption;
  QMessageBox::Icon Icon;
  QMessageBox::StandardButtons Buttons;
  int ButtonCount;
  Qt::TextFormat Format;
};

class TDialogWatcher {
 public:
  TDialogWatcher() {
    FTimer.setInterval(5);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Answer(); });
    FTimer.start();
  }
  TDialogWatcher(const TDialogWatcher&) = delete;
  TDialogWatcher& operator=(const TDialogWatcher&) = delete;

  const std::vector<TDialogSeen>& Seen() const { return FSeen; }
  QStringList Texts() const {
    QStringList texts;
    for (const auto& seen : FSeen) texts << seen.Text;
    return texts;
  }
  void Forget() { FSeen.clear(); }

 private:
  QTimer FTimer;
  std::vector<TDialogSeen> FSeen;

  void Answer() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    FSeen.push_back({box->text(), box->windowTitle(), box->icon(), box->standardButtons(),
                     static_cast<int>(box->buttons().size()), box->textFormat()});
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
    else box->reject();
  }
};

inline void Type(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

inline void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

inline void ClickItem(TRadioGroup* group, int index) {
  QRadioButton* button = group->ItemButton(index);
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
}

inline void PressKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
  QTest::keyClick(widget, key, modifiers);
}

// Sets the decimal separator for one test and puts the previous one back.
class TDecimalSeparatorGuard {
 public:
  explicit TDecimalSeparatorGuard(char separator) : FPrevious(RTLDecimalSeparator()) {
    RTLSetDecimalSeparator(separator);
  }
  ~TDecimalSeparatorGuard() { RTLSetDecimalSeparator(FPrevious); }
  TDecimalSeparatorGuard(const TDecimalSeparatorGuard&) = delete;
  TDecimalSeparatorGuard& operator=(const TDecimalSeparatorGuard&) = delete;

 private:
  char FPrevious;
};

using testing_x87::AsReported;
using testing_x87::SettingsWord;

class TMainFormTest : public testing::Test {
 protected:
  void SetUp() override {
    Form = std::make_unique<TMainForm>();
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
  }
  void TearDown() override { Form.reset(); }

  testing_x87::TStartupWordGuard StartupWord;  // destroyed last: after the form
  fixture::TSlotGuard Slots;
  TDecimalSeparatorGuard Separator{'.'};
  TDialogWatcher Dialogs;
  std::unique_ptr<TMainForm> Form;
};

}  // namespace testing_ui
