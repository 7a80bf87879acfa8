// SPDX-License-Identifier: MIT
// Start-up measurement: with FLOORBENCH_STARTUP_PROBE=<launch time, ns of CLOCK_REALTIME> in the
// environment, the program prints "first-paint-ms <t> peak-rss-kb <k>" on stdout once its window
// has first been painted, and ends. bench/startup.sh runs it beside a Qt yardstick that uses the
// same probe. Header-only and Qt-only, so that the yardstick links nothing of floorbench.
#pragma once

#include <sys/resource.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <ctime>

class TStartupProbe : public QObject {
 public:
  // Watches `window` when the variable is set; does nothing otherwise.
  static void Install(QWidget& window) {
    const char* launched = std::getenv("FLOORBENCH_STARTUP_PROBE");
    if (!launched || !*launched) return;
    window.installEventFilter(new TStartupProbe(std::strtoll(launched, nullptr, 10), &window));
  }

 private:
  TStartupProbe(long long launchedNs, QObject* parent) : QObject(parent), FLaunchedNs(launchedNs) {}
  long long FLaunchedNs;
  bool FSeen = false;

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Paint || FSeen) return false;
    FSeen = true;
    // Once this paint has been handled: the first frame is drawn.
    QTimer::singleShot(0, [launched = FLaunchedNs] {
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      const double ms = (static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec) -
                         static_cast<double>(launched)) / 1e6;
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      std::printf("first-paint-ms %.1f peak-rss-kb %ld\n", ms, usage.ru_maxrss);
      std::fflush(stdout);
      std::_Exit(0);  // the time to tear down is not start-up
    });
    return false;
  }
};
