// SPDX-License-Identifier: MIT
#include "ui/RunnerWait.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QThread>
#include <QToolTip>
#include <QWidget>
#include <signal.h>

#include "load/Runner.h"

namespace {

// Shown for a while where the refused input was aimed, so nobody types on thinking it went in.
constexpr int HintMilliseconds = 2000;

// Keys and clicks are refused, not kept: applied after the run they could land in a field the
// command has moved the focus to since.
void RefuseInput(QPoint where) {
  QApplication::beep();
  QToolTip::showText(where, RunnerBusyHint(), nullptr, {}, HintMilliseconds);
}

QPoint FocusPoint() {
  if (const QWidget* focus = QApplication::focusWidget()) return focus->mapToGlobal(focus->rect().bottomLeft());
  return QCursor::pos();
}

// Refuses the user's input while a runner works; Escape cancels it.
class TRunnerWaitFilter final : public QObject {
 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
        // Eaten where it arrives (the window, or a widget a test sends it to): one refusal a key.
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) CancelRunners(SIGKILL);
        else RefuseInput(FocusPoint());
        return true;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        RefuseInput(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        return true;
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::InputMethod:
      case QEvent::MouseButtonRelease:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
      case QEvent::Close:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
        return true;
      default:
        return false;
    }
  }
};

}  // namespace

QString RunnerBusyHint() { return QStringLiteral("A loaded kernel is running: input is ignored until it ends. Esc cancels it."); }

void InstallRunnerWaitForWindow() {
  SetRunnerWaitHook([] {
    // A tool window's worker waits here too: the window's own thread is free and runs its loop,
    // and the application's filters are that thread's alone to change.
    if (QThread::currentThread() != qApp->thread()) return;
    TRunnerWaitFilter filter;
    qApp->installEventFilter(&filter);
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    qApp->removeEventFilter(&filter);
  });
}
