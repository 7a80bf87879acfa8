#include "ui/RunnerWait.h"

#include <QApplication>
#include <QKeyEvent>
#include <signal.h>

#include "load/Runner.h"

namespace {

// Eats the user's input while a runner works; Escape cancels it.
class TRunnerWaitFilter final : public QObject {
 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) CancelRunners(SIGKILL);
        return true;
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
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

void InstallRunnerWaitForWindow() {
  SetRunnerWaitHook([] {
    static TRunnerWaitFilter filter;
    qApp->installEventFilter(&filter);
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    qApp->removeEventFilter(&filter);
  });
}
