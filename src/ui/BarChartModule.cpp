#include <dlfcn.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "rtl/Exceptions.h"
#include "ui/BarChart.h"

#ifndef FLOORBENCH_CHART_MODULE_RELDIR
#define FLOORBENCH_CHART_MODULE_RELDIR "."
#endif

namespace {

QString& ExtraFolder() {
  static QString folder;
  return folder;
}

// Beside the program (the build), then where the installation puts it, relative to the program.
TCreateBarChart LoadModule() {
  const QString programFolder = QCoreApplication::applicationDirPath();
  QStringList folders{programFolder, programFolder + QStringLiteral("/" FLOORBENCH_CHART_MODULE_RELDIR)};
  if (!ExtraFolder().isEmpty()) folders.prepend(ExtraFolder());
  QString why = QStringLiteral("floorbench-chart.so not found");
  for (const QString& folder : folders) {
    const QString path = folder + QStringLiteral("/floorbench-chart.so");
    if (!QFileInfo::exists(path)) continue;
    void* module = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      why = QString::fromUtf8(dlerror());
      continue;
    }
    if (auto create = reinterpret_cast<TCreateBarChart>(dlsym(module, "FloorbenchCreateBarChart"))) return create;
    why = path + QStringLiteral(": no FloorbenchCreateBarChart");
  }
  throw Exception("the chart cannot be shown: " + why.toStdString());
}

}  // namespace

void SetBarChartModuleFolder(const QString& folder) { ExtraFolder() = folder; }

std::unique_ptr<TBarChart> CreateBarChart(QWidget* parent) {
  static const TCreateBarChart create = LoadModule();  // a failure is tried again next time
  return std::unique_ptr<TBarChart>(create(parent));
}
