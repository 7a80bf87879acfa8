// SPDX-License-Identifier: MIT
// The cost map: what a call costs across its inputs, in core cycles per call, latency and
// throughput, over a grid of cells: sign x binade (every power of two from the smallest denormal
// of the kernel's width up to 2^62, and zero) x kind (an integer, a near integer, a half, a
// random fraction; those a binade can hold). Each cell is a short measurement of every kernel in
// turn on the same values, so drift hits them alike. Cells where a kernel costs more than twice
// its median are named.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "timing/BenchRun.h"

enum class TMapKind { Zero, Integer, NearInteger, Half, Fraction };
const char* MapKindName(TMapKind kind);  // "zero", "integer", "near integer", "half", "fraction"

struct TMapCell {
  bool Negative = false;
  int Binade = 0;  // values in [2^Binade, 2^(Binade+1)); meaningless for zero
  TMapKind Kind = TMapKind::Zero;
  friend bool operator==(const TMapCell&, const TMapCell&) = default;
};

// The cells of a width, negative first, from zero outward, kinds in order.
std::vector<TMapCell> MapCells(TPrecision width);
// The smallest binade of a width: its smallest denormal's exponent.
int SmallestBinade(TPrecision width);
// Whether a binade of the width is below its smallest normal.
bool DenormalBinade(TPrecision width, int binade);
// The values a cell is timed on, `count` of them, rounded to the width; the same for a seed.
std::vector<long double> MapCellValues(TPrecision width, const TMapCell& cell, std::size_t count, std::uint64_t seed);

struct TCostMapSettings {
  std::size_t Values = 64;     // values per cell
  std::uint64_t Calls = 256;   // calls per sample
  int Samples = 3;             // the fastest counts
  std::uint64_t Seed = 1;
  double OutlierRatio = 2.0;   // a cell above this times the kernel's median is named
  // Before each kernel's cells, for a progress line: kernel index, kernels.
  std::function<void(std::size_t, std::size_t)> Progress;
  const std::atomic<bool>* Cancel = nullptr;  // polled between cells: the map ends short
};

struct TMapKernel {
  TBenchKernel Kernel;
  std::vector<TMapCell> Cells;
  std::vector<std::array<double, 2>> Cycles;  // per cell: throughput, latency, cycles per call
  double Seconds = 0;                         // the wall time its map took
  double Median(TTimingMode mode) const;
};

struct TCostMap {
  double CyclesPerTick = 0;
  TCostMapSettings Settings;
  std::vector<TMapKernel> Kernels;
};

// Times every kernel's map on the calling thread (the caller pins it). Kernels of one width share
// their cells and are timed in turn cell by cell. Loaded kernels are refused (their code runs
// only in the runner). A kernel's fault (EInvalidOp) propagates.
TCostMap RunCostMap(const std::vector<TBenchKernel>& kernels, const TCostMapSettings& settings);
