// SPDX-License-Identifier: MIT
#include "ui/MainWindow.h"

#include <QAction>
#include <QDialog>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QFontDatabase>
#include <QInputDialog>
#include <QLabel>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cstdlib>

#include "command/KernelSession.h"
#include "command/Machine.h"
#include "ui/Application.h"
#include "ui/NameOnlyIconProvider.h"
#include "ui/RadioGroup.h"
#include "ui/SourceWindow.h"
#include "ui/SaveDialog.h"
#include "ui/TimingWindow.h"
#include "ui/TraceWindow.h"
#include "ui/VerifyGridView.h"
#include "ui/VerifyWindow.h"

namespace {

// What a window manager adds above and below a client (title bar and borders) before the
// window has been shown and its own frame is known.
constexpr int AssumedFrameHeight = 40;

// A menu command's handler runs through the dispatch, as a button's does.
template <typename F>
QAction* AddCommand(QMenu* menu, const QString& text, const QKeySequence& keys, QObject* context, F handler) {
  // The handler is captured by value because the connection outlives this call; Qt drops the
  // connection when `context` is destroyed.
  QAction* action = menu->addAction(text);
  if (!keys.isEmpty()) action->setShortcut(keys);
  QObject::connect(action, &QAction::triggered, context, [handler] { TApplication::Dispatch(handler); });
  return action;
}

}  // namespace

TMainWindow::TMainWindow(std::unique_ptr<TMainFormPort> form, TKernelLibraries& libraries)
    : FForm(form.release()), FLibraries(libraries), FMenuBar(new QMenuBar(this)) {
  setObjectName(QStringLiteral("MainWindow"));
  setWindowTitle(FForm->FormWidget().windowTitle());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setMenuBar(FMenuBar);
  FForm->FormWidget().setParent(this);
  layout->addWidget(&FForm->FormWidget());
  BuildMenus();
  // A long command's state at the right of the menu bar, outside the form: the command takes no
  // input, so the label is painted at once.
  FStatus = new QLabel(FMenuBar);
  FStatus->setObjectName(QStringLiteral("CommandStatus"));
  FStatus->setContentsMargins(0, 0, 8, 0);
  FStatus->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Wide enough for the longest command's status from the start: the menu bar lays its corner
  // out only when it is resized, and a command gives it no chance.
  FStatus->setMinimumWidth(FStatus->fontMetrics().horizontalAdvance(QStringLiteral("Running Benchmark Extended…")) + 16);
  FMenuBar->setCornerWidget(FStatus, Qt::TopRightCorner);
  // Dropped files: on the window itself and on every part of the form that takes drops of its own.
  setAcceptDrops(true);
  installEventFilter(this);
  for (QWidget* part : FForm->FormWidget().findChildren<QWidget*>())
    if (part->acceptDrops()) part->installEventFilter(this);
  TApplication::SetCommandStatusSink([status = QPointer<QLabel>(FStatus)](const QString& text) {
    if (!status) return;
    status->setText(text);
    status->repaint();
  });
  FitToScreen();
}

// The tool windows first: each cancels its command and waits for its worker while the form exists.
TMainWindow::~TMainWindow() {
  TApplication::SetCommandStatusSink(nullptr);
  delete FVerify;
  delete FTiming;
  delete FSource;
  delete FTrace;
}

void TMainWindow::BuildMenus() {
  QMenu* file = FMenuBar->addMenu(QStringLiteral("&File"));
  AddCommand(file, QStringLiteral("&Load kernels…"), QKeySequence(Qt::CTRL | Qt::Key_O), this, [this] { LoadKernelsClick(); });
  AddCommand(file, QStringLiteral("&New kernel…"), QKeySequence(Qt::CTRL | Qt::Key_N), this, [this] { NewKernelClick(); });
  AddCommand(file, QStringLiteral("Open kernel &source…"), {}, this, [this] { OpenKernelSourceClick(); });
  // The speed buttons' own handlers, as a click on them runs them.
  AddCommand(file, QStringLiteral("&Save report…"), QKeySequence(Qt::CTRL | Qt::Key_S), this,
             [this] { FForm->SaveReportCommand(); });
  AddCommand(file, QStringLiteral("&Print report…"), QKeySequence(Qt::CTRL | Qt::Key_P), this,
             [this] { FForm->PrintCommand(); });
  file->addSeparator();
  AddCommand(file, QStringLiteral("&Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), this, [this] { close(); });

  QMenu* tools = FMenuBar->addMenu(QStringLiteral("&Tools"));
  AddCommand(tools, QStringLiteral("&Verify…"), {}, this, [this] { ShowVerifyWindow(); });
  AddCommand(tools, QStringLiteral("Per-call &timing…"), {}, this, [this] { ShowTimingWindow(); });
  AddCommand(tools, QStringLiteral("T&race…"), {}, this, [this] { ShowTraceWindow(); });

  QMenu* help = FMenuBar->addMenu(QStringLiteral("&Help"));
  AddCommand(help, QStringLiteral("&Kernel contract"), {}, this, [this] { ShowKernelContract(); });
  AddCommand(help, QStringLiteral("&About floorbench"), {}, this, [this] { ShowAbout(); });
}

// The text must match exactly, with its '&' and the single '…' character; three dots find nothing.
// Only entries directly inside a top-level menu are searched.
QAction* TMainWindow::Command(const QString& text) const {
  for (QAction* menu : FMenuBar->actions())
    if (menu->menu())
      for (QAction* action : menu->menu()->actions())
        if (action->text() == text) return action;
  return nullptr;
}

void TMainWindow::FitToScreen() {
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QMargins frame = windowHandle() && isVisible() ? windowHandle()->frameMargins() : QMargins();
  const int decoration = std::max(frame.top() + frame.bottom(), AssumedFrameHeight);
  const int menu = FMenuBar->sizeHint().height();
  FForm->SetMaxClientHeight(screen->availableGeometry().height() - decoration - menu);
  resize(std::max(width(), FForm->FormWidget().width()), menu + FForm->FormWidget().height());
}

void TMainWindow::LoadKernelsClick() {
  TNameOnlyIconProvider icons;  // outlives the dialog, as in the save dialog
  QFileDialog dialog(this, QStringLiteral("Load kernels"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::DontUseCustomDirectoryIcons);
  dialog.setIconProvider(&icons);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setNameFilters({QStringLiteral("Kernel files (*.so *.so.* *.S *.s *.c)"),
                         QStringLiteral("Shared objects (*.so *.so.*)"), QStringLiteral("Kernel sources (*.S *.s *.c)"),
                         QStringLiteral("All files (*)")});
  // Where the last file dialog was left, as the save dialogs do.
  if (!TSaveDialog::LastFolder().isEmpty() && QFileInfo(TSaveDialog::LastFolder()).isDir())
    dialog.setDirectory(TSaveDialog::LastFolder());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  TSaveDialog::RememberFolderOf(dialog.selectedFiles().constFirst());
  LoadKernelFiles(dialog.selectedFiles());
}

void TMainWindow::LoadKernelFiles(const QStringList& files) {
  const TBusyCommand busy(QStringLiteral("Loading kernels…"));
  // Into a copy first, so a refusal of any file leaves the catalogue as it was.
  TKernelLibraries candidate = FLibraries;
  // A file already loaded is loaded again (rebuilt since): its kernels in place of its old ones.
  for (const QString& file : files) candidate.Reload(file.toStdString());
  AdoptLibraries(std::move(candidate));
}

void TMainWindow::ReloadKernelFile(const QString& file) {
  // The file read anew in its place of the load order (at the end when it is new), so that the
  // groups' other items keep their indexes; the other files stay as they are.
  TKernelLibraries candidate = FLibraries;
  candidate.Reload(file.toStdString());
  AdoptLibraries(std::move(candidate));
  // A slot that held the file's earlier kernel now holds the new text's, under the same item.
  const std::pair<TPrecision, TRadioGroup*> groups[] = {
      {TPrecision::Extended, FForm->FunctionSelectionGroup(TPrecision::Extended)},
      {TPrecision::Double, FForm->FunctionSelectionGroup(TPrecision::Double)},
      {TPrecision::Single, FForm->FunctionSelectionGroup(TPrecision::Single)}};
  for (const auto& [precision, group] : groups)
    if (session::SlotHoldsLoadedKernel(precision)) SelectFloorFunction(precision, group->ItemIndex());
}

void TMainWindow::AdoptLibraries(TKernelLibraries candidate) {
  session::AdoptLibraries(candidate);
  FLibraries = std::move(candidate);
  FForm->CatalogueChanged();
  if (FVerify) FVerify->CatalogueChanged();
  if (FTiming) FTiming->CatalogueChanged();
  if (FTrace) FTrace->CatalogueChanged();
  FitToScreen();
}

QStringList TMainWindow::DroppedFiles(const QMimeData* data) {
  QStringList files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile() && !QFileInfo(url.toLocalFile()).isDir()) files << url.toLocalFile();
  return files;
}

bool TMainWindow::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (DroppedFiles(drag->mimeData()).isEmpty()) break;
      drag->acceptProposedAction();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const QStringList files = DroppedFiles(drop->mimeData());
      if (files.isEmpty()) break;
      drop->acceptProposedAction();
      // Once the drop has returned to the program it came from: a refusal's dialog must not hold it.
      QTimer::singleShot(0, this, [this, files] { TApplication::Dispatch([this, files] { LoadKernelFiles(files); }); });
      return true;
    }
    default:
      break;
  }
  return TForm::eventFilter(watched, event);
}

namespace {
template <typename TWindow>
TWindow& Raise(TWindow*& window, TMainFormPort& form, QWidget* owner) {
  if (!window) window = new TWindow(form, owner);
  if (!window->Running()) window->CheckSelectedKernels();
  window->show();
  window->raise();
  window->activateWindow();
  return *window;
}
}  // namespace

TSourceWindow& TMainWindow::ShowSourceWindow() {
  if (!FSource) FSource = new TSourceWindow(*this);
  FSource->show();
  FSource->raise();
  FSource->activateWindow();
  return *FSource;
}

void TMainWindow::NewKernelClick() {
  bool chosen = false;
  const QStringList items = {QStringLiteral("Extended"), QStringLiteral("Double"), QStringLiteral("Single")};
  const QString item = QInputDialog::getItem(this, QStringLiteral("New kernel"), QStringLiteral("Precision:"), items, 1,
                                             false, &chosen);
  if (!chosen) return;
  ShowSourceWindow().NewKernel(static_cast<TPrecision>(items.indexOf(item)));
}

void TMainWindow::OpenKernelSourceClick() {
  TNameOnlyIconProvider icons;
  QFileDialog dialog(this, QStringLiteral("Open kernel source"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::DontUseCustomDirectoryIcons);
  dialog.setIconProvider(&icons);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters({QStringLiteral("Kernel sources (*.S *.s *.c)"), QStringLiteral("All files (*)")});
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  ShowSourceWindow().OpenSource(dialog.selectedFiles().front());
}

TVerifyWindow& TMainWindow::ShowVerifyWindow() {
  const bool made = FVerify == nullptr;
  TVerifyWindow& window = Raise(FVerify, *FForm, this);
  // A failing cell's Trace… traces its simplest value; the grid writes it in full digits, so
  // reading it back gives the very value that failed.
  if (made)
    window.GridView->TraceHook = [this](const std::string& label, const std::string& value, verify::TSetting setting) {
      char* end = nullptr;
      const long double v = std::strtold(value.c_str(), &end);
      if (end != value.c_str()) OpenTraceWindow(label, v, setting);  // not an encoding named by its class
    };
  return window;
}

TTimingWindow& TMainWindow::ShowTimingWindow() { return Raise(FTiming, *FForm, this); }

TTraceWindow& TMainWindow::ShowTraceWindow() { return Raise(FTrace, *FForm, this); }

TTraceWindow& TMainWindow::OpenTraceWindow(const std::string& label, long double value, verify::TSetting setting) {
  if (!FTrace) FTrace = new TTraceWindow(*FForm, this);
  return ::OpenTraceWindow(*FForm, this, label, value, setting);
}

QString TMainWindow::KernelContractText() {
  QFile header(QStringLiteral(":/Kernel.h"));
  // The header is read from the program's Qt resources, not from disk; if it cannot be opened the
  // text is empty.
  if (!header.open(QIODevice::ReadOnly)) return {};
  const QString source = QString::fromUtf8(header.readAll());
  // The block comment at the top, without its frame of "/*", " * " and "*/".
  const qsizetype begin = source.indexOf(QStringLiteral("/*"));
  const qsizetype end = source.indexOf(QStringLiteral("*/"), begin);
  // Without a complete block comment the whole header is shown instead.
  if (begin < 0 || end < 0) return source;
  QStringList lines;
  for (QString line : source.mid(begin + 2, end - begin - 2).split(QLatin1Char('\n'))) {
    static const QRegularExpression frame(QStringLiteral("^\\s?\\* ?"));
    // Removes at most one space after the star, so deeper indentation survives: " *   x" becomes "
    // x".
    line.remove(frame);
    // Lines of blanks become empty strings, which lets the loop below drop them from the end.
    lines << (line.trimmed().isEmpty() ? QString() : line);
  }
  while (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
  return lines.join(QLatin1Char('\n')).trimmed();
}

void TMainWindow::ShowKernelContract() {
  QDialog dialog(this);
  dialog.setObjectName(QStringLiteral("KernelContractDialog"));
  dialog.setWindowTitle(QStringLiteral("Kernel contract"));
  auto* layout = new QVBoxLayout(&dialog);
  auto* text = new QPlainTextEdit(KernelContractText(), &dialog);
  text->setReadOnly(true);
  text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  layout->addWidget(text);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
  // The Close button has the reject role, so a click on it arrives as rejected().
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  const QFontMetrics metrics(text->font());
  // Room for about 100 characters by 34 lines plus margins: with an 8-pixel 'm' and 16-pixel
  // lines, 840 by 604.
  dialog.resize(metrics.horizontalAdvance(QLatin1Char('m')) * 100 + 40, metrics.lineSpacing() * 34 + 60);
  dialog.exec();
}

void TMainWindow::ShowAbout() {
  QMessageBox box(QMessageBox::Information, QStringLiteral("About floorbench"),
                  QStringLiteral("floorbench %1\n\nValidates and benchmarks floor kernels written for the x87 unit, "
                                 "in extended, double and single precision.\n\n"
                                 "Copyright 2027 the floorbench developers.\n"
                                 "Free software under the MIT licence: use, copy, change and share it, keeping "
                                 "the copyright and licence notice. It comes with no warranty.")
                      .arg(QString::fromStdString(DescribeMachine().ProgramVersion)),
                  QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}
