// SPDX-License-Identifier: MIT
// The yardstick for the window's start-up: the smallest Qt Widgets window with five buttons,
// measured by the same probe as floorbench (bench/startup.sh).
#include <QApplication>
#include <QPushButton>
#include <QWidget>

#include "ui/StartupProbe.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Hello"));
  for (int index = 0; index < 5; ++index) {
    auto* button = new QPushButton(QStringLiteral("Button %1").arg(index + 1), &window);
    button->setGeometry(20, 20 + index * 35, 120, 25);
  }
  window.resize(684, 579);
  TStartupProbe::Install(window);
  window.show();
  return QApplication::exec();
}
