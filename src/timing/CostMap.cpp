// SPDX-License-Identifier: MIT
#include "timing/CostMap.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "kernels/Kernels.h"
#include "rtl/Exceptions.h"
#include "timing/CoreClock.h"
#include "timing/TimingLoops.h"

namespace {

int SignificandBits(TPrecision width) {
  switch (width) {
    case TPrecision::Single: return 24;
    case TPrecision::Double: return 53;
    case TPrecision::Extended: break;
  }
  return 64;
}

int SmallestNormalBinade(TPrecision width) {
  switch (width) {
    case TPrecision::Single: return -126;
    case TPrecision::Double: return -1022;
    case TPrecision::Extended: break;
  }
  return -16382;
}

// splitmix64: the cell's values depend on the seed and the cell alone.
std::uint64_t Mix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Rounded to the width (to nearest, as the timing loops' values are).
long double Rounded(TPrecision width, long double x) {
  return TTimingValues(width, {x}).At(0);
}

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

const char* MapKindName(TMapKind kind) {
  switch (kind) {
    case TMapKind::Zero: return "zero";
    case TMapKind::Integer: return "integer";
    case TMapKind::NearInteger: return "near integer";
    case TMapKind::Half: return "half";
    case TMapKind::Fraction: return "fraction";
  }
  return "?";
}

int SmallestBinade(TPrecision width) { return SmallestNormalBinade(width) - (SignificandBits(width) - 1); }

bool DenormalBinade(TPrecision width, int binade) { return binade < SmallestNormalBinade(width); }

std::vector<TMapCell> MapCells(TPrecision width) {
  const int top = 62;                      // below 2^63, where every floor is a 64-bit integer
  const int whole = SignificandBits(width) - 1;  // from 2^whole up every value is an integer
  std::vector<TMapCell> cells;
  for (bool negative : {true, false}) {
    std::vector<TMapCell> side{{negative, 0, TMapKind::Zero}};
    for (int b = SmallestBinade(width); b <= top; ++b) {
      if (b >= 0) side.push_back({negative, b, TMapKind::Integer});
      if (b >= 0 && b < whole) side.push_back({negative, b, TMapKind::NearInteger});
      if (b >= -1 && b < whole) side.push_back({negative, b, TMapKind::Half});
      if (b < whole) side.push_back({negative, b, TMapKind::Fraction});
    }
    // Negative first from the most negative, so that a row reads as the number line.
    if (negative) std::reverse(side.begin(), side.end());
    cells.insert(cells.end(), side.begin(), side.end());
  }
  return cells;
}

std::vector<long double> MapCellValues(TPrecision width, const TMapCell& cell, std::size_t count, std::uint64_t seed) {
  std::uint64_t state = seed * 0x100000001B3ull ^ (static_cast<std::uint64_t>(cell.Binade + 20000) << 8) ^
                        (static_cast<std::uint64_t>(cell.Kind) << 1) ^ cell.Negative;
  std::vector<long double> values;
  const long double sign = cell.Negative ? -1.0L : 1.0L;
  for (std::size_t i = 0; i < count; ++i) {
    // A random point of the binade: 2^b (1 + u), u in [0, 1) with 63 random bits.
    const long double u = std::ldexp(static_cast<long double>(Mix(state) >> 1), -63);
    const long double x = std::ldexp(1.0L + u, cell.Binade);
    long double v = 0;
    switch (cell.Kind) {
      case TMapKind::Zero: v = 0; break;
      case TMapKind::Integer: v = std::floor(x); break;
      case TMapKind::NearInteger: {
        // One unit in the last place of the width beside an integer, above or below, in the binade.
        // (Below the binade's first integer there is none of the binade.)
        const long double n = std::floor(x);
        const long double ulp = std::ldexp(1.0L, cell.Binade - (SignificandBits(width) - 1));
        v = (Mix(state) & 1) && n > std::ldexp(1.0L, cell.Binade) ? n - ulp : n + ulp;
        break;
      }
      case TMapKind::Half: v = cell.Binade < 0 ? 0.5L : std::floor(x) + 0.5L; break;
      case TMapKind::Fraction: v = x; break;
    }
    values.push_back(Rounded(width, sign * v));
  }
  return values;
}

double TMapKernel::Median(TTimingMode mode) const {
  std::vector<double> v;
  for (const auto& c : Cycles) v.push_back(c[static_cast<int>(mode)]);
  return MedianOf(v);
}

TCostMap RunCostMap(const std::vector<TBenchKernel>& kernels, const TCostMapSettings& settings) {
  for (const TBenchKernel& k : kernels)
    if (k.Loaded) throw EArgumentError("--map times the program's own kernels; " + k.Label + " is from a loaded file");
  TCostMap map;
  map.Settings = settings;
  map.CyclesPerTick = MeasureCyclesPerTick();
  for (const TBenchKernel& k : kernels) map.Kernels.push_back({k, MapCells(k.ValueWidth), {}, 0});
  std::int64_t sink = 0;
  std::size_t done = 0;
  for (TPrecision width : AllPrecisions) {
    std::vector<TMapKernel*> group;
    for (TMapKernel& m : map.Kernels)
      if (m.Kernel.ValueWidth == width) group.push_back(&m);
    if (group.empty()) continue;
    if (settings.Progress) settings.Progress(done, map.Kernels.size());
    const std::vector<TMapCell> cells = MapCells(width);
    auto measure = [&](TMapKernel& m, const std::vector<long double>& values) {
      const auto start = std::chrono::steady_clock::now();
      const TTimingValues args(m.Kernel.LoopWidth, values);
      std::array<double, 2> cycles{};
      for (TTimingMode mode : {TTimingMode::Throughput, TTimingMode::Latency}) {
        const TTimingLoop loop = TimingLoop(m.Kernel.LoopWidth, mode, 0);
        std::uint64_t best = UINT64_MAX;
        // The timed loop is the loop alone.
        for (int s = 0; s < settings.Samples; ++s)
          best = std::min(best, loop(m.Kernel.Function, args.Data(), args.Mask(), settings.Calls, &sink));
        cycles[static_cast<int>(mode)] = static_cast<double>(best) / static_cast<double>(settings.Calls) * map.CyclesPerTick;
      }
      m.Seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      return cycles;
    };
    for (const TMapCell& cell : cells) {
      if (settings.Cancel && settings.Cancel->load(std::memory_order_relaxed)) break;
      const std::vector<long double> values = MapCellValues(width, cell, settings.Values, settings.Seed);
      // The kernels of the width in turn on the same values, each in both modes.
      for (TMapKernel* m : group) m->Cycles.push_back(measure(*m, values));
    }
    // A dear cell is timed again and keeps the cheaper figure, so that a moment of noise (an
    // interrupt, a neighbour) is not named as the kernel's cost.
    for (TMapKernel* m : group) {
      const double median[2] = {m->Median(TTimingMode::Throughput), m->Median(TTimingMode::Latency)};
      for (std::size_t c = 0; c < m->Cycles.size(); ++c) {
        auto& cycles = m->Cycles[c];
        if (cycles[0] <= settings.OutlierRatio * median[0] && cycles[1] <= settings.OutlierRatio * median[1]) continue;
        const auto again = measure(*m, MapCellValues(width, cells[c], settings.Values, settings.Seed));
        for (int mode = 0; mode < 2; ++mode) cycles[mode] = std::min(cycles[mode], again[mode]);
      }
    }
    for (TMapKernel* m : group) m->Cells.resize(m->Cycles.size());
    done += group.size();
  }
  asm volatile("" : : "r"(sink));
  return map;
}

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
    if (median <= 0) continue;
    // Group by what the cells are, in the order they come.
    std::vector<std::string> order;
    std::map<std::string, std::pair<std::vector<double>, std::size_t>> groups;  // outliers, cells
    for (std::size_t c = 0; c < k.Cells.size(); ++c) {
      const std::string group = MapCellGroupText(k, k.Cells[c]);
      auto [it, added] = groups.try_emplace(group);
      if (added) order.push_back(group);
      ++it->second.second;
      const double cycles = k.Cycles[c][static_cast<int>(TTimingMode::Latency)];
      if (cycles > map.Settings.OutlierRatio * median) it->second.first.push_back(cycles);
    }
    for (const std::string& group : order) {
      const auto& [outliers, cells] = groups[group];
      if (outliers.empty()) continue;
      const double cycles = MedianOf(outliers);
      std::string line = k.Kernel.Label + ": " + Fixed(cycles, 0) + " cycles on " + group + ", " +
                         Fixed(cycles / median, 1) + "\u00d7 its median";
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
      csv += k.Kernel.Label + "," + (cell.Negative ? "-" : "+") + "," +
             (cell.Kind == TMapKind::Zero ? std::string() : std::to_string(cell.Binade)) + "," + MapKindName(cell.Kind) +
             "," + Fixed(k.Cycles[c][0], 2) + "," + Fixed(k.Cycles[c][1], 2) + "\n";
    }
  }
  return csv;
}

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

std::vector<TMapColumn> CostMapColumns(const TMapKernel& k, int side) {
  constexpr int Zero = 2;  // zero's own column in the middle
  const double median = k.Median(TTimingMode::Latency);
  const int lowest = SmallestBinade(k.Kernel.ValueWidth), span = 62 - lowest + 1;
  std::map<int, std::pair<int, double>> column;  // place -> width, dearest ratio
  for (std::size_t c = 0; c < k.Cells.size() && c < k.Cycles.size(); ++c) {
    const TMapCell& cell = k.Cells[c];
    const double ratio = median > 0 ? k.Cycles[c][1] / median : 1;
    int at = -Zero / 2, w = Zero;
    if (cell.Kind != TMapKind::Zero) {
      const int from = Zero / 2 + (cell.Binade - lowest) * side / span;
      const int to = Zero / 2 + (cell.Binade + 1 - lowest) * side / span;
      w = std::max(1, to - from);
      at = cell.Negative ? -(from + w) : from;
    }
    auto& [cw, dearest] = column[at];
    cw = std::max(cw, w);
    dearest = std::max(dearest, ratio);
  }
  std::vector<TMapColumn> columns;
  for (const auto& [at, drawn] : column) columns.push_back({at, drawn.first, drawn.second});
  return columns;
}

std::uint32_t CostMapColour(double ratio) {
  const double t = std::clamp(std::log2(std::max(ratio, 0.5)) / 2.0, 0.0, 1.0);
  const auto r = static_cast<std::uint32_t>(220 + 35 * t), g = static_cast<std::uint32_t>(240 - 200 * t),
             b = static_cast<std::uint32_t>(220 - 200 * t);
  return (r << 16) | (g << 8) | b;
}

std::string CostMapSvg(const TCostMap& map) {
  // Each row is the number line: the negative cells left, zero in the middle, the positive right;
  // at most Columns columns a side, each the dearest cell of the binades it holds.
  constexpr int Columns = 240, Cell = 2, Row = 22, LabelWidth = 190, Top = 40;
  const int width = LabelWidth + 2 * Columns * Cell + 3 * Cell + 20;
  const int height = Top + Row * static_cast<int>(map.Kernels.size()) + 70;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
                    std::to_string(height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n"
                    "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
                    "<text x=\"8\" y=\"18\" font-size=\"14\">Latency per call over the inputs, as a multiple of each "
                    "kernel's median</text>\n";
  const int middle = LabelWidth + Columns * Cell + Cell;
  svg += "<text x=\"" + std::to_string(LabelWidth) + "\" y=\"34\">-2^63</text><text x=\"" + std::to_string(middle - 4) +
         "\" y=\"34\">0</text><text x=\"" + std::to_string(middle + Columns * Cell - 30) + "\" y=\"34\">2^63</text>\n";
  auto colour = [](double ratio) {
    char text[16];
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
