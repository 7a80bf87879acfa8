// SPDX-License-Identifier: MIT
#include "ui/NameOnlyIconProvider.h"

#include <QFileInfo>
#include <QMimeDatabase>

TNameOnlyIconProvider::TNameOnlyIconProvider() {
  // A folder's own icon would be read from a file inside it.
  setOptions(DontUseCustomDirectoryIcons);
}

// Only the kind of entry (from its directory entry, never its content) picks the icon.
QIcon TNameOnlyIconProvider::icon(const QFileInfo& info) const {
  if (info.isRoot()) return icon(Drive);
  if (info.isDir()) return icon(Folder);
  return icon(File);
}

QString TNameOnlyIconProvider::type(const QFileInfo& info) const {
  if (info.isRoot()) return QStringLiteral("Drive");
  if (info.isDir()) return QStringLiteral("Folder");
  if (info.isFile()) {
    // The name's extension, never the content: a file without one is just a file.
    static const QMimeDatabase types;
    const QMimeType type = types.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    if (!type.isDefault()) return type.comment().isEmpty() ? type.name() : type.comment();
    return QStringLiteral("File");
  }
  if (info.isSymLink()) return QStringLiteral("Shortcut");
  return QStringLiteral("Unknown");
}
