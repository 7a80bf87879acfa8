// SPDX-License-Identifier: MIT
// The Per-call timing window's "Map" tab: the cost map of the checked kernels as a heat map, a
// row per kernel (its latency over the inputs, negative values left of zero), with each
// kernel's medians and the cells that cost more than twice its median below it.
#pragma once

#include <QWidget>

#include "output/CostMapOutput.h"

class QPlainTextEdit;
class QPushButton;

class TCostMapView : public QWidget {
 public:
  explicit TCostMapView(QWidget* parent);

  QPushButton* MapButton = nullptr;   // "Run &map": the window starts it
  QWidget* HeatMap = nullptr;
  QPlainTextEdit* MapText = nullptr;  // the summary and the dear cells, as bench --map prints them

  void Show(const TCostMap* map);  // the map must outlive its showing; null: none
  const TCostMap* Map() const { return FMap; }

 private:
  const TCostMap* FMap = nullptr;
};
