// SPDX-License-Identifier: MIT
#include "output/CostMapOutput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

namespace {

// Turns a measured cost map into text: outlier and summary lines, CSV, JSON and an SVG heat map.
// In each kernel, Cycles[c] holds the figures of Cells[c], throughput at index 0 and latency at 1,
// and the code depends on that pairing. Outliers and heat map judge latency against the kernel's
// own median, so kernels of different speed compare by ratio. The JSON embeds the outlier lines,
// and the SVG draws the columns and colours computed by two separate functions. Nothing is kept
// between calls.
double MedianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Fixed(double x, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, x);
  return text;
}

}  // namespace

// The tests run from most to least specific. Zero goes first, as its binade carries no meaning
// here, and a denormal is named as such whatever its kind. Otherwise the sign of the binade splits
// the range: a negative half in binade -1 is "negative halves below 1", one in binade 0 is
// "negative halves from 1 to 2^63".
std::string MapCellGroupText(const TMapKernel& kernel, const TMapCell& cell) {
  const std::string sign = cell.Negative ? "negative " : "positive ";
  if (cell.Kind == TMapKind::Zero) return sign + "zero";
  if (DenormalBinade(kernel.Kernel.ValueWidth, cell.Binade)) return sign + "denormals";
  const std::string kinds = cell.Kind == TMapKind::Integer       ? "integers"
                            : cell.Kind == TMapKind::NearInteger ? "near integers"
                            : cell.Kind == TMapKind::Half        ? "halves"
                                                                 : "fractions";
  return sign + kinds + (cell.Binade < 0 ? " below 1" : " from 1 to 2^63");
}

std::vector<std::string> CostMapOutliers(const TCostMap& map) {
  std::vector<std::string> lines;
  for (const TMapKernel& k : map.Kernels) {
    const double median = k.Median(TTimingMode::Latency);
    // The median is the divisor of the ratio below, so a kernel without a positive one yields no
    // lines.
    if (median <= 0) continue;
    // Group by what the cells are, in the order they come.
    std::vector<std::string> order;
    // The map sorts its keys alphabetically, so the separate order vector is what preserves the
    // sequence of the cells.
    std::map<std::string, std::pair<std::vector<double>, std::size_t>> groups;  // outliers, cells
    for (std::size_t c = 0; c < k.Cells.size(); ++c) {
      const std::string group = MapCellGroupText(k, k.Cells[c]);
      auto [it, added] = groups.try_emplace(group);
      if (added) order.push_back(group);
      // Counted before the outlier test, so the total covers the whole group and can be set
      // against the number of outliers.
      ++it->second.second;
      const double cycles = k.Cycles[c][static_cast<int>(TTimingMode::Latency)];
      if (cycles > map.Settings.OutlierRatio * median) it->second.first.push_back(cycles);
    }
    for (const std::string& group : order) {
      const auto& [outliers, cells] = groups[group];
      if (outliers.empty()) continue;
      // The median of the group's outliers alone, not of all its cells. With a kernel median of
      // 25, outliers of 90, 96 and 100 report 96 cycles and 3.8×.
      const double cycles = MedianOf(outliers);
      std::string line = k.Kernel.Label + ": " + Fixed(cycles, 0) + " cycles on " + group + ", " +
                         Fixed(cycles / median, 1) + "\u00d7 its median";
      // The count appears only when part of the group is dear; without it, every cell of the group
      // exceeded the limit.
      if (outliers.size() < cells) line += " (" + std::to_string(outliers.size()) + " of " + std::to_string(cells) + " cells)";
      lines.push_back(line);
    }
  }
  return lines;
}

std::vector<std::string> CostMapSummary(const TCostMap& map) {
  std::vector<std::string> lines;
  for (const TMapKernel& k : map.Kernels) {
    std::string line = k.Kernel.Label + "\t" + std::to_string(k.Cells.size()) + " cells";
    for (TTimingMode mode : {TTimingMode::Latency, TTimingMode::Throughput}) {
      // Starting values that the first ordinary cycle count replaces on both ends.
      double lo = 1e300, hi = 0;
      for (const auto& c : k.Cycles) {
        lo = std::min(lo, c[static_cast<int>(mode)]);
        hi = std::max(hi, c[static_cast<int>(mode)]);
      }
      line += "\t" + std::string(TimingModeName(mode)) + " median " + Fixed(k.Median(mode), 1) + " cycles (" +
              Fixed(lo, 1) + " to " + Fixed(hi, 1) + ")";
    }
    line += "\t" + Fixed(k.Seconds, 2) + " s";
    lines.push_back(line);
  }
  return lines;
}

std::string CostMapCsv(const TCostMap& map) {
  std::string csv = "label,sign,binade,kind,throughput_cycles,latency_cycles\n";
  for (const TMapKernel& k : map.Kernels) {
    for (std::size_t c = 0; c < k.Cells.size(); ++c) {
      const TMapCell& cell = k.Cells[c];
      // Zero leaves the binade field empty but keeps its comma, so the number of columns stays the
      // same.
      csv += k.Kernel.Label + "," + (cell.Negative ? "-" : "+") + "," +
             (cell.Kind == TMapKind::Zero ? std::string() : std::to_string(cell.Binade)) + "," + MapKindName(cell.Kind) +
             "," + Fixed(k.Cycles[c][0], 2) + "," + Fixed(k.Cycles[c][1], 2) + "\n";
    }
  }
  return csv;
}

// Cycle figures go out unrounded, unlike the two decimals of the CSV. nlohmann::json sorts object
// keys, so the members appear alphabetically and not in the order written here.
std::string CostMapJson(const TCostMap& map) {
  nlohmann::json rows = nlohmann::json::array();
  for (const TMapKernel& k : map.Kernels) {
    for (std::size_t c = 0; c < k.Cells.size(); ++c) {
      const TMapCell& cell = k.Cells[c];
      rows.push_back({{"label", k.Kernel.Label},
                      {"negative", cell.Negative},
                      {"binade", cell.Kind == TMapKind::Zero ? nlohmann::json(nullptr) : nlohmann::json(cell.Binade)},
                      {"kind", MapKindName(cell.Kind)},
                      {"throughput_cycles", k.Cycles[c][0]},
                      {"latency_cycles", k.Cycles[c][1]}});
    }
  }
  nlohmann::json kernels = nlohmann::json::array();
  for (const TMapKernel& k : map.Kernels)
    kernels.push_back({{"label", k.Kernel.Label},
                       {"cells", k.Cells.size()},
                       {"median_latency_cycles", k.Median(TTimingMode::Latency)},
                       {"median_throughput_cycles", k.Median(TTimingMode::Throughput)},
                       {"seconds", k.Seconds}});
  nlohmann::json document = {{"cycles_per_tick", map.CyclesPerTick},
                             {"values_per_cell", map.Settings.Values},
                             {"calls_per_sample", map.Settings.Calls},
                             {"samples", map.Settings.Samples},
                             {"seed", map.Settings.Seed},
                             {"kernels", kernels},
                             {"outliers", CostMapOutliers(map)},
                             {"rows", rows}};
  return document.dump(1) + "\n";
}

// Scales the binades linearly onto side pixels and mirrors them around zero. Cells that land on
// the same place are merged, keeping the greatest width and ratio, so a dear cell is not hidden by
// a cheap neighbour.
std::vector<TMapColumn> CostMapColumns(const TMapKernel& k, int side) {
  constexpr int Zero = 2;  // zero's own column in the middle
  const double median = k.Median(TTimingMode::Latency);
  // Binades lowest to 62 inclusive, hence the + 1; a lowest of -1074 gives a span of 1137.
  const int lowest = SmallestBinade(k.Kernel.ValueWidth), span = 62 - lowest + 1;
  std::map<int, std::pair<int, double>> column;  // place -> width, dearest ratio
  for (std::size_t c = 0; c < k.Cells.size() && c < k.Cycles.size(); ++c) {
    const TMapCell& cell = k.Cells[c];
    const double ratio = median > 0 ? k.Cycles[c][1] / median : 1;
    // Zero takes the pixels from -1 up to 1, and the other cells start beyond them on either side.
    int at = -Zero / 2, w = Zero;
    if (cell.Kind != TMapKind::Zero) {
      // Multiplying before the integer division keeps the precision. With side 480 and lowest
      // -1074, binades 0 and 1 both start at 1 + 453 = 454 and so share a column.
      const int from = Zero / 2 + (cell.Binade - lowest) * side / span;
      const int to = Zero / 2 + (cell.Binade + 1 - lowest) * side / span;
      // With more binades than pixels, to can equal from; the minimum of 1 keeps such a cell
      // visible.
      w = std::max(1, to - from);
      // A rectangle is placed by its left edge, so the mirror image of from to from + w begins at
      // -(from + w).
      at = cell.Negative ? -(from + w) : from;
    }
    auto& [cw, dearest] = column[at];
    // A new map entry starts as width 0 and ratio 0, so the first cell sets both.
    cw = std::max(cw, w);
    dearest = std::max(dearest, ratio);
  }
  std::vector<TMapColumn> columns;
  // The map is ordered by place, so the columns come out from left to right.
  for (const auto& [at, drawn] : column) columns.push_back({at, drawn.first, drawn.second});
  return columns;
}

std::uint32_t CostMapColour(double ratio) {
  // A logarithmic scale from 1x (t = 0) to 4x (t = 1), clamped at both ends. The floor of 0.5
  // keeps log2 away from zero. A ratio of 2 gives t = 0.5 and the colour 0xED8C78.
  const double t = std::clamp(std::log2(std::max(ratio, 0.5)) / 2.0, 0.0, 1.0);
  const auto r = static_cast<std::uint32_t>(220 + 35 * t), g = static_cast<std::uint32_t>(240 - 200 * t),
             b = static_cast<std::uint32_t>(220 - 200 * t);
  return (r << 16) | (g << 8) | b;
}

std::string CostMapSvg(const TCostMap& map) {
  // Each row is the number line: the negative cells left, zero in the middle, the positive right;
  // at most Columns columns a side, each the dearest cell of the binades it holds.
  constexpr int Columns = 240, Cell = 2, Row = 22, LabelWidth = 190, Top = 40;
  // The 3 * Cell covers zero's column and the pixel by which each side is shifted outward; the 20
  // is the right margin.
  const int width = LabelWidth + 2 * Columns * Cell + 3 * Cell + 20;
  const int height = Top + Row * static_cast<int>(map.Kernels.size()) + 70;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
                    std::to_string(height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n"
                    "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
                    "<text x=\"8\" y=\"18\" font-size=\"14\">Latency per call over the inputs, as a multiple of each "
                    "kernel's median</text>\n";
  // The x of zero, 672 here. Columns reach 481 pixels to either side, so the leftmost begins at
  // 191, just clear of the label area.
  const int middle = LabelWidth + Columns * Cell + Cell;
  svg += "<text x=\"" + std::to_string(LabelWidth) + "\" y=\"34\">-2^63</text><text x=\"" + std::to_string(middle - 4) +
         "\" y=\"34\">0</text><text x=\"" + std::to_string(middle + Columns * Cell - 30) + "\" y=\"34\">2^63</text>\n";
  auto colour = [](double ratio) {
    char text[16];
    // Zero-padded to six digits, as an SVG colour needs even when the red part is small.
    std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(CostMapColour(ratio)));
    return std::string(text);
  };
  for (std::size_t r = 0; r < map.Kernels.size(); ++r) {
    const TMapKernel& k = map.Kernels[r];
    const int y = Top + static_cast<int>(r) * Row;
    svg += "<text x=\"8\" y=\"" + std::to_string(y + 14) + "\">" + k.Kernel.Label + "</text>\n";
    for (const TMapColumn& column : CostMapColumns(k, Columns * Cell)) {
      svg += "<rect x=\"" + std::to_string(middle + column.At) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
             std::to_string(column.Width) + "\" height=\"" + std::to_string(Row - 4) + "\" fill=\"" +
             colour(column.Ratio) + "\"><title>" + Fixed(column.Ratio, 2) + "x</title></rect>\n";
    }
  }
  const int legend = Top + Row * static_cast<int>(map.Kernels.size()) + 20;
  // Steps of half a power of two, 1, 1.4, 2, 2.8 and 4, span exactly the range over which the
  // colour changes.
  for (int i = 0; i <= 4; ++i) {
    const double ratio = std::pow(2.0, i / 2.0);
    const int x = LabelWidth + i * 115;
    svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(legend) + "\" width=\"16\" height=\"12\" fill=\"" +
           colour(ratio) + "\"/><text x=\"" + std::to_string(x + 20) + "\" y=\"" + std::to_string(legend + 11) + "\">" +
           Fixed(ratio, 1) + "\u00d7 median</text>\n";
  }
  svg += "<text x=\"8\" y=\"" + std::to_string(legend + 11) + "\">dearest cell</text>\n<text x=\"8\" y=\"" +
         std::to_string(legend + 32) +
         "\">Left of 0 the negative values, right the positive: every binade from the smallest denormal of the "
         "kernel's width (next to 0) to 2^62.</text>\n</svg>\n";
  return svg;
}
