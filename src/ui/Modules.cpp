// SPDX-License-Identifier: MIT
#include "ui/Modules.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "rtl/Exceptions.h"

#ifndef FLOORBENCH_MODULE_RELDIR
#define FLOORBENCH_MODULE_RELDIR "."
#endif

namespace {
QString& ExtraFolder() {
  static QString folder;
  return folder;
}
}  // namespace

void SetModuleFolder(const QString& folder) { ExtraFolder() = folder; }

void* ModuleEntry(const char* fileName, const char* symbol, const char* what) {
  // Beside the program (the build), then where the installation puts it, relative to the program.
  const QString programFolder = QCoreApplication::applicationDirPath();
  QStringList folders{programFolder, programFolder + QStringLiteral("/" FLOORBENCH_MODULE_RELDIR)};
  if (!ExtraFolder().isEmpty()) folders.prepend(ExtraFolder());
  QString why = QString::fromUtf8(fileName) + QStringLiteral(" not found");
  for (const QString& folder : folders) {
    const QString path = folder + QLatin1Char('/') + QString::fromUtf8(fileName);
    if (!QFileInfo::exists(path)) continue;
    // A module already loaded is only counted up again: the libraries are mapped once.
    void* module = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      why = QString::fromUtf8(dlerror());
      continue;
    }
    if (void* entry = dlsym(module, symbol)) return entry;
    why = path + QStringLiteral(": no ") + QString::fromUtf8(symbol);
    dlclose(module);
  }
  throw Exception(std::string(what) + ": " + why.toStdString());
}
