// SPDX-License-Identifier: MIT
#include "ui/BarChart.h"
#include "ui/Modules.h"

std::unique_ptr<TBarChart> CreateBarChart(QWidget* parent) {
  // A failure is tried again next time.
  static const auto create = reinterpret_cast<TCreateBarChart>(
      ModuleEntry("floorbench-chart.so", "FloorbenchCreateBarChart", "the chart cannot be shown"));
  return std::unique_ptr<TBarChart>(create(parent));
}
