// SPDX-License-Identifier: MIT
// Test support for the report pane: typing into it, reading a saved file, and answering the modal
// windows of one command (the file-save dialog, its replace question, the exception dialog) in order.
//
//   TModalScript script({SaveAs(path, &seen), AnswerMessage(QMessageBox::Ok, &message)});
//   Click(form.SaveReportSpeedButton);
//   EXPECT_TRUE(script.Finished());
//
// Each step receives the next modal window that becomes active. A step never blocks: it defers
// the click that closes its window, so the next window (opened inside that click) can be answered.
// Buttons are clicked as a keyboard press would, not by mouse: the button that opened the dialog
// still holds the mouse until its own click returns.
// A modal window beyond the script, or one that its step did not close within a few seconds, is
// recorded in Unexpected() and closed, so no test hangs.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace testing_report {

// Keys as a keyboard delivers them, also for characters no key of a Latin-1 keyboard has.
inline void TypeInto(QWidget* widget, const QString& text) {
  for (qsizetype at = 0; at < text.size(); ++at) {
    QString character(text[at]);
    if (text[at].isHighSurrogate() && at + 1 < text.size()) character += text[++at];
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, character, Qt::NoModifier);
  }
}

inline std::string FileBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<no file>";
  return file.readAll().toStdString();
}

inline void WriteFile(const QString& path, const std::string& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

using TModalStep = std::function<void(QWidget* modal)>;

class TModalScript {
 public:
  explicit TModalScript(std::vector<TModalStep> steps) {
    for (TModalStep& step : steps) FSteps.push_back(std::move(step));
    FTimer.setInterval(5);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
    FTimer.start();
  }
  TModalScript(const TModalScript&) = delete;
  TModalScript& operator=(const TModalScript&) = delete;

  bool Finished() const { return FSteps.empty(); }
  const QStringList& Unexpected() const { return FUnexpected; }

 private:
  QTimer FTimer;
  std::deque<TModalStep> FSteps;
  QPointer<QWidget> FAnswered;  // the window the last step answered, until another one shows
  QPointer<QWidget> FCandidate;  // a window seen once; it is answered when still there next time
  QElapsedTimer FSinceAnswer;
  QStringList FUnexpected;

  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    if (modal == FAnswered) {
      if (FSinceAnswer.elapsed() < 10000) return;
      FUnexpected << QStringLiteral("still open after its step: ") + modal->metaObject()->className();
      static_cast<QDialog*>(modal)->reject();
      return;
    }
    // Closing a window lets the timer run once more before the window below it may close too
    // (a "replace?" answer, then the file dialog): only a window still active a turn later counts.
    if (modal != FCandidate) {
      FCandidate = modal;
      return;
    }
    FAnswered = modal;
    FCandidate = nullptr;
    FSinceAnswer.start();
    if (FSteps.empty()) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      FUnexpected << (box ? box->text() : modal->metaObject()->className());
      QTimer::singleShot(0, modal, [modal] { static_cast<QDialog*>(modal)->reject(); });
      return;
    }
    TModalStep step = std::move(FSteps.front());
    FSteps.pop_front();
    step(modal);
  }
};

// What a step saw of the file-save dialog when it came up.
struct TSaveDialogSeen {
  QString ProposedName;
  QStringList Filters;
  bool ConfirmsOverwrite = false;
  bool Resizable = false;
  QString DefaultSuffix;
  QString Folder;  // the folder it opened in
};

inline constexpr int kSettleMs = 200;

inline void DeferClick(QAbstractButton* button) {
  QTimer::singleShot(0, button, [button] { button->click(); });
}

inline QFileDialog* AsFileDialog(QWidget* modal) {
  auto* dialog = qobject_cast<QFileDialog*>(modal);
  if (!dialog) {
    ADD_FAILURE() << "expected the file-save dialog, got " << modal->metaObject()->className();
    static_cast<QDialog*>(modal)->reject();
  }
  return dialog;
}

inline QAbstractButton* DialogButton(QFileDialog* dialog, QDialogButtonBox::StandardButton which) {
  return dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(which);
}

inline void Record(QFileDialog* dialog, TSaveDialogSeen* seen) {
  if (!seen) return;
  seen->ProposedName = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
  seen->Filters = dialog->nameFilters();
  seen->ConfirmsOverwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
  seen->Resizable = dialog->isSizeGripEnabled() && dialog->minimumSize() != dialog->maximumSize();
  seen->DefaultSuffix = dialog->defaultSuffix();
  seen->Folder = dialog->directory().absolutePath();
}

// Types the name into the file-name field and presses Save; `beforeSave` runs just before.
inline TModalStep SaveAs(QString name, TSaveDialogSeen* seen = nullptr, std::function<void()> beforeSave = {}) {
  return [name, seen, beforeSave](QWidget* modal) {
    QFileDialog* dialog = AsFileDialog(modal);
    if (!dialog) return;
    Record(dialog, seen);
    // Like a user, look before typing: a name typed while the dialog still lists its folder gets
    // mixed up with the entries the list selects meanwhile.
    QTimer::singleShot(kSettleMs, dialog, [dialog, name, beforeSave] {
      auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      field->setFocus();
      field->selectAll();
      QTest::keyClick(field, Qt::Key_Delete);
      QTest::keyClicks(field, name);
      // The name completer's list would swallow the click on Save, as a click beside it does.
      if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
      QAbstractButton* save = DialogButton(dialog, QDialogButtonBox::Save);
      QTimer::singleShot(0, save, [save, beforeSave] {
        if (beforeSave) beforeSave();
        save->click();
      });
    });
  };
}

inline TModalStep CancelSave(TSaveDialogSeen* seen = nullptr) {
  return [seen](QWidget* modal) {
    QFileDialog* dialog = AsFileDialog(modal);
    if (!dialog) return;
    Record(dialog, seen);
    DeferClick(DialogButton(dialog, QDialogButtonBox::Cancel));
  };
}

// Answers a message box with one of its buttons and keeps its text.
inline TModalStep AnswerMessage(QMessageBox::StandardButton answer, QString* text = nullptr) {
  return [answer, text](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box) {
      ADD_FAILURE() << "expected a message box, got " << modal->metaObject()->className();
      static_cast<QDialog*>(modal)->reject();
      return;
    }
    if (text) *text = box->text();
    QAbstractButton* button = box->button(answer);
    if (!button) {
      ADD_FAILURE() << "the message box has no such button: " << box->text().toStdString();
      box->reject();
      return;
    }
    DeferClick(button);
  };
}

}  // namespace testing_report
