// SPDX-License-Identifier: MIT
// What verification finds: the settings it runs under, the sets it checks, each failure, and the
// counts per set, setting and kernel; and the words a failure and a verdict are given in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/Kernels.h"
#include "verify/Reference.h"

namespace verify {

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
  // The first failure shrunk to the simplest value that still fails the same way; its Set and
  // Index are those of the failure it was shrunk from.
  std::optional<TFailure> Simplest;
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

// "-0.5 (0xBF000000) under precision Single, rounding rmDown, boundary set: expected -1, got 0"
std::string DescribeFailure(TPrecision precision, const TFailure& failure);
// "simplest failing value -0.5 (0xBFE0000000000000) under precision Double, rounding rmUp: expected -1, got 0"
std::string DescribeSimplest(TPrecision precision, const TFailure& simplest);
// Whether two failures are of one kind: the same kind, and for a fault or a side effect the same
// message, so that a shrink does not wander to another fault.
bool SameFailureClass(const TFailure& a, const TFailure& b);
// "FloorSingleQVM1\tPassed", or "...\tFailed" and the first failing value in words; a cancelled
// run ends "\tIncomplete".
std::string ResultLine(const TKernelResult& result);

}  // namespace verify
