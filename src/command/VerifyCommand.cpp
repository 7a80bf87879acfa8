// SPDX-License-Identifier: MIT
#include "command/VerifyCommand.h"

#include <algorithm>
#include <random>

#include "command/RunnerClient.h"
#include "kernels/PrecisionTraits.h"

namespace {

// The index counts within the catalogue of the target's own precision, so Precision and Index must
// stay paired; the visitor picks that catalogue at compile time.
verify::TVerifyKernel VerifyKernelOf(const TKernelTarget& target) {
  return VisitPrecision(target.Precision, [&](auto traits) {
    const auto& entry = decltype(traits)::Catalogue()[target.Index];
    return verify::TVerifyKernel(entry.Label, entry.Function);
  });
}

// The request as it will run: every kernel when none is named, the number of workers decided.
TVerifyRequest Resolved(TVerifyRequest request) {
  if (request.Kernels.empty()) request.Kernels = CatalogueTargets();
  if (request.Threads == 0) request.Threads = verify::DefaultThreads();
  const auto& pc = request.OnlyPrecisionControl;
  const auto& rc = request.OnlyRoundingControl;
  // A setting must match both filters when both are given; an absent one excludes nothing.
  // Precision 2 with rounding 1 leaves at most that one combination, if Settings lists each once.
  std::erase_if(request.Settings, [&](const verify::TSetting& s) {
    return (pc && s.PrecisionControl != *pc) || (rc && s.RoundingControl != *rc);
  });
  // The filters are now applied to Settings, so the stored request describes exactly what runs.
  request.OnlyPrecisionControl.reset();
  request.OnlyRoundingControl.reset();
  return request;
}

// The engine's options, its progress told to the observer as a share of the whole request.
class TVerifyRun {
 public:
  // The callbacks capture this and the options point at the observer's cancel flag, so the object
  // must stay where it was built and the observer must outlive it.
  TVerifyRun(const TVerifyRequest& request, TVerifyObserver& observer) : FObserver(observer) {
    FOptions.Settings = request.Settings;
    FOptions.Samples = request.Samples;
    FOptions.Seed = request.Seed;
    FOptions.Range = request.Range;
    FOptions.Threads = request.Threads;
    FOptions.Shard = request.Shard;
    FOptions.KeepFailures = request.KeepFailures;
    FOptions.SingleSweep = request.SingleSweep;
    FOptions.Cancel = &observer.CancelRequested;
    for (const TKernelTarget& target : request.Kernels) FKernels.push_back(VerifyKernelOf(target));
    // Needs the kernels and the options above already filled in; this total is the divisor for
    // every percentage.
    FTotal = verify::PlannedValues(FKernels, FOptions);
    // The setting's text is kept because the progress callback is told counts but no setting.
    FOptions.Begin = [this](const verify::TVerifyKernel& k, verify::TSetting s) {
      FObserver.ItemStarted(k.Precision, k.Label);
      FSettingText = verify::SettingInWords(s);
      FObserver.StepStarted(FSettingText);
    };
    FOptions.Progress = [this](std::uint64_t done, std::uint64_t) {
      // Earlier kernels' planned values are added to this one's count: of 4000000 in total,
      // 1000000 before and 500000 done show 37%. A total of zero avoids the division, and the text
      // stops at 99%.
      const std::uint64_t percent = FTotal ? (100 * (FBefore + done)) / FTotal : 100;
      FObserver.StepStarted(FSettingText + ", " + std::to_string(std::min<std::uint64_t>(percent, 99)) + "% of all");
    };
  }

  // Here at must be the target's place in the request, since FKernels was filled in that order. A
  // built-in kernel goes to the engine directly; a loaded one goes through VerifyLoadedKernel,
  // whose crash exception becomes part of the result.
  TVerifiedKernel Run(const TKernelTarget& target, std::size_t at) {
    const verify::TVerifyKernel& kernel = FKernels[at];
    TVerifiedKernel verified{target.Precision, target.Label, LoadedKernelNamed(target.Label) != nullptr, {}, {}, {}, {}, {}, {}, {}};
    if (!verified.Loaded) {
      verified.Result = verify::Verify({kernel}, FOptions).front();
    } else {
      FObserver.ItemStarted(kernel.Precision, kernel.Label);
      try {
        verified.Result = VerifyLoadedKernel(kernel, FOptions);
      } catch (const EKernelCrashed& crash) {
        // A crash leaves a result with no settings and Complete false; the Crash text is what
        // tells it from a run cut short.
        verified.Result = {kernel.Label, kernel.Precision, {}, false};
        verified.Crash = crash.Cause;
        verified.ValueTried = crash.ValueTried;
        verified.CrashSet = crash.Set;
        verified.CrashSetting = crash.Setting;
      }
    }
    verified.Line = verified.Crash.empty() ? verify::ResultLine(verified.Result) : VerdictLine(kernel.Label, false);
    // Only settings with a simplest failing value give a line: the label, a tab and the
    // description.
    for (const verify::TSettingResult& s : verified.Result.Settings)
      if (s.Simplest) verified.SimplestLines.push_back(kernel.Label + "\t" + verify::DescribeSimplest(kernel.Precision, *s.Simplest));
    // Advances by the planned count even after a crash, so the next kernel's percentage starts at
    // its own share.
    FBefore += verify::PlannedValues({kernel}, FOptions);
    return verified;
  }

 private:
  TVerifyObserver& FObserver;
  verify::TVerifyOptions FOptions;
  std::vector<verify::TVerifyKernel> FKernels;
  std::uint64_t FTotal = 0;
  std::uint64_t FBefore = 0;  // values of the kernels already done
  std::string FSettingText;
};

}  // namespace

bool TVerifyRecord::AnyFailed() const {
  return std::any_of(Kernels.begin(), Kernels.end(), [](const TVerifiedKernel& k) { return k.Failed(); });
}

unsigned DefaultVerifyThreads() { return verify::DefaultThreads(); }

// The observer hears of each kernel in a fixed order: the result, its line, the simplest lines,
// then the crash if there was one.
TVerifyRecord RunVerifyCommand(const TVerifyRequest& request, TVerifyObserver& observer) {
  TVerifyRecord record{Resolved(request), {}, false};
  TVerifyRun run(record.Request, observer);
  for (std::size_t at = 0; at < record.Request.Kernels.size(); ++at) {
    // This reference is good for one pass only, as the next emplace_back may move the vector's
    // elements.
    TVerifiedKernel& verified = record.Kernels.emplace_back(run.Run(record.Request.Kernels[at], at));
    observer.Verified(verified);
    observer.AppendLine(verified.Line);
    for (const std::string& line : verified.SimplestLines) observer.AppendLine(line);
    if (!verified.Crash.empty()) {
      // Built to hand the details to the observer, not thrown, so the loop goes on to the next
      // kernel.
      EKernelCrashed crash(verified.Crash, verified.ValueTried);
      crash.Set = verified.CrashSet;
      crash.Setting = verified.CrashSetting;
      observer.KernelCrashed(verified.Precision, verified.Label, crash);
    }
    // A crashed kernel is also incomplete, but it must not end the run; an incomplete result
    // without a crash does, and stays last in the record.
    const bool cutShort = verified.Crash.empty() && !verified.Result.Complete;
    if (cutShort || observer.CancelRequested.load()) break;
  }
  record.Cancelled = observer.CancelRequested.load();
  return record;
}

// The factor is 2^32 + 1, so the 32-bit random number fills both halves of the seed: 2 becomes
// 0x0000000200000002.
std::uint64_t NewVerifySeed() { return std::random_device{}() * 0x100000001ull; }
