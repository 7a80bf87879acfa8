// SPDX-License-Identifier: MIT
// The yardstick for the window's start-up: a minimal QMainWindow, five buttons in a vertical
// layout, as large as floorbench's window. No probe: bench/startup.sh times it from outside.
#include <QApplication>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Hello"));
  auto* central = new QWidget(&window);
  auto* layout = new QVBoxLayout(central);
  for (int index = 0; index < 5; ++index) layout->addWidget(new QPushButton(QStringLiteral("Button %1").arg(index + 1)));
  window.setCentralWidget(central);
  window.resize(684, 579);
  window.show();
  return QApplication::exec();
}
