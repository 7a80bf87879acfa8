// SPDX-License-Identifier: MIT
// Start-up measurement: with FLOORBENCH_STARTUP_PROBE=<launch time, ns of CLOCK_REALTIME> in the
// environment, the program prints "first-paint-ms <t> peak-rss-kb <k>" on stdout once its window
// has first been painted, then the steps Mark named as "<name>-ms <t>", and ends. bench/startup.sh
// times the first paint from outside; this is its breakdown of where inside the time goes.
// Header-only and Qt-only.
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
  // Notes the time of a step of the start-up (a literal's name), when the variable is set.
  static void Mark(const char* name) {
    if (!Launched() || MarkCount() == MaxMarks) return;
    Marks()[MarkCount()++] = {name, SinceLaunchMs(Launched())};
  }

  // Watches `window` when the variable is set; does nothing otherwise.
  static void Install(QWidget& window) {
    if (!Launched()) return;
    window.installEventFilter(new TStartupProbe(&window));
  }

 private:
  explicit TStartupProbe(QObject* parent) : QObject(parent) {}
  bool FSeen = false;

  struct TMark {
    const char* Name;
    double Ms;
  };
  static constexpr int MaxMarks = 16;
  static TMark* Marks() {
    static TMark marks[MaxMarks];
    return marks;
  }
  static int& MarkCount() {
    static int count = 0;
    return count;
  }
  // The launch time in ns of CLOCK_REALTIME; 0 without the variable.
  static long long Launched() {
    static const long long launched = [] {
      const char* text = std::getenv("FLOORBENCH_STARTUP_PROBE");
      return text && *text ? std::strtoll(text, nullptr, 10) : 0LL;
    }();
    return launched;
  }
  static double SinceLaunchMs(long long launched) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec) - static_cast<double>(launched)) /
           1e6;
  }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Paint || FSeen) return false;
    FSeen = true;
    // Once this paint has been handled: the first frame is drawn.
    QTimer::singleShot(0, [] {
      const double ms = SinceLaunchMs(Launched());
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      std::printf("first-paint-ms %.1f peak-rss-kb %ld", ms, usage.ru_maxrss);
      for (int i = 0; i < MarkCount(); ++i) std::printf(" %s-ms %.1f", Marks()[i].Name, Marks()[i].Ms);
      std::printf("\n");
      std::fflush(stdout);
      std::_Exit(0);  // the time to tear down is not start-up
    });
    return false;
  }
};
