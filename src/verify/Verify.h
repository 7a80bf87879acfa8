// Deep validation of floor kernels: every kernel under each chosen precision x rounding setting,
// on the boundary table of its format, the out-of-domain values (each must raise the
// invalid-operation fault), and either every binary32 value in the domain (Single), seeded random
// values (Double, Extended) or every value of an interval. Results are compared with the exact
// integer reference; around every table call and a sample of the rest the engine also checks
// that the x87 stack is empty, the control word and MXCSR are as on entry and no flag beyond
// inexact and denormal operand is raised.
//
// Work is split over threads; each worker loads the setting's control word itself, and a fault
// in a worker becomes an exception on that worker, recorded as a result.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernels/Kernels.h"
#include "verify/Reference.h"

namespace verify {

// A kernel to verify: built-in or loaded, with the label it reports under.
struct TVerifyKernel {
  std::string Label;
  TPrecision Precision;
  union {
    TFloorExtendedFunction Extended;
    TFloorDoubleFunction Double;
    TFloorSingleFunction Single;
  } Function;

  TVerifyKernel(std::string label, TFloorExtendedFunction f);
  TVerifyKernel(std::string label, TFloorDoubleFunction f);
  TVerifyKernel(std::string label, TFloorSingleFunction f);
};

// The nine built-in kernels, in report order.
std::vector<TVerifyKernel> BuiltInKernels();
// Every kernel of the catalogue, loaded ones included, in report order.
std::vector<TVerifyKernel> CatalogueKernels();

struct TSetting {
  std::uint8_t PrecisionControl;  // 0, 2 or 3
  std::uint8_t RoundingControl;   // 0..3
  friend bool operator==(const TSetting&, const TSetting&) = default;
};
// The twelve settings: "Single", "Double", "Extended", each with the four roundings.
std::vector<TSetting> AllSettings();
std::string_view PrecisionItem(std::uint8_t precisionControl);  // "Single", "Double", "Extended"
std::string_view RoundingItem(std::uint8_t roundingControl);    // "rmNearest", "rmDown", "rmUp", "rmTruncate"
// "precision Single, rounding rmDown"
std::string SettingInWords(TSetting setting);

// The names of the value sets as results carry them.
namespace set {
inline constexpr const char* Boundary = "boundary";
inline constexpr const char* OutOfDomain = "out-of-domain";
inline constexpr const char* AllSingle = "all binary32";
inline constexpr const char* Random = "random";
inline constexpr const char* Range = "range";
}  // namespace set

// The most values a range may hold (2^40, hours on a many-core machine).
inline constexpr std::uint64_t MaxRangeValues = std::uint64_t{1} << 40;

struct TVerifyOptions {
  std::vector<TSetting> Settings = AllSettings();
  std::uint64_t Samples = 1000000;  // random values per Double/Extended kernel and setting
  std::uint64_t Seed = 1;
  std::optional<std::pair<double, double>> Range;  // replaces the all-binary32 and random sets
  bool SingleSweep = true;                          // Single without a range: every binary32 value
  unsigned Threads = 0;                             // 0: one per processor
  unsigned KeepFailures = 5;                        // first failing values kept per set and setting
  unsigned SampleShift = 12;                        // side effects checked on every 2^n-th bulk call
  // Called from the calling thread about ten times a second and at the end: values done, total.
  std::function<void(std::uint64_t, std::uint64_t)> Progress;
  // Called from the calling thread as each kernel begins under each setting.
  std::function<void(const TVerifyKernel&, TSetting)> Begin;
  // Polled by every worker between chunks; when set, all stop and the results say so.
  const std::atomic<bool>* Cancel = nullptr;
};

enum class TFailureKind {
  WrongResult,      // in the domain, a different integer
  NoFault,          // out of the domain, returned instead of raising invalid operation
  UnexpectedFault,  // in the domain, raised; or out of it, raised something else
  SideEffect,       // right result, but the unit was left changed
};
const char* FailureKindName(TFailureKind kind);

struct TFailure {
  std::string Set;
  std::uint64_t Index = 0;  // position in the set
  TBits Value;
  TSetting Setting{};
  TFailureKind Kind = TFailureKind::WrongResult;
  TReference Expected{};
  std::optional<std::int64_t> Got;  // empty when the kernel raised
  std::string Detail;               // the fault's message or the side effect
};

struct TSetResult {
  std::string Set;
  std::uint64_t Checked = 0;
  std::uint64_t Failed = 0;
};

struct TSettingResult {
  TSetting Setting{};
  std::vector<TSetResult> Sets;
  std::vector<TFailure> FirstFailures;  // the first few of each set, by set, then by position
  std::uint64_t Checked() const;
  std::uint64_t Failed() const;
};

struct TKernelResult {
  std::string Label;
  TPrecision Precision = TPrecision::Extended;
  std::vector<TSettingResult> Settings;  // those finished or, when cancelled, begun
  bool Complete = false;                 // every set under every setting ran to its end
  bool Passed() const;                   // complete, and nothing failed
  const TFailure* FirstFailure() const;
  std::uint64_t Checked() const;
  std::uint64_t Failed() const;
};

// Verifies each kernel in turn. Throws Exception for options that make no sense (no settings,
// a bad or too large range); everything a kernel does is a result.
std::vector<TKernelResult> Verify(const std::vector<TVerifyKernel>& kernels, const TVerifyOptions& options);

// How many values Verify will run for these kernels (the progress total).
std::uint64_t PlannedValues(const std::vector<TVerifyKernel>& kernels, const TVerifyOptions& options);

// "-0.5 (0xBF000000) under precision Single, rounding rmDown, boundary set: expected -1, got 0"
std::string DescribeFailure(TPrecision precision, const TFailure& failure);
// "FloorSingleQVM1\tPassed", or "...\tFailed" and the first failing value in words; a cancelled
// run ends "\tIncomplete".
std::string ResultLine(const TKernelResult& result);

// Runs body(worker) on `threads` threads, each marked as a kernel thread, and waits for them.
// An exception escaping a body is rethrown here after all have ended.
void RunOnWorkers(unsigned threads, const std::function<void(unsigned)>& body);

}  // namespace verify
