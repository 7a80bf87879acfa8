// SPDX-License-Identifier: MIT
// A horizontal bar chart of per-call figures: one bar per kernel and series (the median), with a
// whisker from the minimum to the maximum and each repetition as a dot. Drawn by Qt Charts in a module of its own
// (floorbench-chart.so beside the program), loaded the first time a chart is made, so that the
// window's start-up does not load Qt Charts and OpenGL.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QWidget;

struct TBarChartSeries {
  QString Name;   // "throughput"
  QColor Colour;
  // One per category; NaN where there is nothing yet.
  std::vector<double> Median, Min, Max;
  // Per category, each repetition's figure as a dot on its bar (may be empty): taken in a slow
  // state, or the first on another CPU, marked.
  std::vector<std::vector<double>> Repetitions;
  std::vector<std::vector<char>> Slow, Moved;
};

struct TBarChartData {
  QString Title;
  QString AxisTitle;       // "ns per call"
  QStringList Categories;  // the kernels, top to bottom
  std::vector<TBarChartSeries> Series;
};

class TBarChart {
 public:
  virtual ~TBarChart() = default;
  virtual QWidget* Widget() = 0;
  virtual void Show(const TBarChartData& data) = 0;
  // What is shown: the medians' bars and the whiskers' ends, as drawn (for tests and checks).
  virtual int BarCount() const = 0;
  virtual int WhiskerCount() const = 0;
  virtual int DotCount() const = 0;  // repetitions drawn, slow ones included
  virtual int SlowDotCount() const = 0;
  virtual int MoveMarkCount() const = 0;
  // The value axis's ticks, from 0 up, and the colour behind the plot.
  virtual std::vector<double> ValueTicks() const = 0;
  virtual QColor BackgroundColour() const = 0;
};

// The module's one entry point, by this name.
extern "C" TBarChart* FloorbenchCreateBarChart(QWidget* parent);
using TCreateBarChart = TBarChart* (*)(QWidget* parent);

// Loads the module (once; ui/Modules.h) and makes a chart in `parent`. Raises Exception ("the
// chart cannot be shown: ...") when the module is missing or broken.
std::unique_ptr<TBarChart> CreateBarChart(QWidget* parent);
