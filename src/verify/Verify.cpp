#include "verify/Verify.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "rtl/ControlWord.h"
#include "rtl/Exceptions.h"
#include "rtl/FaultBridge.h"
#include "rtl/Settings.h"
#include "kernels/PrecisionTraits.h"
#include "verify/ValueSets.h"

extern "C" {
std::int64_t VerifyCallExtended(TFloorExtendedFunction kernel, std::uint64_t significand, std::uint64_t signExponent);
void VerifyResetUnit(std::uint16_t controlWord, std::uint32_t mxcsr);
}

namespace verify {

namespace {

// What fnstenv (32-bit layout) and stmxcsr leave.
struct TUnitProbe {
  std::uint16_t ControlWord, Pad0, StatusWord, Pad1, TagWord, Pad2;
  std::uint32_t Rest[4];
  std::uint32_t Mxcsr;
};
static_assert(sizeof(TUnitProbe) == 32);

extern "C" void VerifyProbeUnit(TUnitProbe* out);

constexpr std::uint16_t FlagsAllowed = 0x0022;  // x87 status and MXCSR alike: inexact, denormal operand
constexpr std::uint16_t StatusFlags = 0x003F;
constexpr std::uint16_t StackFault = 0x0040;
constexpr std::uint16_t ErrorSummary = 0x0080;
constexpr std::uint32_t MxcsrFlags = 0x003F;

std::uint32_t ReadMxcsr() {
  std::uint32_t m;
  asm volatile("stmxcsr %0" : "=m"(m));
  return m;
}

std::string Hex(unsigned v, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", width, v);
  return text;
}

std::string FlagNames(unsigned flags) {
  static const char* const names[] = {"invalid", "denormal", "zero divide", "overflow", "underflow", "inexact"};
  std::string text;
  for (int bit = 0; bit < 6; ++bit) {
    if (flags & (1u << bit)) text += (text.empty() ? "" : ", ") + std::string(names[bit]);
  }
  return text;
}

// The state a worker sets before a checked call and expects after it.
struct TUnitState {
  std::uint16_t LoadWord;      // the setting's word as loaded
  std::uint16_t ReportedWord;  // as the unit reports it back
  std::uint32_t Mxcsr;         // flags clear

  void Reset() const { VerifyResetUnit(LoadWord, Mxcsr); }
};

// What was left changed, or empty.
std::string SideEffects(const TUnitState& state, const TUnitProbe& probe) {
  std::string text;
  auto add = [&](const std::string& what) { text += (text.empty() ? "" : "; ") + what; };
  if (probe.ControlWord != state.ReportedWord) {
    add("control word " + Hex(state.ReportedWord, 4) + " left as " + Hex(probe.ControlWord, 4));
  }
  int used = 0;
  for (int reg = 0; reg < 8; ++reg) used += ((probe.TagWord >> (2 * reg)) & 3) != 3;
  if (used) add("x87 stack left holding " + std::to_string(used) + (used == 1 ? " value" : " values"));
  const unsigned top = (probe.StatusWord >> 11) & 7;
  if (!used && top) add("x87 stack top moved to " + std::to_string(top));
  if (probe.StatusWord & ErrorSummary) add("unmasked exception pending");
  if (probe.StatusWord & StackFault) add("x87 stack fault");
  if (const unsigned extra = probe.StatusWord & StatusFlags & ~FlagsAllowed) add("x87 flags raised: " + FlagNames(extra));
  if ((probe.Mxcsr & ~MxcsrFlags) != (state.Mxcsr & ~MxcsrFlags)) {
    add("MXCSR " + Hex(state.Mxcsr, 4) + " left as " + Hex(probe.Mxcsr, 4));
  } else if (const unsigned extra = probe.Mxcsr & MxcsrFlags & ~FlagsAllowed) {
    add("MXCSR flags raised: " + FlagNames(extra));
  }
  return text;
}

using TFunctions = decltype(TVerifyKernel::Function);

// The per-precision call and reference, all of it integer work outside the kernel.
template <TPrecision P>
struct TTraits;
template <>
struct TTraits<TPrecision::Single> {
  [[gnu::always_inline]] static std::int64_t Call(TFunctions f, TBits v) {
    return f.Single(std::bit_cast<float>(static_cast<std::uint32_t>(v.Lo)));
  }
  [[gnu::always_inline]] static TReference Reference(TBits v) { return ReferenceFloorSingle(static_cast<std::uint32_t>(v.Lo)); }
};
template <>
struct TTraits<TPrecision::Double> {
  [[gnu::always_inline]] static std::int64_t Call(TFunctions f, TBits v) { return f.Double(std::bit_cast<double>(v.Lo)); }
  [[gnu::always_inline]] static TReference Reference(TBits v) { return ReferenceFloorDouble(v.Lo); }
};
template <>
struct TTraits<TPrecision::Extended> {
  [[gnu::always_inline]] static std::int64_t Call(TFunctions f, TBits v) { return VerifyCallExtended(f.Extended, v.Lo, v.Hi); }
  [[gnu::always_inline]] static TReference Reference(TBits v) { return ReferenceFloorExtended(v.Hi, v.Lo); }
};

// One worker's findings in one set: the count, and the first few in set order (a worker takes
// its chunks in increasing order, so its own failures come sorted).
struct TTally {
  std::uint64_t Failed = 0;
  std::vector<TFailure> First;
  unsigned Keep = 5;
  const char* Set = "";
  TSetting Setting{};

  void Add(std::uint64_t index, TBits value, TFailureKind kind, TReference expected, std::optional<std::int64_t> got,
           std::string detail) {
    ++Failed;
    if (First.size() >= Keep) return;
    First.push_back({Set, index, value, Setting, kind, expected, got, std::move(detail)});
  }
};

// One call with the unit reset before it and probed after it; every finding goes to the tally.
template <TPrecision P>
__attribute__((noinline)) void CheckedCall(const TVerifyKernel& kernel, std::uint64_t i, TBits v, TReference expected,
                                           const TUnitState& state, TTally& tally) {
  state.Reset();
  const std::int64_t got = TTraits<P>::Call(kernel.Function, v);
  TUnitProbe probe;
  VerifyProbeUnit(&probe);
  state.Reset();
  if (!expected.InDomain) {
    tally.Add(i, v, TFailureKind::NoFault, expected, got, "returned without the invalid-operation fault");
  } else if (got != expected.Floor) {
    tally.Add(i, v, TFailureKind::WrongResult, expected, got, SideEffects(state, probe));
  } else if (std::string effects = SideEffects(state, probe); !effects.empty()) {
    tally.Add(i, v, TFailureKind::SideEffect, expected, got, std::move(effects));
  }
}

// A run of consecutive bit patterns: Bits at the index asked for, then Step per index, up to
// (not including) index Until.
struct TSegment {
  std::uint64_t Bits;
  std::uint64_t Step;  // +1, or -1 modulo 2^64
  std::uint64_t Until;
};

// Wrong results of the hot loop, noted without a branch on the result: on some processors a
// kernel's control-word load waits for a branch on the previous result to resolve.
struct TMisses {
  static constexpr unsigned Slots = 8;  // the last slot is scratch, overwritten by every call
  std::uint64_t Index[Slots];
  std::int64_t Got[Slots];
  unsigned Count = 0;

  void Note(std::uint64_t i, std::int64_t got, std::int64_t expected) {
    const unsigned slot = Count < Slots - 1 ? Count : Slots - 1;
    Index[slot] = i;
    Got[slot] = got;
    Count += got != expected;
  }
};

// The hot loop over consecutive bit patterns: kernel, reference, compare, and nothing stored per
// value (a few stores per call cost this loop a quarter of its rate): misses are only counted.
// Returns at the end or at the first value that must fault.
template <TPrecision P>
[[gnu::always_inline]] inline std::uint64_t HotLoop(TFunctions f, std::uint64_t bits, std::uint64_t step,
                                                    std::uint64_t i, std::uint64_t end, unsigned& missed) {
  using T = TTraits<P>;
  unsigned count = 0;
  for (; i < end; ++i, bits += step) {
    const TBits v{bits, 0};
    const TReference expected = T::Reference(v);
    if (!expected.InDomain) [[unlikely]] break;
    count += T::Call(f, v) != expected.Floor;
  }
  missed = count;
  return i;
}

// One per precision, on a page of their own (x87hot.ld; a section does not stick to a template).
#define VERIFY_HOT_RUN(name, precision)                                                                   \
  __attribute__((noinline, noclone, section(".text.x87verify"))) std::uint64_t name(                     \
      TFunctions f, std::uint64_t bits, std::uint64_t step, std::uint64_t i, std::uint64_t end, unsigned& missed) { \
    return HotLoop<precision>(f, bits, step, i, end, missed);                                             \
  }
VERIFY_HOT_RUN(HotRunDouble, TPrecision::Double)
VERIFY_HOT_RUN(HotRunSingle, TPrecision::Single)
#undef VERIFY_HOT_RUN

template <TPrecision P>
std::uint64_t HotRun(TFunctions f, std::uint64_t bits, std::uint64_t step, std::uint64_t i, std::uint64_t end,
                     unsigned& missed) {
  // Extended values are never consecutive patterns.
  static_assert(P != TPrecision::Extended);
  if constexpr (P == TPrecision::Double) return HotRunDouble(f, bits, step, i, end, missed);
  if constexpr (P == TPrecision::Single) return HotRunSingle(f, bits, step, i, end, missed);
}

// The same run noting what the caller needs: the index before each call (for a fault inside
// it) and the misses, without a branch on the result. Only a run the hot loop found a miss or a
// fault in is redone this way.
template <TPrecision P>
__attribute__((noinline)) std::uint64_t NotingRun(TFunctions f, std::uint64_t bits, std::uint64_t step,
                                                  std::uint64_t i, std::uint64_t end, TMisses& misses,
                                                  std::uint64_t& cursor) {
  using T = TTraits<P>;
  unsigned count = misses.Count;
  for (; i < end; ++i, bits += step) {
    const TBits v{bits, 0};
    const TReference expected = T::Reference(v);
    if (!expected.InDomain) [[unlikely]] break;
    cursor = i;
    const std::int64_t got = T::Call(f, v);
    const unsigned slot = count < TMisses::Slots - 1 ? count : TMisses::Slots - 1;
    misses.Index[slot] = i;
    misses.Got[slot] = got;
    count += got != expected.Floor;
    misses.Count = count;
  }
  return i;
}

// The calls of one chunk. The hot loop is kernel, reference, compare; every 2^SampleShift-th
// value, and every value that must fault, goes through the checked call.
template <TPrecision P, class Source>
__attribute__((noinline)) void RunChunk(const TVerifyKernel& kernel, const Source& source, std::uint64_t begin,
                                        std::uint64_t end, std::uint64_t sampleMask, const TUnitState& state,
                                        TTally& tally) {
  using T = TTraits<P>;
  constexpr std::uint64_t None = ~std::uint64_t{0};
  TMisses misses;
  // The first misses in detail, the rest counted.
  auto flush = [&] {
    const unsigned detailed = std::min(misses.Count, TMisses::Slots - 1);
    for (unsigned k = 0; k < detailed; ++k) {
      const TBits v = source(misses.Index[k]);
      tally.Add(misses.Index[k], v, TFailureKind::WrongResult, T::Reference(v), misses.Got[k], {});
    }
    tally.Failed += misses.Count - detailed;
    misses.Count = 0;
  };
  std::uint64_t i = begin;
  std::uint64_t cursor = begin;  // the noting run's current index, for a fault inside it
  std::uint64_t hotFrom = None;  // where the hot run under way began
  std::uint64_t redoFrom = None; // a hot run that faulted, to redo noting each index
  std::string redoFault;         // and its fault, in case the redone run does not fault again
  // Every run starts from a clean unit, so that a redone run repeats the calls of the first.
  state.Reset();
  while (i < end) {
    try {
      while (i < end) {
        if ((i & sampleMask) == 0) {
          const TBits v = source(i);
          CheckedCall<P>(kernel, i, v, T::Reference(v), state, tally);
          ++i;
          continue;
        }
        std::uint64_t blockEnd = std::min(end, (i | sampleMask) + 1);  // up to the next sampled call
        if constexpr (Source::Linear) {
          const TSegment segment = source.Segment(i);
          blockEnd = std::min(blockEnd, segment.Until);
          const std::uint64_t first = i;
          if (redoFrom == first) {
            i = NotingRun<P>(kernel.Function, segment.Bits, segment.Step, i, blockEnd, misses, cursor);
            redoFrom = None;
            // A kernel that faulted once and not the second time is still wrong.
            if (!redoFault.empty()) {
              const TBits v = source(first);
              tally.Add(first, v, TFailureKind::UnexpectedFault, T::Reference(v), {}, std::move(redoFault));
            }
          } else {
            unsigned missed = 0;
            hotFrom = first;
            i = HotRun<P>(kernel.Function, segment.Bits, segment.Step, i, blockEnd, missed);
            hotFrom = None;
            if (missed) {
              // Details only while this worker still keeps them (its chunks come in set order).
              if (tally.First.size() < tally.Keep) {
                state.Reset();
                const std::uint64_t stop = i;
                i = first;  // a fault now is at the cursor
                i = NotingRun<P>(kernel.Function, segment.Bits, segment.Step, first, stop, misses, cursor);
              }
              if (missed > misses.Count) tally.Failed += missed - misses.Count;
            }
          }
          if (i < blockEnd) {  // a value that must fault: the checked call takes it
            const TBits v{segment.Bits + (i - first) * segment.Step, 0};
            CheckedCall<P>(kernel, i, v, T::Reference(v), state, tally);
            ++i;
          }
        } else {
          for (; i < blockEnd; ++i) {
            const TBits v = source(i);
            const TReference expected = T::Reference(v);
            if (!expected.InDomain) [[unlikely]] {
              CheckedCall<P>(kernel, i, v, expected, state, tally);
              continue;
            }
            misses.Note(i, T::Call(kernel.Function, v), expected.Floor);
          }
        }
        flush();
      }
    } catch (const Exception& e) {
      // The fault bridge reset the unit to the settings' word; this thread wants its own.
      state.Reset();
      if (hotFrom != None) {
        // Somewhere in the hot run, which keeps no index: redo it noting each one.
        i = redoFrom = hotFrom;
        hotFrom = None;
        redoFault = e.Message();
        continue;
      }
      redoFrom = None;
      redoFault.clear();
      if constexpr (Source::Linear) i = std::max(i, cursor);
      flush();
      const TBits v = source(i);
      const TReference expected = T::Reference(v);
      const bool invalid = dynamic_cast<const EInvalidOp*>(&e) != nullptr;
      if (expected.InDomain || !invalid) tally.Add(i, v, TFailureKind::UnexpectedFault, expected, {}, e.Message());
      ++i;
    }
  }
}

struct TSetPlan {
  const char* Name;
  std::uint64_t Count;
  bool CheckEvery;  // tables: side effects around every call
};

class TRun {
 public:
  TRun(const TVerifyOptions& options, std::uint64_t total) : FOptions(options), FTotal(total) {}

  bool Cancelled() const { return FOptions.Cancel && FOptions.Cancel->load(std::memory_order_relaxed); }

  // Runs one set of one kernel under one setting over the workers; false when cancelled.
  template <TPrecision P, class Source>
  bool RunSet(const TVerifyKernel& kernel, TSetting setting, const TSetPlan& plan, const Source& source,
              TSettingResult& result) {
    const unsigned threads = ThreadCount();
    const std::uint64_t chunk = plan.CheckEvery ? 64 : (std::uint64_t{1} << 16);
    const std::uint64_t sampleMask = plan.CheckEvery ? 0 : (std::uint64_t{1} << FOptions.SampleShift) - 1;
    std::atomic<std::uint64_t> next{0};
    std::vector<TTally> tallies(threads);
    const std::uint16_t base = FBaseWord;
    unsigned running = threads;  // under FMutex
    std::condition_variable finished;
    std::exception_ptr failure;

    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (unsigned w = 0; w < threads; ++w) {
      workers.emplace_back([&, w] {
        RTLEnterKernelThread();
        TTally& tally = tallies[w];
        tally.Keep = FOptions.KeepFailures;
        tally.Set = plan.Name;
        tally.Setting = setting;
        // Each worker loads the setting's word itself: the x87 state is per thread.
        TUnitState state{x87::WithRounding(x87::WithPrecision(base, setting.PrecisionControl), setting.RoundingControl),
                         0, ReadMxcsr() & ~MxcsrFlags};
        state.Reset();
        state.ReportedWord = RTLGetControlWord();
        try {
          for (;;) {
            if (Cancelled()) break;
            const std::uint64_t begin = next.fetch_add(chunk, std::memory_order_relaxed);
            if (begin >= plan.Count) break;
            const std::uint64_t end = std::min(plan.Count, begin + chunk);
            RunChunk<P>(kernel, source, begin, end, sampleMask, state, tally);
            FDone.fetch_add(end - begin, std::memory_order_relaxed);
          }
        } catch (...) {
          std::lock_guard lock(FMutex);
          if (!failure) failure = std::current_exception();
        }
        state.Reset();
        std::lock_guard lock(FMutex);
        if (--running == 0) finished.notify_one();
      });
    }
    // Progress is reported from the calling thread while the workers run; the last one to end
    // wakes it, so a short set does not wait out a polling interval.
    for (std::unique_lock lock(FMutex); running != 0;) {
      if (!finished.wait_for(lock, std::chrono::milliseconds(20), [&] { return running == 0; })) {
        lock.unlock();
        ReportProgress(false);
        lock.lock();
      }
    }
    for (auto& t : workers) t.join();
    if (failure) std::rethrow_exception(failure);

    TSetResult setResult{plan.Name, 0, 0};
    const bool cancelled = Cancelled() && next.load() < plan.Count;
    setResult.Checked = std::min(next.load(), plan.Count);
    for (auto& tally : tallies) {
      setResult.Failed += tally.Failed;
      result.FirstFailures.insert(result.FirstFailures.end(), tally.First.begin(), tally.First.end());
    }
    // The first few of this set, in set order, after those of the sets before it.
    const auto setBegin = std::find_if(result.FirstFailures.begin(), result.FirstFailures.end(),
                                       [&](const TFailure& f) { return f.Set == plan.Name; });
    std::sort(setBegin, result.FirstFailures.end(),
              [](const TFailure& a, const TFailure& b) { return a.Index < b.Index; });
    const auto kept = std::distance(setBegin, result.FirstFailures.end());
    if (kept > FOptions.KeepFailures) result.FirstFailures.erase(setBegin + FOptions.KeepFailures, result.FirstFailures.end());
    result.Sets.push_back(setResult);
    return !cancelled;
  }

  void ReportProgress(bool force) {
    if (!FOptions.Progress) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - FLastProgress < std::chrono::milliseconds(100)) return;
    FLastProgress = now;
    FOptions.Progress(std::min(FDone.load(std::memory_order_relaxed), FTotal), FTotal);
  }

  void SetBaseWord(std::uint16_t word) { FBaseWord = word; }

 private:
  unsigned ThreadCount() const {
    if (FOptions.Threads) return FOptions.Threads;
    return std::max(1u, std::thread::hardware_concurrency());
  }

  const TVerifyOptions& FOptions;
  std::uint64_t FTotal;
  std::atomic<std::uint64_t> FDone{0};
  std::mutex FMutex;
  std::uint16_t FBaseWord = x87::StartupWord;
  std::chrono::steady_clock::time_point FLastProgress{};
};

struct TTableSource {
  static constexpr bool Linear = false;
  const std::vector<TBits>* Values;
  TBits operator()(std::uint64_t i) const { return (*Values)[i]; }
};
struct TAllSingleSource {
  static constexpr bool Linear = true;
  TBits operator()(std::uint64_t i) const { return {SingleInDomainAt(i), 0}; }
  TSegment Segment(std::uint64_t i) const {
    if (i < SinglePositiveInDomain) return {i, 1, SinglePositiveInDomain};
    return {SingleInDomainAt(i), 1, SingleInDomainCount};
  }
};
struct TRandomSource {
  static constexpr bool Linear = false;
  TPrecision Precision;
  std::uint64_t Seed;
  TBits operator()(std::uint64_t i) const { return RandomValue(Precision, Seed, i); }
};
template <TPrecision P>
struct TRangeSource {
  // Extended values are widened doubles, not consecutive patterns.
  static constexpr bool Linear = P != TPrecision::Extended;
  const TRangeValues* Range;
  TBits operator()(std::uint64_t i) const { return Range->At(i); }
  TSegment Segment(std::uint64_t i) const {
    const std::int64_t ordered = Range->First() + static_cast<std::int64_t>(i);
    if (ordered >= 0) return {Range->At(i).Lo, 1, ~std::uint64_t{0}};
    // Negative values: the magnitude falls as the index rises, until +0.
    return {Range->At(i).Lo, ~std::uint64_t{0}, i + static_cast<std::uint64_t>(-ordered)};
  }
};

// The tables of each format, built once.
const TBoundaryTable& TableOf(TPrecision precision) {
  static const TBoundaryTable tables[3] = {BoundaryTable(TPrecision::Extended), BoundaryTable(TPrecision::Double),
                                           BoundaryTable(TPrecision::Single)};
  return tables[static_cast<int>(precision)];
}

struct TBulk {
  const char* Name = nullptr;
  std::uint64_t Count = 0;
};

TBulk BulkOf(TPrecision precision, const TVerifyOptions& options, const std::optional<TRangeValues>& range) {
  if (range) return {set::Range, range->Count()};
  if (precision == TPrecision::Single) return options.SingleSweep ? TBulk{set::AllSingle, SingleInDomainCount} : TBulk{};
  return options.Samples ? TBulk{set::Random, options.Samples} : TBulk{};
}

template <TPrecision P>
bool RunKernelSetting(TRun& run, const TVerifyKernel& kernel, TSetting setting, const TVerifyOptions& options,
                      const std::optional<TRangeValues>& range, TSettingResult& result) {
  const TBoundaryTable& table = TableOf(P);
  if (!run.RunSet<P>(kernel, setting, {set::Boundary, table.InDomain.size(), true}, TTableSource{&table.InDomain},
                     result)) {
    return false;
  }
  if (!run.RunSet<P>(kernel, setting, {set::OutOfDomain, table.OutOfDomain.size(), true},
                     TTableSource{&table.OutOfDomain}, result)) {
    return false;
  }
  const TBulk bulk = BulkOf(P, options, range);
  if (!bulk.Name) return true;
  const TSetPlan plan{bulk.Name, bulk.Count, false};
  if (range) return run.RunSet<P>(kernel, setting, plan, TRangeSource<P>{&*range}, result);
  if constexpr (P == TPrecision::Single) {
    return run.RunSet<P>(kernel, setting, plan, TAllSingleSource{}, result);
  } else {
    return run.RunSet<P>(kernel, setting, plan, TRandomSource{P, options.Seed}, result);
  }
}

void CheckOptions(const TVerifyOptions& options) {
  if (options.Settings.empty()) throw Exception("No setting to verify under");
  if (options.SampleShift > 40) throw Exception("The side-effect sample interval is too large");
}

}  // namespace

TVerifyKernel::TVerifyKernel(std::string label, TFloorExtendedFunction f)
    : Label(std::move(label)), Precision(TPrecision::Extended) {
  Function.Extended = f;
}
TVerifyKernel::TVerifyKernel(std::string label, TFloorDoubleFunction f)
    : Label(std::move(label)), Precision(TPrecision::Double) {
  Function.Double = f;
}
TVerifyKernel::TVerifyKernel(std::string label, TFloorSingleFunction f)
    : Label(std::move(label)), Precision(TPrecision::Single) {
  Function.Single = f;
}

std::vector<TVerifyKernel> BuiltInKernels() {
  std::vector<TVerifyKernel> kernels;
  for (const auto& k : ExtendedKernels) kernels.emplace_back(std::string(k.Label), k.Function);
  for (const auto& k : DoubleKernels) kernels.emplace_back(std::string(k.Label), k.Function);
  for (const auto& k : SingleKernels) kernels.emplace_back(std::string(k.Label), k.Function);
  return kernels;
}

std::vector<TVerifyKernel> CatalogueKernels() {
  std::vector<TVerifyKernel> kernels;
  for (TPrecision precision : AllPrecisions) {
    VisitPrecision(precision, [&](auto traits) {
      for (const auto& k : decltype(traits)::Catalogue()) kernels.emplace_back(k.Label, k.Function);
    });
  }
  return kernels;
}

std::vector<TSetting> AllSettings() {
  std::vector<TSetting> settings;
  for (std::uint8_t pc : {x87::Precision24, x87::Precision53, x87::Precision64}) {
    for (std::uint8_t rc = 0; rc < 4; ++rc) settings.push_back({pc, rc});
  }
  return settings;
}

std::string_view PrecisionItem(std::uint8_t precisionControl) {
  for (int item = 0; item < static_cast<int>(PrecisionItems.size()); ++item) {
    if (PrecisionControlOfItem(item) == precisionControl) return PrecisionItems[item];
  }
  return "reserved";
}

std::string_view RoundingItem(std::uint8_t roundingControl) { return RoundingItems[roundingControl & 3]; }

std::string SettingInWords(TSetting setting) {
  return "precision " + std::string(PrecisionItem(setting.PrecisionControl)) + ", rounding " +
         std::string(RoundingItem(setting.RoundingControl));
}

const char* FailureKindName(TFailureKind kind) {
  switch (kind) {
    case TFailureKind::WrongResult: return "wrong result";
    case TFailureKind::NoFault: return "no fault";
    case TFailureKind::UnexpectedFault: return "unexpected fault";
    case TFailureKind::SideEffect: return "side effect";
  }
  return "?";
}

std::uint64_t TSettingResult::Checked() const {
  std::uint64_t n = 0;
  for (const auto& s : Sets) n += s.Checked;
  return n;
}
std::uint64_t TSettingResult::Failed() const {
  std::uint64_t n = 0;
  for (const auto& s : Sets) n += s.Failed;
  return n;
}

bool TKernelResult::Passed() const { return Complete && Failed() == 0; }

const TFailure* TKernelResult::FirstFailure() const {
  for (const auto& s : Settings) {
    if (!s.FirstFailures.empty()) return &s.FirstFailures.front();
  }
  return nullptr;
}

std::uint64_t TKernelResult::Checked() const {
  std::uint64_t n = 0;
  for (const auto& s : Settings) n += s.Checked();
  return n;
}
std::uint64_t TKernelResult::Failed() const {
  std::uint64_t n = 0;
  for (const auto& s : Settings) n += s.Failed();
  return n;
}

std::uint64_t PlannedValues(const std::vector<TVerifyKernel>& kernels, const TVerifyOptions& options) {
  std::uint64_t total = 0;
  for (const auto& k : kernels) {
    std::optional<TRangeValues> range;
    if (options.Range) range.emplace(k.Precision, options.Range->first, options.Range->second);
    const TBoundaryTable& table = TableOf(k.Precision);
    const std::uint64_t perSetting = table.InDomain.size() + table.OutOfDomain.size() + BulkOf(k.Precision, options, range).Count;
    total += perSetting * options.Settings.size();
  }
  return total;
}

std::vector<TKernelResult> Verify(const std::vector<TVerifyKernel>& kernels, const TVerifyOptions& options) {
  CheckOptions(options);
  for (const auto& k : kernels) {
    // Every double of [-1, 1] would take years: refuse what cannot end.
    if (!options.Range) break;
    const TRangeValues range(k.Precision, options.Range->first, options.Range->second);
    if (range.Count() > MaxRangeValues) {
      throw Exception("The range holds " + std::to_string(range.Count()) + " values; at most " +
                      std::to_string(MaxRangeValues) + " can be swept");
    }
  }
  TRun run(options, PlannedValues(kernels, options));
  run.SetBaseWord(RTLGetControlWord());
  std::vector<TKernelResult> results;
  bool going = true;
  for (const auto& kernel : kernels) {
    if (!going) break;
    TKernelResult result{kernel.Label, kernel.Precision, {}, false};
    std::optional<TRangeValues> range;
    if (options.Range) range.emplace(kernel.Precision, options.Range->first, options.Range->second);
    for (TSetting setting : options.Settings) {
      if (options.Begin) options.Begin(kernel, setting);
      result.Settings.push_back({setting, {}, {}});
      TSettingResult& sr = result.Settings.back();
      switch (kernel.Precision) {
        case TPrecision::Extended: going = RunKernelSetting<TPrecision::Extended>(run, kernel, setting, options, range, sr); break;
        case TPrecision::Double: going = RunKernelSetting<TPrecision::Double>(run, kernel, setting, options, range, sr); break;
        case TPrecision::Single: going = RunKernelSetting<TPrecision::Single>(run, kernel, setting, options, range, sr); break;
      }
      if (!going) break;
    }
    result.Complete = going;
    results.push_back(std::move(result));
  }
  run.ReportProgress(true);
  return results;
}

std::string DescribeFailure(TPrecision precision, const TFailure& f) {
  std::string text = DecimalText(precision, f.Value) + " (" + HexText(precision, f.Value) + ") under " +
                     SettingInWords(f.Setting) + ", " + f.Set + " set: ";
  const std::string expected =
      f.Expected.InDomain ? std::to_string(f.Expected.Floor) : std::string("the invalid-operation fault");
  switch (f.Kind) {
    case TFailureKind::WrongResult: text += "expected " + expected + ", got " + std::to_string(*f.Got); break;
    case TFailureKind::NoFault: text += "expected " + expected + ", got " + std::to_string(*f.Got); break;
    case TFailureKind::UnexpectedFault: text += "expected " + expected + ", got the fault \"" + f.Detail + "\""; break;
    case TFailureKind::SideEffect: text += "result " + std::to_string(*f.Got) + " right, but " + f.Detail; break;
  }
  return text;
}

std::string ResultLine(const TKernelResult& result) {
  if (const TFailure* f = result.FirstFailure()) {
    return result.Label + "\tFailed: " + DescribeFailure(result.Precision, *f);
  }
  return result.Label + (result.Complete ? "\tPassed" : "\tIncomplete");
}

void RunOnWorkers(unsigned threads, const std::function<void(unsigned)>& body) {
  std::vector<std::thread> workers;
  std::exception_ptr failure;
  std::mutex mutex;
  for (unsigned w = 0; w < threads; ++w) {
    workers.emplace_back([&, w] {
      RTLEnterKernelThread();
      try {
        body(w);
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
      }
    });
  }
  for (auto& t : workers) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace verify
