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
  double CalibrationNs = 0;          // the layout calibration loop, ns per pass (0: not measured)
  double CalibrationExpectedNs = 0;  // what it costs with the code well placed
  std::string CpuModel;
  std::string ProgramVersion;
};

// The context of this process and machine now (date, host, CPUs, load), build type from NDEBUG.
TBenchContext CurrentBenchContext(const std::string& executable, int cpu);

// One line per figure within 80 columns: label, mode, median ns, net ns, MAD, placement; a label
// too long for its column stands on a line of its own above its figures. Wide: every column
// (median ns and ticks, net ns and ticks, min, max, MAD, placement), labels in line.
std::string FormatBenchTable(const TBenchReport& report, bool wide = false);
// The header lines above the table: TSC frequency, CPU, seed, values, repetitions.
std::string FormatBenchHeader(const TBenchReport& report, int cpu);

// Google Benchmark's schema: "context", then "benchmarks" with one "iteration" entry per
// repetition and, from two repetitions on, the aggregates mean, median, stddev, min, max, mad and
// cv per LABEL/mode. Times and ticks are written to 1e-4 (the TSC frequency to 1e-6), no finer than measured.
nlohmann::ordered_json BenchJson(const TBenchReport& report, const TBenchContext& context);

// One row per repetition and figure: label,mode,repetition,ns,ticks,net_ns,net_ticks,copy.
std::string BenchCsv(const TBenchReport& report);

// A horizontal bar chart of the median ns per call, throughput and latency per kernel, with
// min-max whiskers; self-contained SVG.
std::string BenchSvg(const TBenchReport& report);
// The bar colours of the chart, so a rendering can be checked for them.
inline constexpr const char* ThroughputColour = "#2a6fbb";
inline constexpr const char* LatencyColour = "#e0761f";
