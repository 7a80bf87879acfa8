// SPDX-License-Identifier: MIT
// What a cost map shows (timing/CostMap.h): the summary and outlier lines, the heat map's
// columns and colours, CSV, JSON and an SVG heat map.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "timing/CostMap.h"

// "negative denormals", "positive halves in 2^3", "negative zero".
std::string MapCellGroupText(const TMapKernel& kernel, const TMapCell& cell);
// The cells above OutlierRatio x the kernel's median latency, grouped: "FloorExtendedQVMPas1: 96
// cycles on negative denormals, 3.8x its median" (the group's median).
std::vector<std::string> CostMapOutliers(const TCostMap& map);
// A line per kernel: its median and range in each mode, and its wall time.
std::vector<std::string> CostMapSummary(const TCostMap& map);

// A kernel's row of the heat map, `side` pixels a side of zero: each drawn column's place (from
// zero, negative to the left), width, and the dearest latency ratio to the median of its cells.
struct TMapColumn {
  int At;
  int Width;
  double Ratio;
};
std::vector<TMapColumn> CostMapColumns(const TMapKernel& kernel, int side);
// The heat map's colour of a ratio, 0xRRGGBB: 1x and below pale green, 2x salmon, 4x red.
std::uint32_t CostMapColour(double ratio);

// One row a cell: label, sign, binade, kind, throughput and latency cycles.
std::string CostMapCsv(const TCostMap& map);
std::string CostMapJson(const TCostMap& map);  // {"cycles_per_tick", "rows": [...]}, a row a cell
// A heat map, a line per kernel (its latency over the cells, coloured by the ratio to its median).
std::string CostMapSvg(const TCostMap& map);
