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
