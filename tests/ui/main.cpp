// SPDX-License-Identifier: MIT
// Window tests run the real widgets under QT_QPA_PLATFORM=offscreen (set by CTest).
#include <gtest/gtest.h>

#include <QtGlobal>
#include <cstdio>

#include "ui/Application.h"
#include "ui/Modules.h"

namespace {
QtMessageHandler StandardHandler = nullptr;

// The offscreen platform says this for every message box; it tells nothing about the program.
void QuietOffscreenNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QLatin1String("does not support propagateSizeHints"))) return;
  if (StandardHandler) StandardHandler(type, context, message);
  else fprintf(stderr, "%s\n", qPrintable(message));
}
}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  StandardHandler = qInstallMessageHandler(QuietOffscreenNotes);
  TApplication application(argc, argv);
  SetModuleFolder(QStringLiteral(FLOORBENCH_MODULE_DIR));
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
