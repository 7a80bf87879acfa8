// SPDX-License-Identifier: MIT
#include "timing/Compare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "rtl/Exceptions.h"
#include "timing/BenchRun.h"
#include "timing/Statistics.h"

namespace {

using json = nlohmann::json;

// The arguments go straight to snprintf, so they must match the format and strings must be passed
// as c_str(). The result holds at most 255 characters.
std::string Format(const char* format, auto... args) {
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// Ns and Probes grow together, so an index means the same repetition in both. Cycles lines up with
// them while AllCycles holds, and the comparison reads Cycles in that case alone.
struct TSeries {
  std::vector<double> Ns, Cycles;
  std::vector<double> Probes;  // per repetition, 0 where the entry has none
  bool AllCycles = true;
  int Slow = 0;  // repetitions marked slow by the run itself
};

// Series is sorted by name, so Order keeps the sequence in which names first appeared, which is
// the order of the report.
struct TDocument {
  std::vector<std::string> Order;
  std::map<std::string, TSeries> Series;
  std::vector<double> Probes;  // a bench document's x87 probe per repetition, cycles per pass
  std::string Machine;         // host name and CPU model; empty when either is missing
};

// An unknown unit throws rather than being skipped, since a wrong scale would pass for a huge
// change. For example 2 us becomes 2000 ns.
double NsPerUnit(const std::string& unit) {
  if (unit == "ns") return 1;
  if (unit == "us") return 1e3;
  if (unit == "ms") return 1e6;
  if (unit == "s") return 1e9;
  throw EArgumentError("unknown time_unit \"" + unit + "\"");
}

// A name as the table shows it: control characters and the backslash as escapes, so that a
// document cannot move the terminal's cursor or forge a line.
std::string Escaped(const std::string& name) {
  std::string shown;
  for (const unsigned char c : name) {
    if (c == '\\') {
      shown += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", c);
      shown += code;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

// A figure of the document: a finite number of 0 or more.
double Figure(const json& b, const char* field, const std::string& name, const char* which) {
  const double value = b[field].get<double>();
  if (!std::isfinite(value) || value < 0)
    throw EArgumentError(std::string(which) + ": the " + field + " of " + name + " is not a finite number of 0 or more");
  return value;
}

// The repetitions of each benchmark: "iteration" entries (a document without run_type has only
// those), neither failed nor taken in a slow state.
TDocument ReadDocument(const json& document, const char* which) {
  CheckBenchDocument(document, which);
  TDocument d;
  for (const json& b : document["benchmarks"]) {
    if (!b.is_object() || !b.contains("name") || !b["name"].is_string()) continue;
    if (b.value("error_occurred", false)) continue;
    if (b.value("run_type", std::string("iteration")) != "iteration" || b.contains("aggregate_name")) continue;
    if (!b.contains("real_time") || !b["real_time"].is_number()) continue;
    const std::string name = Escaped(b.contains("run_name") && b["run_name"].is_string()
                                         ? b["run_name"].get<std::string>()
                                         : b["name"].get<std::string>());
    if (!d.Series.count(name)) d.Order.push_back(name);  // named even when every repetition was slow
    TSeries& s = d.Series[name];
    if (b.contains("slow") && b["slow"].is_number() && b["slow"].get<double>() != 0) {
      ++s.Slow;
      continue;
    }
    s.Ns.push_back(Figure(b, "real_time", name, which) * NsPerUnit(b.value("time_unit", std::string("ns"))));
    if (b.contains("cycles") && b["cycles"].is_number())
      s.Cycles.push_back(Figure(b, "cycles", name, which));
    else
      s.AllCycles = false;
    s.Probes.push_back(b.contains("probe_cycles") && b["probe_cycles"].is_number()
                           ? Figure(b, "probe_cycles", name, which)
                           : 0.0);
  }
  if (document.contains("context") && document["context"].is_object()) {
    const json& context = document["context"];
    const json& probes = context.value("calibration_cycles_per_pass", json::array());
    if (probes.is_array())
      for (const json& p : probes)
        if (p.is_number()) d.Probes.push_back(p.get<double>());
    const std::string host = context.value("host_name", json()).is_string() ? context["host_name"].get<std::string>() : "";
    const std::string model = context.value("cpu_model", json()).is_string() ? context["cpu_model"].get<std::string>() : "";
    if (!host.empty() && !model.empty()) d.Machine = host + "\n" + model;
  }
  return d;
}

// Leaves out the repetitions whose probe ran above SlowStateRatio times `fastest`; how many.
int LeaveOutSlow(TSeries& s, double fastest) {
  const int before = s.Slow;
  TSeries kept;
  kept.AllCycles = s.AllCycles;
  kept.Slow = s.Slow;
  for (std::size_t i = 0; i < s.Ns.size(); ++i) {
    if (ProbeIsSlow(s.Probes[i], fastest)) {
      ++kept.Slow;
      continue;
    }
    kept.Ns.push_back(s.Ns[i]);
    if (i < s.Cycles.size()) kept.Cycles.push_back(s.Cycles[i]);
    kept.Probes.push_back(s.Probes[i]);
  }
  s = std::move(kept);
  return s.Slow - before;
}

// Average ranks (1-based) of the values, ties sharing their mean rank; and sum of t^3 - t over
// the groups of t tied values.
std::vector<double> Ranks(const std::vector<double>& values, double& tieTerm, bool& ties) {
  std::vector<std::size_t> order(values.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indices rather than values, so that each rank can be written back to its value's
  // original position.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
  std::vector<double> ranks(values.size());
  tieTerm = 0;
  ties = false;
  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i;
    while (j + 1 < order.size() && values[order[j + 1]] == values[order[i]]) ++j;
    const double t = static_cast<double>(j - i + 1);
    // Positions i to j are 0-based, so their ranks run from i+1 to j+1 with mean (i+j+2)/2. For 5,
    // 7, 7, 9 the two sevens sit at 1 and 2 and share rank 2.5; they add 2^3 - 2 = 6 to the tie
    // term.
    for (std::size_t k = i; k <= j; ++k) ranks[order[k]] = (static_cast<double>(i + j) + 2) / 2;
    if (t > 1) {
      tieTerm += t * t * t - t;
      ties = true;
    }
    i = j + 1;
  }
  return ranks;
}

// P(U >= u) for samples of m and n values without ties: the coefficients of the Gaussian
// binomial [m+n choose m]_q count the arrangements with each U.
double ExactSurvival(int m, int n, double u) {
  // The distribution is the same with m and n swapped, so looping over the smaller one saves work.
  const int k = std::min(m, n), total = m + n;
  // Element j of c is the coefficient of q^j, the number of arrangements with U = j. For m = n = 2
  // it grows from {1} to {1,1,1} and then {1,1,2,1,1}, whose sum 6 is the number of ways to choose
  // 2 of 4.
  std::vector<double> c(1, 1.0);
  for (int i = 1; i <= k; ++i) {
    const int up = total - k + i;  // times (1 - q^up), then divided by (1 - q^i)
    std::vector<double> next(c.size() + up, 0.0);
    for (std::size_t j = 0; j < c.size(); ++j) {
      next[j] += c[j];
      next[j + up] -= c[j];
    }
    // Divides by (1 - q^i) in place. It must run upwards, since each step uses the already divided
    // coefficient i places below.
    for (std::size_t j = i; j < next.size(); ++j) next[j] += next[j - i];
    // The division is exact, so the coefficients cut off here are zero.
    next.resize(static_cast<std::size_t>(i) * (total - k) + 1);  // the degree of [total-k+i choose i]
    c = std::move(next);
  }
  double all = 0, above = 0;
  for (std::size_t j = 0; j < c.size(); ++j) {
    all += c[j];
    // U runs from 0 to m*n, and large values mean samples far apart. For m = n = 2 and u = 4 just
    // the last coefficient counts, giving 1/6.
    if (static_cast<double>(j) >= u) above += c[j];
  }
  return all > 0 ? above / all : 1;
}

// The smallest p-value samples of these sizes can give: that of two samples wholly apart.
double SmallestPValue(std::size_t n1, std::size_t n2) {
  // Every value of a lies below every value of b, with no ties. Sizes 3 and 3 give 2 * 1/20 = 0.1,
  // sizes 4 and 4 give 2 * 1/70, about 0.029.
  std::vector<double> a, b;
  for (std::size_t i = 0; i < n1; ++i) a.push_back(static_cast<double>(i));
  for (std::size_t i = 0; i < n2; ++i) b.push_back(static_cast<double>(n1 + i));
  return MannWhitneyUPValue(a, b);
}

// The order of the checks matters: samples too small to reach significance must be reported as
// such before a high p-value could read as "no difference".
TCompareVerdict Judge(const TCompareRow& row, const TCompareResolution& resolution) {
  // Too few to tell a change at this significance, whatever the figures (3 against 3, say).
  if (!row.PValue || SmallestPValue(row.Old.size(), row.New.size()) >= CompareAlpha)
    return TCompareVerdict::TooFewRepetitions;
  // Significance alone is not enough: with many repetitions even a tiny shift becomes significant,
  // so the relative change must reach the resolution too.
  if (!row.HolmPValue || *row.HolmPValue >= CompareAlpha || std::fabs(row.Percent) < resolution.Percent)
    return TCompareVerdict::NoDifference;
  // A small kernel can show a large percentage for a fraction of a cycle, hence this absolute
  // limit. Rows in nanoseconds have the relative limit alone.
  if (row.Unit == "cycles" && std::fabs(row.Change) < resolution.Cycles) return TCompareVerdict::NoDifference;
  // The change is new minus old and the values are costs, so a positive change means slower.
  return row.Change > 0 ? TCompareVerdict::Slower : TCompareVerdict::Faster;
}

}  // namespace

// Two-sided p-value for the two samples coming from the same distribution. It depends on the order
// of the values alone, so one outlier cannot dominate. An empty sample gives 1, meaning no
// evidence.
double MannWhitneyUPValue(const std::vector<double>& a, const std::vector<double>& b) {
  const std::size_t n1 = a.size(), n2 = b.size();
  if (n1 == 0 || n2 == 0) return 1;
  std::vector<double> both = a;
  both.insert(both.end(), b.begin(), b.end());
  double tieTerm = 0;
  bool ties = false;
  const std::vector<double> ranks = Ranks(both, tieTerm, ties);
  double r1 = 0;
  // Relies on a having been put first in the pooled vector: its ranks are the first n1.
  for (std::size_t i = 0; i < n1; ++i) r1 += ranks[i];
  const double m = static_cast<double>(n1), n = static_cast<double>(n2);
  // u1 counts the pairs in which a's value is the larger, ties as one half, and u1 + u2 = m*n. For
  // {1,2} against {3,4}: r1 = 3, u1 = 0, u2 = 4, and p = 2 * 1/6 = 0.33.
  const double u1 = r1 - m * (m + 1) / 2, u2 = m * n - u1;
  const double u = std::max(u1, u2);
  double p;
  // The exact count assumes distinct values, so any tie leads to the normal approximation, even in
  // small samples.
  if ((n1 <= 8 || n2 <= 8) && !ties) {
    p = 2 * ExactSurvival(static_cast<int>(n1), static_cast<int>(n2), u);
  } else {
    const double all = m + n;
    // Ties shrink the variance. If all values are equal it becomes zero: for four equal values, 5
    // - 60/12 = 0. The check of s then avoids a division by zero and gives p = 1.
    const double s = std::sqrt(m * n / 12 * ((all + 1) - tieTerm / (all * (all - 1))));
    const double numerator = u - m * n / 2 - 0.5;  // continuity correction
    p = s > 0 ? std::erfc(numerator / s / std::sqrt(2.0)) : 1;  // twice the normal survival
  }
  // Doubling one tail can pass 1 when the samples overlap evenly: {1,4} against {2,3} has u = 2,
  // and 2 * 4/6 = 1.33 becomes 1.
  return std::clamp(p, 0.0, 1.0);
}

// Holm's step-down correction, which limits the chance of even one false finding across all rows.
// The results come back in the order of the input, so the caller can match them by index.
std::vector<double> HolmAdjusted(const std::vector<double>& p) {
  std::vector<std::size_t> order(p.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return p[a] < p[b]; });
  std::vector<double> adjusted(p.size());
  double running = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    // The smallest p is multiplied by the number of tests, the next by one less, and so on; the
    // running maximum keeps a larger p from ending up with a smaller adjusted value. For 0.01,
    // 0.04, 0.03 the products in sorted order are 0.03, 0.06, 0.04, so the result is 0.03, 0.06,
    // 0.06.
    running = std::max(running, std::min(1.0, static_cast<double>(p.size() - k) * p[order[k]]));
    adjusted[order[k]] = running;
  }
  return adjusted;
}

const char* CompareVerdictText(TCompareVerdict verdict) {
  switch (verdict) {
    case TCompareVerdict::Faster: return "faster";
    case TCompareVerdict::Slower: return "slower";
    case TCompareVerdict::TooFewRepetitions: return "too few repetitions";
    case TCompareVerdict::NoDifference: break;
  }
  return "no difference";
}

void CheckBenchDocument(const json& document, const std::string& name) {
  if (!document.is_object() || !document.contains("benchmarks") || !document["benchmarks"].is_array())
    throw EArgumentError(name + " is no benchmark document: no \"benchmarks\" array");
}

TCompareResult CompareBenchDocuments(const json& oldDocument, const json& newDocument,
                                     const TCompareResolution& resolution) {
  TDocument older = ReadDocument(oldDocument, "OLD");
  TDocument newer = ReadDocument(newDocument, "NEW");
  TCompareResult result;
  // One machine's probes in its fast state agree from process to process (to 1 % here): held
  // against both documents' fastest, a run spent wholly in a slow state shows repetition by
  // repetition.
  const bool sameMachine = !older.Machine.empty() && older.Machine == newer.Machine;
  if (sameMachine && !older.Probes.empty() && !newer.Probes.empty()) {
    std::vector<double> all;
    for (const TDocument* d : {&older, &newer})
      for (const auto& [name, series] : d->Series) all.insert(all.end(), series.Probes.begin(), series.Probes.end());
    const double fastest = FastestProbe(all);
    if (fastest > 0)
      for (TDocument* d : {&older, &newer}) {
        int leftOut = 0;
        for (auto& [name, series] : d->Series) leftOut = std::max(leftOut, LeaveOutSlow(series, fastest));
        if (leftOut > 0)
          result.Warnings.push_back(Format("%s: %d repetitions left out as taken in a slow state: their x87 probe "
                                           "ran above %.2f times the fastest of both documents (%.1f cycles per pass)",
                                           d == &older ? "OLD" : "NEW", leftOut, SlowStateRatio, fastest));
      }
  }
  for (const std::string& name : older.Order) {
    const auto found = newer.Series.find(name);
    if (found == newer.Series.end()) {
      result.OnlyInOld.push_back(name);
      continue;
    }
    const TSeries& o = older.Series.at(name);
    const TSeries& n = found->second;
    TCompareRow row;
    row.Name = name;
    const bool cycles = o.AllCycles && n.AllCycles;
    row.Unit = cycles ? "cycles" : "ns";
    row.Old = cycles ? o.Cycles : o.Ns;
    row.New = cycles ? n.Cycles : n.Ns;
    row.OldMedian = Median(row.Old);
    row.NewMedian = Median(row.New);
    if (!row.Old.empty() && !row.New.empty()) {
      row.Change = row.NewMedian - row.OldMedian;
      row.Percent = row.OldMedian != 0 ? 100 * row.Change / row.OldMedian : 0;
    }
    // As compare.py: the U test from two repetitions on each side.
    row.OldSlow = o.Slow;
    row.NewSlow = n.Slow;
    if (row.Old.size() >= 2 && row.New.size() >= 2) row.PValue = MannWhitneyUPValue(row.Old, row.New);
    result.Rows.push_back(std::move(row));
  }
  // Nothing to judge is no verdict: a gate must not pass on it.
  if (result.Rows.empty()) throw EArgumentError("OLD and NEW have no kernel in common");
  std::vector<TCompareRow*> tested;
  std::vector<double> p;
  for (TCompareRow& row : result.Rows)
    if (row.PValue) tested.push_back(&row), p.push_back(*row.PValue);
  const std::vector<double> holm = HolmAdjusted(p);
  for (std::size_t i = 0; i < tested.size(); ++i) tested[i]->HolmPValue = holm[i];
  for (TCompareRow& row : result.Rows) row.Verdict = Judge(row, resolution);
  for (const std::string& name : newer.Order)
    if (!older.Series.count(name)) result.OnlyInNew.push_back(name);
  // Across machines a probe's cost may differ by processor: a warning, no more.
  if (!sameMachine && !older.Probes.empty() && !newer.Probes.empty()) {
    const double o = FastestProbe(older.Probes), n = FastestProbe(newer.Probes);
    auto warn = [&](const char* slow, double a, const char* other, double b) {
      result.Warnings.push_back(Format("%s's x87 probe ran %.2f times %s's at best (%.1f against %.1f cycles per "
                                       "pass): %s was taken in a slow state, or the two documents come from "
                                       "different processors",
                                       slow, a / b, other, a, b, slow));
    };
    // The ratio alone: the absolute bound is about one machine's state, not about two processors.
    if (ProbeIsSlow(n, o, SlowStateRatio, HUGE_VAL) && o > 0) warn("NEW", n, "OLD", o);
    if (ProbeIsSlow(o, n, SlowStateRatio, HUGE_VAL) && n > 0) warn("OLD", o, "NEW", n);
  }
  return result;
}

bool AnySlowerThan(const TCompareResult& result, double percent, double alpha) {
  // Judged "slower" too, so that the resolutions hold for the gate: --fail-on-slower 0 must not
  // fail a build on a tenth of a cycle of drift between two processes.
  return std::any_of(result.Rows.begin(), result.Rows.end(), [&](const TCompareRow& row) {
    // The percentage must be strictly above the limit, so exactly 5 % passes a limit of 5. The
    // verdict already required a Holm p-value below CompareAlpha, so alpha can tighten the gate
    // but a larger one does not loosen it.
    return row.Verdict == TCompareVerdict::Slower && row.HolmPValue && *row.HolmPValue < alpha && row.Percent > percent;
  });
}
