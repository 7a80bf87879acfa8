// SPDX-License-Identifier: MIT
#include "ui/SaveDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <QWidget>

#include "ui/NameOnlyIconProvider.h"

TSaveDialog::TSaveDialog(QWidget* owner) : QObject(owner), FOwner(owner) {}

namespace {
QString& Remembered() {
  static QString folder;
  return folder;
}
}  // namespace

QString TSaveDialog::LastFolder() { return Remembered(); }

void TSaveDialog::RememberFolderOf(const QString& file) { Remembered() = QFileInfo(file).absolutePath(); }

void TSaveDialog::ForgetFolder() { Remembered().clear(); }

QStringList TSaveDialog::NameFilters(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList entries;
  for (qsizetype at = 0; at + 1 < parts.size(); at += 2) {
    const QString& description = parts[at];
    const QString patterns = parts[at + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts).join(QLatin1Char(' '));
    // Qt takes the patterns from the description's last parentheses; where the description
    // already shows them, it stays as it is.
    static const QRegularExpression shown(QStringLiteral("\\(([^()]*)\\)\\s*$"));
    const QRegularExpressionMatch match = shown.match(description);
    const bool alreadyShown = match.hasMatch() && match.captured(1).compare(patterns, Qt::CaseInsensitive) == 0;
    entries << (alreadyShown ? description : description + QStringLiteral(" (") + patterns + QLatin1Char(')'));
  }
  return entries;
}

bool TSaveDialog::Execute() {
  TNameOnlyIconProvider icons;  // outlives the dialog, whose model asks it from another thread too
  QFileDialog dialog(FOwner);
  // Qt's own dialog, the same on every desktop, and one that tests can drive.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // Entries are told apart by name: the model opens no file to pick an icon or a type.
  dialog.setOption(QFileDialog::DontUseCustomDirectoryIcons);
  dialog.setIconProvider(&icons);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !Options.testFlag(ofOverwritePrompt));
  dialog.setNameFilters(NameFilters(Filter));
  if (!LastFolder().isEmpty() && QFileInfo(LastFolder()).isDir()) dialog.setDirectory(LastFolder());
  if (!FileName.isEmpty()) dialog.selectFile(FileName);
  dialog.setSizeGripEnabled(Options.testFlag(ofEnableSizing));
  if (!Options.testFlag(ofEnableSizing)) dialog.setFixedSize(dialog.sizeHint());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  FileName = dialog.selectedFiles().constFirst();
  RememberFolderOf(FileName);
  return true;
}
