// SPDX-License-Identifier: MIT
// The verification engine: each kernel under each setting, set by set, over worker threads.
#include "verify/Verify.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "kernels/PrecisionTraits.h"
#include "rtl/ControlWord.h"
#include "rtl/Exceptions.h"
#include "rtl/FaultBridge.h"
#include "verify/Shrink.h"
#include "verify/ValueSets.h"
#include "verify/VerifyHot.h"
#include "verify/VerifySources.h"
#include "verify/VerifyUnit.h"

namespace verify {

namespace {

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

// The calls of one chunk. The hot loop is value, reference, kernel, compare; every table value,
// every 2^SampleShift-th other one, and every value that must fault, goes through the checked
// call. A fault inside a hot run, which keeps no index, has the run redone noting each one.
template <TPrecision P, class Source>
class TChunkRun {
 public:
  TChunkRun(const TVerifyKernel& kernel, const Source& source, std::uint64_t sampleMask, const TUnitState& state,
            TTally& tally)
      : FKernel(kernel), FSource(source), FSampleMask(sampleMask), FState(state), FTally(tally) {}

  __attribute__((noinline)) void Run(std::uint64_t begin, std::uint64_t end) {
    FIndex = FCursor = begin;
    FHotFrom = FRedoFrom = None;
    FRedoFault.clear();
    FMisses.Count = 0;
    // Every run starts from a clean unit, so that a redone run repeats the calls of the first.
    FState.Reset();
    while (FIndex < end) {
      try {
        while (FIndex < end) Block(end);
      } catch (const Exception& e) {
        // The fault bridge reset the unit to the settings' word; this thread wants its own.
        FState.Reset();
        Faulted(e);
      }
    }
  }

 private:
  using T = TTraits<P>;
  static constexpr std::uint64_t None = ~std::uint64_t{0};

  // One checked call (every table value, every sampled one), or the values up to the next.
  void Block(std::uint64_t end) {
    if (!Source::Stepped || (FIndex & FSampleMask) == 0) {
      Checked(FIndex, FSource(FIndex));
      ++FIndex;
      return;
    }
    if constexpr (Source::Stepped) {
      SteppedBlock(std::min(end, (FIndex | FSampleMask) + 1));
      Flush();
    }
  }

  void Checked(std::uint64_t i, TBits v) { CheckedCall<P>(FKernel, i, v, T::Reference(v), FState, FTally); }

  void SteppedBlock(std::uint64_t blockEnd) {
    const auto walk = FSource.WalkAt(FIndex);
    blockEnd = std::min(blockEnd, walk.Until);
    if (FRedoFrom == FIndex) {
      Redo(walk.From, blockEnd);
    } else {
      Hot(walk.From, blockEnd);
    }
    if (FIndex < blockEnd) {  // a value that must fault: the checked call takes it
      Checked(FIndex, FSource(FIndex));
      ++FIndex;
    }
  }

  // The hot run; when it missed, run again noting the misses while this worker still keeps
  // details (its chunks come in set order).
  template <class Walk>
  void Hot(const Walk& walk, std::uint64_t blockEnd) {
    const std::uint64_t first = FIndex;
    unsigned missed = 0;
    FHotFrom = first;
    FIndex = HotRun<P>(FKernel.Function, walk, FIndex, blockEnd, missed);
    FHotFrom = None;
    if (!missed) return;
    if (FTally.First.size() < FTally.Keep) {
      FState.Reset();
      const std::uint64_t stop = FIndex;
      FIndex = first;  // a fault now is at the cursor
      FIndex = NotingRun<P>(FKernel.Function, walk, first, stop, FMisses, FCursor);
    }
    if (missed > FMisses.Count) FTally.Failed += missed - FMisses.Count;
  }

  // A hot run that faulted, again noting each index.
  template <class Walk>
  void Redo(const Walk& walk, std::uint64_t blockEnd) {
    const std::uint64_t first = FIndex;
    FIndex = NotingRun<P>(FKernel.Function, walk, FIndex, blockEnd, FMisses, FCursor);
    FRedoFrom = None;
    // A kernel that faulted once and not the second time is still wrong.
    if (!FRedoFault.empty()) {
      const TBits v = FSource(first);
      FTally.Add(first, v, TFailureKind::UnexpectedFault, T::Reference(v), {}, std::move(FRedoFault));
    }
  }

  // The first misses in detail, the rest counted.
  void Flush() {
    const unsigned detailed = std::min(FMisses.Count, TMisses::Slots - 1);
    for (unsigned k = 0; k < detailed; ++k) {
      const TBits v = FSource(FMisses.Index[k]);
      FTally.Add(FMisses.Index[k], v, TFailureKind::WrongResult, T::Reference(v), FMisses.Got[k], {});
    }
    FTally.Failed += FMisses.Count - detailed;
    FMisses.Count = 0;
  }

  void Faulted(const Exception& e) {
    if (FHotFrom != None) {
      // Somewhere in the hot run: redo it noting each index.
      FIndex = FRedoFrom = FHotFrom;
      FHotFrom = None;
      FRedoFault = e.Message();
      return;
    }
    FRedoFrom = None;
    FRedoFault.clear();
    if constexpr (Source::Stepped) FIndex = std::max(FIndex, FCursor);
    Flush();
    const TBits v = FSource(FIndex);
    const TReference expected = T::Reference(v);
    const bool invalid = dynamic_cast<const EInvalidOp*>(&e) != nullptr;
    if (expected.InDomain || !invalid) FTally.Add(FIndex, v, TFailureKind::UnexpectedFault, expected, {}, e.Message());
    ++FIndex;
  }

  const TVerifyKernel& FKernel;
  const Source& FSource;
  const std::uint64_t FSampleMask;
  const TUnitState& FState;
  TTally& FTally;
  TMisses FMisses;
  std::uint64_t FIndex = 0;
  std::uint64_t FCursor = 0;       // the noting run's current index, for a fault inside it
  std::uint64_t FHotFrom = None;   // where the hot run under way began
  std::uint64_t FRedoFrom = None;  // a hot run that faulted, to redo noting each index
  std::string FRedoFault;          // and its fault, in case the redone run does not fault again
};

// One checked call of a value on its own, a fault caught: the failure, if it fails.
template <TPrecision P>
std::optional<TFailure> CallOnce(const TVerifyKernel& kernel, TBits v, const TUnitState& state, const TFailure& like) {
  TTally tally;
  tally.Keep = 1;
  tally.Set = like.Set.c_str();
  tally.Setting = like.Setting;
  const TReference expected = TTraits<P>::Reference(v);
  try {
    CheckedCall<P>(kernel, 0, v, expected, state, tally);
  } catch (const Exception& e) {
    // The fault bridge reset the unit to the settings' word; this thread wants its own.
    state.Reset();
    const bool invalid = dynamic_cast<const EInvalidOp*>(&e) != nullptr;
    if (expected.InDomain || !invalid) tally.Add(0, v, TFailureKind::UnexpectedFault, expected, {}, e.Message());
  }
  if (tally.First.empty()) return std::nullopt;
  return tally.First.front();
}

// The part [Begin, End) of a set this run checks: all of it, or a shard's.
struct TSetPlan {
  const char* Name;
  std::uint64_t Begin;
  std::uint64_t End;
  bool CheckEvery;  // tables: side effects around every call
};

// One set of one kernel under one setting, over the workers.
class TRun {
 public:
  TRun(const TVerifyOptions& options, std::uint64_t total) : FOptions(options), FTotal(total) {}

  bool Cancelled() const { return FOptions.Cancel && FOptions.Cancel->load(std::memory_order_relaxed); }

  // Runs the set and adds its counts and first failures to the result; false when cancelled.
  template <TPrecision P, class Source>
  bool RunSet(const TVerifyKernel& kernel, TSetting setting, const TSetPlan& plan, const Source& source,
              TSettingResult& result) {
    const unsigned threads = ThreadCount();
    TSetWork work(plan, threads);
    const std::uint16_t word =
        x87::WithRounding(x87::WithPrecision(FBaseWord, setting.PrecisionControl), setting.RoundingControl);
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (unsigned w = 0; w < threads; ++w) {
      TTally& tally = work.Tallies[w];
      tally.Keep = FOptions.KeepFailures;
      tally.Set = plan.Name;
      tally.Setting = setting;
      workers.emplace_back([&, w] { Work<P>(kernel, source, word, work, w); });
    }
    AwaitWorkers(work);
    for (auto& t : workers) t.join();
    if (work.Failure) std::rethrow_exception(work.Failure);
    return Gather(work, result);
  }

  void ReportProgress(bool force) {
    if (!FOptions.Progress) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - FLastProgress < std::chrono::milliseconds(100)) return;
    FLastProgress = now;
    FOptions.Progress(std::min(FDone.load(std::memory_order_relaxed), FTotal), FTotal);
  }

  void SetBaseWord(std::uint16_t word) { FBaseWord = word; }

  // The setting's first failure shrunk, on a worker of its own like every kernel call.
  template <TPrecision P>
  TFailure Simplest(const TVerifyKernel& kernel, TSetting setting, const TFailure& first) {
    const std::uint16_t word =
        x87::WithRounding(x87::WithPrecision(FBaseWord, setting.PrecisionControl), setting.RoundingControl);
    TFailure simplest = first;
    RunOnWorkers(1, [&](unsigned) {
      const TUnitState state = EnterSetting(word);
      auto fails = [&](TBits v) {
        if (Cancelled()) return false;
        const std::optional<TFailure> found = CallOnce<P>(kernel, v, state, first);
        if (!found || !SameFailureClass(*found, first)) return false;
        simplest = *found;
        return true;
      };
      Shrink(P, first.Value, fails);
      state.Reset();
    });
    simplest.Set = first.Set;
    simplest.Index = first.Index;
    return simplest;
  }

 private:
  // What the workers of one set share.
  struct TSetWork {
    TSetWork(const TSetPlan& plan, unsigned threads)
        : Plan(plan), Tallies(threads), Running(threads), Next(plan.Begin) {}
    const TSetPlan& Plan;
    std::vector<TTally> Tallies;
    unsigned Running;  // under FMutex
    std::atomic<std::uint64_t> Next;
    std::condition_variable Finished;
    std::exception_ptr Failure;
  };

  // One worker: chunks taken in increasing order until the set or the run ends.
  template <TPrecision P, class Source>
  void Work(const TVerifyKernel& kernel, const Source& source, std::uint16_t word, TSetWork& work, unsigned worker) {
    RTLEnterKernelThread();
    TTally& tally = work.Tallies[worker];
    const TSetPlan& plan = work.Plan;
    const std::uint64_t chunk = plan.CheckEvery ? 64 : (std::uint64_t{1} << 16);
    const std::uint64_t sampleMask = plan.CheckEvery ? 0 : (std::uint64_t{1} << FOptions.SampleShift) - 1;
    const TUnitState state = EnterSetting(word);
    try {
      if (FOptions.WorkerStart) FOptions.WorkerStart(worker, plan.Name);
      TChunkRun<P, Source> chunks(kernel, source, sampleMask, state, tally);
      while (!Cancelled()) {
        const std::uint64_t begin = work.Next.fetch_add(chunk, std::memory_order_relaxed);
        if (begin >= plan.End) break;
        const std::uint64_t end = std::min(plan.End, begin + chunk);
        chunks.Run(begin, end);
        FDone.fetch_add(end - begin, std::memory_order_relaxed);
      }
      if (FOptions.WorkerEnd) FOptions.WorkerEnd(worker);
    } catch (...) {
      std::lock_guard lock(FMutex);
      if (!work.Failure) work.Failure = std::current_exception();
    }
    state.Reset();
    std::lock_guard lock(FMutex);
    if (--work.Running == 0) work.Finished.notify_one();
  }

  // Progress is reported from the calling thread while the workers run; the last one to end
  // wakes it, so a short set does not wait out a polling interval.
  void AwaitWorkers(TSetWork& work) {
    for (std::unique_lock lock(FMutex); work.Running != 0;) {
      if (!work.Finished.wait_for(lock, std::chrono::milliseconds(20), [&] { return work.Running == 0; })) {
        lock.unlock();
        ReportProgress(false);
        lock.lock();
      }
    }
  }

  // The set's counts, and its first few failures in set order after those of the sets before it.
  bool Gather(TSetWork& work, TSettingResult& result) const {
    const TSetPlan& plan = work.Plan;
    const std::uint64_t next = work.Next.load();
    const bool cancelled = Cancelled() && next < plan.End;
    TSetResult setResult{plan.Name, std::min(next, plan.End) - plan.Begin, 0};
    for (auto& tally : work.Tallies) {
      setResult.Failed += tally.Failed;
      result.FirstFailures.insert(result.FirstFailures.end(), tally.First.begin(), tally.First.end());
    }
    const auto setBegin = std::find_if(result.FirstFailures.begin(), result.FirstFailures.end(),
                                       [&](const TFailure& f) { return f.Set == plan.Name; });
    std::sort(setBegin, result.FirstFailures.end(),
              [](const TFailure& a, const TFailure& b) { return a.Index < b.Index; });
    const auto kept = std::distance(setBegin, result.FirstFailures.end());
    if (kept > FOptions.KeepFailures) result.FirstFailures.erase(setBegin + FOptions.KeepFailures, result.FirstFailures.end());
    result.Sets.push_back(setResult);
    return !cancelled;
  }

  unsigned ThreadCount() const {
    return FOptions.Threads ? FOptions.Threads : DefaultThreads();
  }

  const TVerifyOptions& FOptions;
  std::uint64_t FTotal;
  std::atomic<std::uint64_t> FDone{0};
  std::mutex FMutex;
  std::uint16_t FBaseWord = x87::StartupWord;
  std::chrono::steady_clock::time_point FLastProgress{};
};

template <TPrecision P>
bool RunKernelSetting(TRun& run, const TVerifyKernel& kernel, TSetting setting, const TVerifyOptions& options,
                      const std::optional<TRangeValues>& range, TSettingResult& result) {
  const TBoundaryTable& table = TableOf(P);
  // The tables once, in the first shard; the others list them, checked on no value.
  const bool tables = options.Shard.Index == 1;
  const TSetPlan boundary{set::Boundary, 0, tables ? table.InDomain.size() : 0, true};
  if (!run.RunSet<P>(kernel, setting, boundary, TTableSource{&table.InDomain}, result)) return false;
  const TSetPlan outOfDomain{set::OutOfDomain, 0, tables ? table.OutOfDomain.size() : 0, true};
  if (!run.RunSet<P>(kernel, setting, outOfDomain, TTableSource{&table.OutOfDomain}, result)) return false;
  const TBulk bulk = BulkOf(P, options, range);
  if (!bulk.Name) return true;
  const auto [begin, end] = ShardOf(options.Shard, bulk.Count);
  const TSetPlan plan{bulk.Name, begin, end, false};
  if (range) return run.RunSet<P>(kernel, setting, plan, TRangeSource<P>{&*range}, result);
  if constexpr (P == TPrecision::Single) {
    if (bulk.Name == std::string_view(set::AllSingle)) return run.RunSet<P>(kernel, setting, plan, TAllSingleSource{}, result);
  }
  return run.RunSet<P>(kernel, setting, plan, TRandomSource<P>{StreamOf(options.Seed)}, result);
}

void CheckOptions(const TVerifyOptions& options) {
  if (options.Settings.empty()) throw Exception("No setting to verify under");
  if (options.Shard.Count == 0 || options.Shard.Index == 0 || options.Shard.Index > options.Shard.Count) {
    throw Exception("The shard must be K/N with 1 <= K <= N");
  }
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

std::pair<std::uint64_t, std::uint64_t> ShardOf(TShard shard, std::uint64_t count) {
  if (shard.Count == 0 || shard.Index == 0 || shard.Index > shard.Count) return {0, count};
  auto at = [&](unsigned k) {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(count) * k / shard.Count);
  };
  return {at(shard.Index - 1), at(shard.Index)};
}

std::vector<TPlannedSet> PlannedSets(TPrecision precision, const TVerifyOptions& options) {
  std::optional<TRangeValues> range;
  if (options.Range) range.emplace(precision, options.Range->first, options.Range->second);
  const TBoundaryTable& table = TableOf(precision);
  const bool tables = options.Shard.Index == 1;
  std::vector<TPlannedSet> sets = {{set::Boundary, tables ? table.InDomain.size() : 0},
                                   {set::OutOfDomain, tables ? table.OutOfDomain.size() : 0}};
  const TBulk bulk = BulkOf(precision, options, range);
  if (bulk.Name) {
    const auto [begin, end] = ShardOf(options.Shard, bulk.Count);
    sets.push_back({bulk.Name, end - begin});
  }
  return sets;
}

std::uint64_t PlannedValues(const std::vector<TVerifyKernel>& kernels, const TVerifyOptions& options) {
  std::uint64_t total = 0;
  for (const auto& k : kernels) {
    std::uint64_t perSetting = 0;
    for (const TPlannedSet& set : PlannedSets(k.Precision, options)) perSetting += set.Count;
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
      result.Settings.push_back({setting, {}, {}, {}});
      TSettingResult& sr = result.Settings.back();
      switch (kernel.Precision) {
        case TPrecision::Extended: going = RunKernelSetting<TPrecision::Extended>(run, kernel, setting, options, range, sr); break;
        case TPrecision::Double: going = RunKernelSetting<TPrecision::Double>(run, kernel, setting, options, range, sr); break;
        case TPrecision::Single: going = RunKernelSetting<TPrecision::Single>(run, kernel, setting, options, range, sr); break;
      }
      if (going && !sr.FirstFailures.empty()) {
        const TFailure& first = sr.FirstFailures.front();
        switch (kernel.Precision) {
          case TPrecision::Extended: sr.Simplest = run.Simplest<TPrecision::Extended>(kernel, setting, first); break;
          case TPrecision::Double: sr.Simplest = run.Simplest<TPrecision::Double>(kernel, setting, first); break;
          case TPrecision::Single: sr.Simplest = run.Simplest<TPrecision::Single>(kernel, setting, first); break;
        }
      }
      if (!going) break;
    }
    result.Complete = going;
    results.push_back(std::move(result));
  }
  run.ReportProgress(true);
  return results;
}

unsigned DefaultThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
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
