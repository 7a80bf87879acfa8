// SPDX-License-Identifier: MIT
#include "ui/Application.h"

#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QMessageBox>

#include "rtl/Exceptions.h"
#include "rtl/ReportText.h"
#include "ui/RunnerWait.h"
#include "ui/StartupProbe.h"

namespace {
QPointer<QWidget> MainFormWindow;
std::function<void(const QString&)>& CommandStatusSink() {
  static std::function<void(const QString&)> sink;
  return sink;
}
}  // namespace

TBusyCommand::TBusyCommand(const QString& status) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  TApplication::ShowCommandStatus(status);
}

TBusyCommand::~TBusyCommand() {
  TApplication::ShowCommandStatus({});
  QApplication::restoreOverrideCursor();
}

void TApplication::SetCommandStatusSink(std::function<void(const QString&)> sink) { CommandStatusSink() = std::move(sink); }

void TApplication::ShowCommandStatus(const QString& text) {
  if (CommandStatusSink()) CommandStatusSink()(text);
}

// The program's icon lives in a static library, whose resources are linked only when named.
static void LoadResources() { Q_INIT_RESOURCE(floorbench); }

// The font configuration (some 7 ms of XML files and caches, the first thing the form's first
// label waits for) is read on a thread of its own while Qt connects to the display, which takes
// longer. fontconfig guards its current configuration: Qt finds it made, or makes it itself.
TApplication::TApplication(int& argc, char** argv) : FFontConfiguration([] { FcInit(); }), FQt(argc, argv) {
  FFontConfiguration.join();
  // Fusion's group box frame and the menu bar's extension button are pictures whose reading
  // loads every image-format plug-in (and libjpeg); that is done here while the form is built.
  FImagePlugins = std::thread([] {
    QFontDatabase::families();
    QImageReader::supportedImageFormats();
  });
  LoadResources();
  // Read as PNG by Qt's own reader: a QIcon made from the file name asks every image-format
  // plug-in whether it reads the file, loading them all (and libjpeg) before the first paint.
  QImageReader icon(QStringLiteral(":/floorbench.png"), "png");
  icon.setAutoDetectImageFormat(false);
  QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon.read())));
  InstallRunnerWaitForWindow();
}

// Forms go before the Qt application object they need.
TApplication::~TApplication() {
  if (FImagePlugins.joinable()) FImagePlugins.join();
  FMainForm.reset();
}

int TApplication::Run() {
  if (FImagePlugins.joinable()) FImagePlugins.join();
  if (FMainForm) FMainForm->show();
  TStartupProbe::Mark("shown");
  return QApplication::exec();
}

QString TApplication::Title() { return TitleOf(QCoreApplication::applicationFilePath()); }

QString TApplication::TitleOf(const QString& programFile) {
  QString name = QFileInfo(programFile).fileName();
  if (const auto dot = name.indexOf(QLatin1Char('.')); dot >= 0) name.truncate(dot);
  return name.left(1) + name.mid(1).toLower();
}

void TApplication::Dispatch(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const Exception& e) {
    ShowException(e.Message());
  } catch (const std::exception& e) {
    ShowException(e.what());
  }
}

QString TApplication::ExceptionText(const std::string& message) {
  return QString::fromStdString(::ExceptionText(message));
}

void TApplication::ShowException(const std::string& message) {
  QMessageBox box(QMessageBox::Critical, Title(), ExceptionText(message), QMessageBox::Ok,
                  DialogOwner());
  box.setTextFormat(Qt::PlainText);  // a file name in the message is text, never markup
  box.exec();
}

QWidget* TApplication::DialogOwner() {
  if (QWidget* active = QApplication::activeWindow()) return active;
  return MainFormWindow.data();
}

void TApplication::SetMainForm(QWidget* form) { MainFormWindow = form; }
