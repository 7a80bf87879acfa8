// SPDX-License-Identifier: MIT
// What a bench run shows: a table, Google Benchmark's JSON, CSV and an SVG chart.
// Formatting only; the figures come from TBenchReport.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "timing/BenchRun.h"

struct TBenchContext {
  std::string Date;        // ISO 8601 with offset, as Google Benchmark writes it
  std::string HostName;
  std::string Executable;
  int NumCpus = 0;
  int Cpu = -1;            // the CPU the run was pinned to
  std::vector<double> LoadAverage;  // 1, 5 and 15 minutes
  bool CpuScalingEnabled = false;
  std::string BuildType;   // "release" or "debug"
  std::vector<std::string> Warnings;
  std::string CpuModel;
  std::string ProgramVersion;
};

// The context of this process and machine now (date, host, CPUs, load), build type from NDEBUG.
TBenchContext CurrentBenchContext(const std::string& executable, int cpu);

// One line per figure within 80 columns: label, mode, median cycles, net cycles, ns, MAD in
// cycles, placement; a label too long for its column stands on a line of its own above its
// figures. Wide: every column (cycles, net cycles, ns, ticks, net ns, net ticks, min, max and MAD
// in cycles, placement), labels in line. Then what net means, and each kernel against the
// baseline, if any.
std::string FormatBenchTable(const TBenchReport& report, bool wide = false);
// The header lines above the table: TSC frequency, core clock, CPU, seed, values, repetitions,
// and how many repetitions were taken in a slow state.
std::string FormatBenchHeader(const TBenchReport& report, int cpu);

// Google Benchmark's schema: "context", then "benchmarks" with one "iteration" entry per
// repetition and, from two repetitions on, the aggregates mean, median, stddev, min, max, mad and
// cv per LABEL/mode. Times and ticks are written to 1e-4 (the TSC frequency to 1e-6), no finer
// than measured. Every entry has the counters ticks, net_ns, net_ticks, cycles and net_cycles;
// an iteration entry says whether it was taken in a slow state ("slow"), and the aggregates
// leave those out. With a baseline, "comparisons" holds each kernel's paired difference to it.
nlohmann::ordered_json BenchJson(const TBenchReport& report, const TBenchContext& context);

// One row per repetition and figure: label,mode,repetition,ns,ticks,net_ns,net_ticks,copy,
// cycles,net_cycles,slow.
std::string BenchCsv(const TBenchReport& report);

// A horizontal bar chart of the median cycles per call (ns for a run without the core clock),
// throughput and latency per kernel: min-max whiskers, the value beside each bar, the net figure
// as a thin bar inside it, 5 to 10 ticks, a logarithmic axis when one bar dwarfs the rest, the
// label column as wide as the longest label, and each kernel's paired difference to the
// baseline, if any. Self-contained SVG.
std::string BenchSvg(const TBenchReport& report);
// The bar colours of the chart, so a rendering can be checked for them.
inline constexpr const char* ThroughputColour = "#2a6fbb";
inline constexpr const char* LatencyColour = "#e0761f";
inline constexpr const char* NetColour = "#333333";
// The repetitions as dots beside the bars: kept, taken in a slow state, and the first on a new CPU.
inline constexpr const char* RepetitionColour = "#4d4d4d";
inline constexpr const char* SlowRepetitionColour = "#d62728";
inline constexpr const char* CpuMoveColour = "#7b2cbf";
