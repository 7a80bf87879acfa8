// SPDX-License-Identifier: MIT
// floorbench_layout_check: fails when the x87 hot code has lost its layout.
//
// First the layout itself: every kernel, RTLTrunc/RTLFrac/RTLFloor, range sweep and timed sweep
// must lie in the x87 hot block, and the block in one page; the verification engine's hot loops
// on pages of their own (stepped walks, random walks). Then the timing: every kernel's and
// reference's timed sweep (the Benchmark commands' loop) and every kernel's geometric and linear
// range sweeps, and the verification engine's hot loop over each walk of values with every
// kernel of its precision, each timed in thread CPU time right after a calibration loop (LoopCalibration.h)
// and judged against its units of work per pass times the calibration. Short loops take the
// median of three rounds; a long sweep runs once. A loop above SlowLoopRatio (2x; the slow state
// is 4-10x) is timed again, up to SlowRetries times, and judged by its fastest round: pages stay
// where they landed for the life of the process, so a layout fault is slow in every round, while
// a shared machine's stolen time is not.
// A busy machine can also make every loop of a run slower against its short calibration (seen
// on CI: a median of 1.1x, single-precision loops at 1.9x). So a loop fails above SlowLoopRatio
// times the run's median ratio, that median taken between 1 and 2: one badly placed loop stands
// out from the rest, and a whole block gone slow (4-10x) still fails.
//
// --filter=A,B times only the loops whose label contains A or B; --fail-fast stops at the first
// failure (for trying layouts).
// Exit status: 0 every loop at its cost, 1 a loop slow, a sweep failing or code outside the
// block, 2 bad usage. scripts/layout-check.sh runs it on two byte-identical copies of itself.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "benchmark/LoopCalibration.h"
#include "benchmark/TimedSweeps.h"
#include "kernels/Kernels.h"
#include "rtl/Trunc.h"
#include "rtl/X87Hot.h"
#include "validation/RangeSweeps.h"
#include "verify/VerifyHot.h"

namespace {

constexpr int ShortRounds = 3;
constexpr int SlowRetries = 6;

struct TLoop {
  std::string Label;
  double UnitsPerPass;
  double Passes;  // under the start-up word
  int Rounds;     // 1: a long loop, rerun only when it looks slow
  std::function<bool()> Run;  // false: the loop gave a wrong result
};

// Puts a kernel into its slot for one run and the slot's kernel back after it.
template <typename F, typename R>
auto WithKernel(F& slot, F kernel, R (*sweep)()) {
  return [&slot, kernel, sweep] {
    const F saved = slot;
    slot = kernel;
    const R result = sweep();
    slot = saved;
    return result;
  };
}

// A timed sweep is right when the check value of its last x is 0 or -1.
template <typename Run>
std::function<bool()> Timed(Run run) {
  return [run] {
    const std::int64_t check = run().CheckValue;
    return check == 0 || check == -1;
  };
}

template <typename F, std::size_t N>
void AddPrecision(std::vector<TLoop>& loops, TPrecision precision, const std::array<TKernel<F>, N>& kernels, F& slot,
                  TBenchmarkResult (*timed)(), TBenchmarkResult (*rtlTimed)(), bool (*geometric)(),
                  double geometricPasses, bool (*linear)(), double linearPasses) {
  constexpr double TimedPasses = TimedSweepPasses;  // within one percent for single
  const std::string rtl(RTLFloorLabel(precision));
  const double rtlUnits = TimedSweepUnits(rtl);
  for (const auto& k : kernels) {
    const std::string label(k.Label);
    loops.push_back({"Score/" + label, TimedSweepUnits(label), TimedPasses, 1, Timed(WithKernel(slot, k.Function, timed))});
  }
  loops.push_back({"Score/" + rtl, rtlUnits, TimedPasses, 1, Timed(rtlTimed)});
  for (const auto& k : kernels) {
    const std::string label(k.Label);
    loops.push_back({"Geometric/" + label, rtlUnits + TimedSweepUnits(label), geometricPasses, ShortRounds,
                     WithKernel(slot, k.Function, geometric)});
  }
  // The Extended and Double linear sweeps are long.
  for (const auto& k : kernels) {
    const std::string label(k.Label);
    loops.push_back({"Linear/" + label, rtlUnits + TimedSweepUnits(label), linearPasses,
                     linearPasses > 1e6 ? 1 : ShortRounds, WithKernel(slot, k.Function, linear)});
  }
}

// The verification engine's hot loops, on their own page: one walk of values per pass, one call
// each. Units per value, the fast state, measured by this check (the loop's reference and
// random draw on top of the kernel's call).
constexpr std::uint64_t VerifyValues = 1 << 20;
struct TVerifyUnits {
  const char* Walk;
  double Single, Double, Extended;  // QVM1 and ZRW; QVMPas1 adds its own
};
constexpr TVerifyUnits VerifyUnits[] = {{"every-binary32", 1.7, 0, 0}, {"random", 0, 1.6, 1.75}, {"range", 0, 1.6, 2.0}};
constexpr double VerifyPas1Extra[] = {1.0, 0.6, 0.3};  // Extended, Double, Single

template <typename Walk>
std::function<bool()> VerifyLoop(verify::TFunctions f, Walk walk,
                                 std::uint64_t (*run)(verify::TFunctions, Walk, std::uint64_t, std::uint64_t, unsigned&)) {
  return [=] { return verify::HotRunThrough(f, walk, VerifyValues, run) == 0; };
}

void AddVerify(std::vector<TLoop>& loops) {
  auto units = [](TPrecision p, std::string_view label, int walk) {
    const TVerifyUnits& u = VerifyUnits[walk];
    const double base = p == TPrecision::Single ? u.Single : p == TPrecision::Double ? u.Double : u.Extended;
    return base + (label.find("QVMPas1") != std::string_view::npos ? VerifyPas1Extra[static_cast<int>(p)] : 0);
  };
  const std::uint64_t one = std::bit_cast<std::uint32_t>(1.0f), oneDouble = std::bit_cast<std::uint64_t>(1.0);
  for (const auto& k : SingleKernels) {
    verify::TFunctions f;
    f.Single = k.Function;
    loops.push_back({"Verify/every-binary32/" + std::string(k.Label), units(TPrecision::Single, k.Label, 0),
                     VerifyValues, ShortRounds, VerifyLoop(f, verify::TStepWalk{one, 1}, verify::HotRunSingle)});
  }
  for (const auto& k : DoubleKernels) {
    verify::TFunctions f;
    f.Double = k.Function;
    loops.push_back({"Verify/random/" + std::string(k.Label), units(TPrecision::Double, k.Label, 1), VerifyValues,
                     ShortRounds,
                     VerifyLoop(f, verify::TRandomWalk<TPrecision::Double>{verify::StreamOf(1)},
                                verify::HotRunDoubleRandom)});
    loops.push_back({"Verify/range/" + std::string(k.Label), units(TPrecision::Double, k.Label, 2), VerifyValues,
                     ShortRounds, VerifyLoop(f, verify::TStepWalk{oneDouble, 1}, verify::HotRunDouble)});
  }
  for (const auto& k : ExtendedKernels) {
    verify::TFunctions f;
    f.Extended = k.Function;
    loops.push_back({"Verify/random/" + std::string(k.Label), units(TPrecision::Extended, k.Label, 1), VerifyValues,
                     ShortRounds,
                     VerifyLoop(f, verify::TRandomWalk<TPrecision::Extended>{verify::StreamOf(1)},
                                verify::HotRunExtendedRandom)});
    loops.push_back({"Verify/range/" + std::string(k.Label), units(TPrecision::Extended, k.Label, 2), VerifyValues,
                     ShortRounds,
                     VerifyLoop(f, verify::TDoubleAsExtendedWalk{oneDouble, 1}, verify::HotRunExtendedRange)});
  }
}

std::vector<TLoop> Loops() {
  std::vector<TLoop> loops;
  AddPrecision(loops, TPrecision::Extended, ExtendedKernels, FloorExtendedFunction, BenchmarkFloorExtended,
               BenchmarkRTLFloorExtended, ValidateFloorExtendedGeometric, 1680972, ValidateFloorExtendedLinear, 20000000);
  AddPrecision(loops, TPrecision::Double, DoubleKernels, FloorDoubleFunction, BenchmarkFloorDouble,
               BenchmarkRTLFloorDouble, ValidateFloorDoubleGeometric, 1680972, ValidateFloorDoubleLinear, 20000000);
  AddPrecision(loops, TPrecision::Single, SingleKernels, FloorSingleFunction, BenchmarkFloorSingle,
               BenchmarkRTLFloorSingle, ValidateFloorSingleGeometric, 1128339, ValidateFloorSingleLinear, 200000);
  AddVerify(loops);
  return loops;
}

// Every piece of hot code, by name, for the placement check.
struct TPiece {
  const char* Name;
  const void* Code;
};

template <typename F>
const void* Code(F f) {
  return reinterpret_cast<const void*>(f);
}

bool PlacementHolds() {
  const TPiece pieces[] = {
      {"FloorExtendedQVM1", Code(FloorExtendedQVM1)}, {"FloorDoubleQVM1", Code(FloorDoubleQVM1)},
      {"FloorSingleQVM1", Code(FloorSingleQVM1)}, {"FloorExtendedQVMPas1", Code(FloorExtendedQVMPas1)},
      {"FloorDoubleQVMPas1", Code(FloorDoubleQVMPas1)}, {"FloorSingleQVMPas1", Code(FloorSingleQVMPas1)},
      {"FloorExtendedZRW", Code(FloorExtendedZRW)}, {"FloorDoubleZRW", Code(FloorDoubleZRW)},
      {"FloorSingleZRW", Code(FloorSingleZRW)}, {"RTLTrunc", Code(RTLTrunc)}, {"RTLFrac", Code(RTLFrac)},
      {"RTLFloor", Code(RTLFloor)}, {"SweepFloorExtendedGeometric", Code(SweepFloorExtendedGeometric)},
      {"SweepFloorExtendedLinear", Code(SweepFloorExtendedLinear)},
      {"SweepFloorDoubleGeometric", Code(SweepFloorDoubleGeometric)},
      {"SweepFloorDoubleLinear", Code(SweepFloorDoubleLinear)},
      {"SweepFloorSingleGeometric", Code(SweepFloorSingleGeometric)},
      {"SweepFloorSingleLinear", Code(SweepFloorSingleLinear)},
      {"BenchmarkFloorExtended", Code(BenchmarkFloorExtended)}, {"BenchmarkFloorDouble", Code(BenchmarkFloorDouble)},
      {"BenchmarkFloorSingle", Code(BenchmarkFloorSingle)}, {"BenchmarkRTLFloorExtended", Code(BenchmarkRTLFloorExtended)},
      {"BenchmarkRTLFloorDouble", Code(BenchmarkRTLFloorDouble)}, {"BenchmarkRTLFloorSingle", Code(BenchmarkRTLFloorSingle)},
  };
  const auto start = reinterpret_cast<std::uintptr_t>(__x87hot_start);
  const auto end = reinterpret_cast<std::uintptr_t>(__x87hot_end);
  bool holds = true;
  std::printf("x87 hot block: page offset 0x%03lx, 0x%lx bytes\n", static_cast<unsigned long>(start % 4096),
              static_cast<unsigned long>(end - start));
  if (start == 0) {
    std::printf("x87 hot block: none in this build\n");
    return false;
  }
  if (end <= start || start / 4096 != (end - 1) / 4096) {
    std::printf("x87 hot block: not within one page\n");
    holds = false;
  }
  for (const TPiece& p : pieces) {
    if (!InX87HotBlock(p.Code)) {
      std::printf("%s: outside the x87 hot block\n", p.Name);
      holds = false;
    }
  }
  // The verification engine's hot loops: pages of their own, not the block's, the stepped walks
  // on one and each random walk on one of the next two.
  const TPiece verifyPieces[] = {
      {"HotRunSingle", Code(verify::HotRunSingle)}, {"HotRunDouble", Code(verify::HotRunDouble)},
      {"HotRunExtendedRange", Code(verify::HotRunExtendedRange)},
      {"HotRunDoubleRandom", Code(verify::HotRunDoubleRandom)},
      {"HotRunExtendedRandom", Code(verify::HotRunExtendedRandom)},
  };
  constexpr std::size_t Stepped = 3;  // the first three; each of the rest on a page after theirs
  const auto verifyPage = reinterpret_cast<std::uintptr_t>(verifyPieces[0].Code) / 4096;
  for (std::size_t k = 0; k < std::size(verifyPieces); ++k) {
    const TPiece& p = verifyPieces[k];
    const auto at = reinterpret_cast<std::uintptr_t>(p.Code);
    if (at / 4096 != verifyPage + (k < Stepped ? 0 : k - Stepped + 1) || InX87HotBlock(p.Code)) {
      std::printf("%s: not on its page of the verification engine's\n", p.Name);
      holds = false;
    }
  }
  std::printf("verification engine's pages: 0x%lx, 0x%lx, 0x%lx\n", static_cast<unsigned long>(verifyPage * 4096),
              static_cast<unsigned long>((verifyPage + 1) * 4096), static_cast<unsigned long>((verifyPage + 2) * 4096));
  return holds;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct TOutcome {
  TLoopVerdict Verdict;
  bool Right = true;
};

// One timing of a loop against a calibration measured just before it.
double TimedRatio(const TLoop& loop, bool& right, double& nanoseconds, double& calibration) {
  calibration = MeasureCalibration();
  const double t0 = ThreadSeconds();
  right = loop.Run() && right;  // timed: the loop alone
  const double t1 = ThreadSeconds();
  nanoseconds = (t1 - t0) * 1e9 / loop.Passes;
  return JudgeLoop(nanoseconds, loop.UnitsPerPass, calibration).Ratio;
}

TOutcome Measure(const TLoop& loop) {
  TOutcome out;
  std::vector<double> ratios, nanoseconds, calibrations;
  const auto once = [&] {
    double ns = 0, cal = 0;
    ratios.push_back(TimedRatio(loop, out.Right, ns, cal));
    nanoseconds.push_back(ns);
    calibrations.push_back(cal);
  };
  for (int r = 0; r < loop.Rounds; ++r) once();
  double ratio = Median(ratios);
  for (int r = 0; r < SlowRetries && ratio > SlowLoopRatio; ++r) {
    once();
    ratio = std::min(ratio, ratios.back());
  }
  const std::size_t at = static_cast<std::size_t>(std::find(ratios.begin(), ratios.end(), ratio) - ratios.begin());
  out.Verdict = JudgeLoop(nanoseconds[at], loop.UnitsPerPass, calibrations[at]);
  return out;
}

}  // namespace

// --filter=A,B: only the loops whose label contains A or B.
bool Selected(const std::string& label, const std::string& filter) {
  if (filter.empty()) return true;
  std::size_t from = 0;
  while (from <= filter.size()) {
    const std::size_t comma = std::min(filter.find(',', from), filter.size());
    const std::string part = filter.substr(from, comma - from);
    if (!part.empty() && label.find(part) != std::string::npos) return true;
    from = comma + 1;
  }
  return false;
}

int main(int argc, char** argv) {
  std::string filter;
  bool failFast = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--filter=", 9) == 0) {
      filter = argv[i] + 9;
    } else if (std::strcmp(argv[i], "--fail-fast") == 0) {
      failFast = true;
    } else {
      std::fprintf(stderr, "usage: %s [--filter=SUBSTRING[,SUBSTRING...]] [--fail-fast]\n", argv[0]);
      return 2;
    }
  }
  bool ok = PlacementHolds();
  std::printf("calibration: %.2f ns per unit\n", MeasureCalibration());
  std::printf("%-34s %10s %10s %7s\n", "loop", "ns/pass", "expected", "ratio");
  struct TRow {
    std::string Label;
    TLoopVerdict Verdict;
  };
  std::vector<TRow> rows;
  for (const TLoop& loop : Loops()) {
    if (!Selected(loop.Label, filter)) continue;
    const TOutcome o = Measure(loop);
    std::printf("%-34s %10.2f %10.2f %7.2f%s%s\n", loop.Label.c_str(), o.Verdict.NanosecondsPerPass,
                o.Verdict.ExpectedNanoseconds, o.Verdict.Ratio, o.Verdict.Slow ? "  above 2x" : "",
                o.Right ? "" : "  WRONG RESULT");
    std::fflush(stdout);
    rows.push_back({loop.Label, o.Verdict});
    ok = ok && o.Right;
    if (failFast && (!ok || o.Verdict.Slow)) {
      ok = false;
      break;
    }
  }
  std::vector<double> ratios;
  for (const TRow& r : rows) ratios.push_back(r.Verdict.Ratio);
  const double median = ratios.empty() ? 1.0 : Median(ratios);
  const double limit = SlowLoopRatio * std::clamp(median, 1.0, 2.0);
  std::printf("median ratio %.2f: a loop fails above %.2f times its calibrated cost\n", median, limit);
  for (const TRow& r : rows) {
    if (r.Verdict.Ratio <= limit) continue;
    TLoopVerdict slow = r.Verdict;
    slow.Slow = true;
    std::fprintf(stderr, "%s\n", SlowLoopWarning(r.Label, slow).c_str());
    ok = false;
  }
  std::printf("%s\n", ok ? "layout holds" : "layout check failed");
  return ok ? 0 : 1;
}
