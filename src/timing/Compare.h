// SPDX-License-Identifier: MIT
// Two bench documents side by side: per kernel and mode the median change (in core cycles where
// both documents have them, else in ns), the Mann-Whitney U test's two-sided p-value as
// Google Benchmark's compare.py reports it, and a verdict. Reads the documents of
// `floorbench-cli bench` and of Google Benchmark programs (--benchmark_format=json with
// repetitions); a bench document's repetitions taken in a slow state are left out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

enum class TCompareVerdict { Faster, Slower, NoDifference, TooFewRepetitions };

// A change smaller than either of these is no difference, however sure the test: users compare
// builds, not noise. The same build timed in two processes moves by up to 1 or 2 % and by up to
// 0.4 cycles per call at p < 0.05 (the placement of each process's pages); one dependent
// instruction more moves a latency by a whole cycle: half of one tells them apart.
inline constexpr double CompareResolutionPercent = 1.0;  // of the old median
inline constexpr double CompareResolutionCycles = 0.5;   // rows in cycles only
inline constexpr double CompareAlpha = 0.05;

struct TCompareResolution {
  double Percent = CompareResolutionPercent;
  double Cycles = CompareResolutionCycles;
};

struct TCompareRow {
  std::string Name;  // "FloorDoubleQVM1/latency", or a Google Benchmark run name
  std::string Unit;  // "cycles" or "ns"
  std::vector<double> Old, New;  // per repetition
  double OldMedian = 0, NewMedian = 0;
  double Change = 0;   // new - old median, in Unit
  double Percent = 0;  // of the old median
  std::optional<double> PValue;  // none with fewer than 2 repetitions on a side
  // PValue under Holm's step-down correction over the rows of the comparison: a comparison of
  // thirty rows at 5 % each would call some unchanged row a change in most runs.
  std::optional<double> HolmPValue;
  int OldSlow = 0, NewSlow = 0;  // repetitions left out as taken in a slow state
  // Too few repetitions when no outcome of the test could reach p < 0.05 (fewer than 4 against
  // 4, say); else slower or faster when the corrected p < 0.05 and the change reaches both
  // resolutions.
  TCompareVerdict Verdict = TCompareVerdict::NoDifference;
};

struct TCompareResult {
  std::vector<TCompareRow> Rows;       // in the old document's order
  std::vector<std::string> OnlyInOld;  // names one document has and the other lacks
  std::vector<std::string> OnlyInNew;
  std::vector<std::string> Warnings;   // a document whose x87 probe ran far above the other's
};

// Raises EArgumentError "NAME is no benchmark document: ..." for a document without a
// "benchmarks" array (a front end names the file).
void CheckBenchDocument(const nlohmann::json& document, const std::string& name);

// Raises EArgumentError for a document that is no benchmark document (no "benchmarks" array),
// for a figure that is not a finite number of 0 or more, and for two documents with no kernel
// in common. Names come back with control characters and '\' escaped ("\x1b", "\\").
// Two bench documents of the same machine (host name and CPU model) are judged against their
// probes together: a repetition whose probe (an entry's "probe_cycles") ran above 1.25 times the
// faster document's fastest is left out as taken in a slow state, so a run spent wholly in one
// is not read as a change. Across machines the probes are not comparable; a warning tells.
TCompareResult CompareBenchDocuments(const nlohmann::json& oldDocument, const nlohmann::json& newDocument,
                                     const TCompareResolution& resolution = {});

// Two-sided p-value of the Mann-Whitney U test as scipy.stats.mannwhitneyu computes it by
// default: exact when either sample has at most 8 values and there are no ties, else the normal
// approximation with tie and continuity corrections. 1 for an empty sample.
double MannWhitneyUPValue(const std::vector<double>& a, const std::vector<double>& b);

// Holm's step-down correction of p-values, in their order: the k-th smallest of m times
// (m - k + 1), never below the one before it, at most 1.
std::vector<double> HolmAdjusted(const std::vector<double>& p);

const char* CompareVerdictText(TCompareVerdict verdict);  // "faster", "slower", "no difference", "too few repetitions"

// True when some row was judged slower and got slower by more than percent with p < alpha
// (--fail-on-slower).
bool AnySlowerThan(const TCompareResult& result, double percent, double alpha = CompareAlpha);
