// SPDX-License-Identifier: MIT
#include "ui/RunnerWait.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QThread>
#include <QToolTip>
#include <QWidget>
#include <signal.h>

#include <algorithm>

#include "command/KernelSession.h"

namespace {

// Shown for a while where the refused input was aimed, so nobody types on thinking it went in.
constexpr int HintMilliseconds = 2000;

// The hint as a tooltip looks, but a window of its own: Qt's tooltip hides itself at the next
// mouse event or window change, which a click brings at once.
QPointer<QLabel>& HintLabel() {
  static QPointer<QLabel> label;
  return label;
}

QTimer& HintTimer() {
  static QTimer* timer = [] {
    auto* t = new QTimer(qApp);
    t->setSingleShot(true);
    QObject::connect(t, &QTimer::timeout, [] {
      if (HintLabel()) HintLabel()->hide();
    });
    return t;
  }();
  return *timer;
}

void ShowHint(QPoint where) {
  QPointer<QLabel>& label = HintLabel();
  if (!label) {
    label = new QLabel(RunnerBusyHint(), nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
    label->setObjectName(QStringLiteral("RunnerBusyHint"));
    label->setAttribute(Qt::WA_ShowWithoutActivating);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setForegroundRole(QPalette::ToolTipText);
    label->setBackgroundRole(QPalette::ToolTipBase);
    label->setPalette(QToolTip::palette());
    label->setFont(QToolTip::font());
    label->setAutoFillBackground(true);
    label->setFrameStyle(QFrame::Box | QFrame::Plain);
    label->setMargin(3);
    label->adjustSize();
  }
  // Beside the point, not under the pointer, and on its screen.
  QPoint at = where + QPoint(2, 16);
  if (const QScreen* screen = QGuiApplication::screenAt(where)) {
    const QRect area = screen->availableGeometry();
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - label->width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - label->height())));
  }
  label->move(at);
  label->show();
  label->raise();
  HintTimer().start(HintMilliseconds);
}

// Keys and clicks are refused, not kept: applied after the run they could land in a field the
// command has moved the focus to since.
void RefuseInput(QPoint where) {
  QApplication::beep();
  ShowHint(where);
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
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) session::CancelRunners(SIGKILL);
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
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop:
        return true;
      default:
        return false;
    }
  }
};

}  // namespace

QString ShownRunnerBusyHint() { return HintLabel() && HintLabel()->isVisible() ? HintLabel()->text() : QString(); }

QString RunnerBusyHint() { return QStringLiteral("A loaded kernel is running: input is ignored until it ends. Esc cancels it, a second Esc the rest of the command."); }

void InstallRunnerWaitForWindow() {
  session::SetRunnerWaitHook([] {
    // A tool window's worker waits here too: the window's own thread is free and runs its loop,
    // and the application's filters are that thread's alone to change.
    if (QThread::currentThread() != qApp->thread()) return;
    TRunnerWaitFilter filter;
    qApp->installEventFilter(&filter);
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    qApp->removeEventFilter(&filter);
  });
}
