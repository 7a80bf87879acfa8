#include "timing/BenchRun.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "kernels/PrecisionTraits.h"
#include "rtl/Trunc.h"
#include "timing/Tsc.h"

namespace {

constexpr std::array<TTimingMode, 2> Modes = {TTimingMode::Throughput, TTimingMode::Latency};

const char* WidthName(TPrecision width) {
  switch (width) {
    case TPrecision::Extended: return "Extended";
    case TPrecision::Double: return "Double";
    case TPrecision::Single: return "Single";
  }
  return "";
}


// One timed unit: a kernel in one mode from one copy of the loop.
struct TTask {
  std::size_t Kernel;
  TTimingMode Mode;
  int Copy;
};

}  // namespace

const char* TimingModeName(TTimingMode mode) { return mode == TTimingMode::Throughput ? "throughput" : "latency"; }

std::vector<TBenchKernel> CatalogueBenchKernels() {
  std::vector<TBenchKernel> kernels;
  for (TPrecision p : AllPrecisions)
    VisitPrecision(p, [&](auto traits) {
      for (const auto& k : decltype(traits)::Catalogue())
        kernels.push_back({k.Label, p, p, reinterpret_cast<const void*>(k.Function), false, k.Loaded});
    });
  for (TPrecision p : AllPrecisions)
    kernels.push_back({std::string("Floor") + WidthName(p) + "RTL", TPrecision::Extended, p,
                       reinterpret_cast<const void*>(&RTLFloor), false});
  return kernels;
}

TBenchKernel EmptyBenchKernel(TPrecision width) {
  return {std::string("Floor") + WidthName(width) + "Empty", width, width, EmptyKernel(width), true};
}

std::vector<long double> DefaultBenchValues() {
  return {-1000000.5L, -1000.0L, -2.5L, -2.0L, -1.5L, -1.0L, -0.5L, -0.0L,
          0.0L,        0.5L,     1.0L,  1.5L,  2.0L,  2.5L,  1000.0L, 1000000.5L};
}

TBenchReport RunBench(const std::vector<TBenchKernel>& kernels, const TBenchSettings& settings, double ticksPerNs) {
  TBenchReport report;
  report.TicksPerNs = ticksPerNs;
  report.Settings = settings;
  report.Settings.Progress = nullptr;
  const int repetitions = std::max(settings.Repetitions, 1);
  const std::uint64_t calls = std::max<std::uint64_t>(settings.Calls, 1);
  const int samples = std::max(settings.Samples, 1);

  for (TPrecision width : AllPrecisions) {
    const bool used = std::any_of(kernels.begin(), kernels.end(), [&](const TBenchKernel& k) {
      return !k.Empty && k.LoopWidth == width;
    });
    if (used) report.Results.push_back({EmptyBenchKernel(width), {}, {}, {}});
  }
  for (const auto& k : kernels) report.Results.push_back({k, {}, {}, {}});

  // Arguments per (loop width, value width), built once.
  std::vector<TTimingValues> values;
  std::vector<std::size_t> valuesOf;
  std::vector<std::pair<TPrecision, TPrecision>> keys;
  for (const auto& r : report.Results) {
    const auto key = std::make_pair(r.Kernel.LoopWidth, r.Kernel.ValueWidth);
    auto at = std::find(keys.begin(), keys.end(), key);
    if (at == keys.end()) {
      std::vector<long double> rounded;
      if (key.first == key.second) {
        rounded = settings.Values;
      } else {  // a narrower value widened by the caller
        TTimingValues narrow(key.second, settings.Values);
        for (std::size_t i = 0; i < settings.Values.size(); ++i) rounded.push_back(narrow.At(i));
      }
      values.emplace_back(key.first, rounded);
      keys.push_back(key);
      at = keys.end() - 1;
    }
    valuesOf.push_back(static_cast<std::size_t>(at - keys.begin()));
  }

  std::vector<TTask> tasks;
  for (std::size_t k = 0; k < report.Results.size(); ++k)
    for (TTimingMode mode : Modes)
      for (int copy = 0; copy < TimingLoopCopies; ++copy) tasks.push_back({k, mode, copy});

  // perCopy[task index in canonical order][repetition]
  std::vector<std::vector<double>> perCopy(tasks.size());
  std::int64_t sink = 0;
  auto measure = [&](const TTask& t) {
    const auto& r = report.Results[t.Kernel];
    const TTimingValues& v = values[valuesOf[t.Kernel]];
    const TTimingLoop loop = TimingLoop(r.Kernel.LoopWidth, t.Mode, t.Copy);
    std::uint64_t best = UINT64_MAX;
    for (int s = 0; s < samples; ++s) best = std::min(best, loop(r.Kernel.Function, v.Data(), v.Mask(), calls, &sink));
    return static_cast<double>(best) / static_cast<double>(calls);
  };
  auto indexOf = [&](const TTask& t) {
    return (t.Kernel * Modes.size() + static_cast<std::size_t>(t.Mode)) * TimingLoopCopies + t.Copy;
  };

  // Warm-up: every task once, untimed, so caches, predictors and the clock have settled.
  for (const auto& t : tasks) measure(t);

  std::mt19937_64 shuffle(settings.Seed);
  std::vector<TTask> order = tasks;
  for (int rep = 0; rep < repetitions; ++rep) {
    if (settings.Progress) settings.Progress(rep, repetitions);
    std::shuffle(order.begin(), order.end(), shuffle);  // drift hits every kernel alike
    for (const auto& t : order) perCopy[indexOf(t)].push_back(measure(t));
  }
  asm volatile("" ::"r"(sink));

  for (std::size_t k = 0; k < report.Results.size(); ++k) {
    for (TTimingMode mode : Modes) {
      TBenchFigure& f = mode == TTimingMode::Throughput ? report.Results[k].Throughput : report.Results[k].Latency;
      for (int copy = 0; copy < TimingLoopCopies; ++copy)
        f.CopyMedianTicks[copy] = Median(perCopy[indexOf({k, mode, copy})]);
      const auto fastest = std::min_element(f.CopyMedianTicks.begin(), f.CopyMedianTicks.end());
      const auto slowest = std::max_element(f.CopyMedianTicks.begin(), f.CopyMedianTicks.end());
      f.BestCopy = static_cast<int>(fastest - f.CopyMedianTicks.begin());
      f.PlacementSpread = *fastest > 0 ? (*slowest - *fastest) / *fastest : 0;
      f.PlacementDependent = f.PlacementSpread > settings.PlacementThreshold;
      f.Ticks = perCopy[indexOf({k, mode, f.BestCopy})];
      f.TicksSummary = Summarize(f.Ticks);
    }
  }
  // Net figures: repetition by repetition, less the empty kernel of the same loop width.
  for (auto& r : report.Results) {
    const auto empty = std::find_if(report.Results.begin(), report.Results.end(), [&](const TBenchResult& e) {
      return e.Kernel.Empty && e.Kernel.LoopWidth == r.Kernel.LoopWidth;
    });
    for (TTimingMode mode : Modes) {
      TBenchFigure& f = mode == TTimingMode::Throughput ? r.Throughput : r.Latency;
      const TBenchFigure& e = empty->Figure(mode);
      f.NetTicks.clear();
      for (std::size_t i = 0; i < f.Ticks.size(); ++i) f.NetTicks.push_back(f.Ticks[i] - e.Ticks[i]);
      f.NetTicksSummary = Summarize(f.NetTicks);
    }
  }
  return report;
}

std::vector<std::string> SpreadWarnings(const TBenchReport& report, double threshold) {
  std::vector<std::string> warnings;
  for (const auto& r : report.Results)
    for (TTimingMode mode : Modes) {
      if (!r.Failure.empty()) continue;
      const TSummary& s = r.Figure(mode).TicksSummary;
      if (s.RelativeSpread() > threshold) {
        char text[200];
        std::snprintf(text, sizeof text, "%s/%s: repetitions %.1f %% apart (min %.2f, max %.2f ticks): unstable",
                      r.Kernel.Label.c_str(), TimingModeName(mode), 100 * s.RelativeSpread(), s.Min, s.Max);
        warnings.push_back(text);
      }
    }
  return warnings;
}

std::vector<std::string> PlacementWarnings(const TBenchReport& report) {
  std::vector<std::string> warnings;
  for (const auto& r : report.Results)
    for (TTimingMode mode : Modes) {
      const TBenchFigure& f = r.Figure(mode);
      if (f.PlacementDependent) {
        char text[200];
        const auto [lo, hi] = std::minmax_element(f.CopyMedianTicks.begin(), f.CopyMedianTicks.end());
        std::snprintf(text, sizeof text,
                      "%s/%s: cost depends on code placement (%.2f to %.2f ticks across loop copies); "
                      "the fastest placement is reported",
                      r.Kernel.Label.c_str(), TimingModeName(mode), *lo, *hi);
        warnings.push_back(text);
      }
    }
  return warnings;
}
