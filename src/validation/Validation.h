// SPDX-License-Identifier: MIT
// A kernel's validation and its report line: what the Validate commands compute, kept here so
// that any front end gives the same verdicts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/Kernels.h"
#include "validation/ControlWordCheck.h"
#include "validation/RangeSweeps.h"

// The steps, in the order they run.
namespace step {
inline constexpr std::string_view Geometric = "geometric sweep";
inline constexpr std::string_view Linear = "linear sweep";
// Not a step of its own: after each sweep, the control word must still be the one in force before it.
inline constexpr std::string_view SweepWord = "control word kept by the sweeps";
inline constexpr std::string_view ControlWord = "control-word check";
// Every step a verdict may name, in that order.
inline constexpr std::array<std::string_view, 4> All = {Geometric, Linear, SweepWord, ControlWord};
}  // namespace step
// Every name a verdict's steps and failed step can carry, in order: what a record of a verdict
// (a child's answer, a document) may hold.
inline constexpr std::array<std::string_view, 4> ValidationSteps = {step::Geometric, step::Linear, step::SweepWord,
                                                                   step::ControlWord};

struct TStepRecord {
  std::string_view Name;
  bool Passed;
  double Seconds;  // wall time of the step
};

struct TVerdict {
  bool Passed = true;
  std::string_view FailedStep;               // empty when passed
  std::vector<TStepRecord> Steps;            // the steps that ran, in order
  std::optional<long double> FailingValue;   // a sweep's first disagreeing argument
  std::optional<std::uint16_t> WordExpected;  // the word a step expected to find ...
  std::optional<std::uint16_t> WordSeen;      // ... and the one it found
  std::optional<TControlWordFinding> Combination;  // where the control-word check saw a change
  // A loaded kernel's run ended in a crash or a time-out (then Passed is false): the cause,
  // "crashed: Segmentation fault" or "timed out after 600 s", and the value being tried.
  std::string Crash;
  std::optional<std::string> ValueTried;
};

// Told when each step starts, so a front end can show progress; the default does nothing.
class TStepObserver {
 public:
  virtual void StepStarted(std::string_view step) { (void)step; }

 protected:
  ~TStepObserver() = default;
};

// The precision's geometric sweep, linear sweep and control-word check on the kernel in its
// slot, stopped at the first that fails (a failed sweep skips the check's pauses). A sweep that
// leaves the control word other than it found it fails the kernel and the word in force before
// is loaded again. A sweep that stops advancing (x + 0.5 rounded back to x) judges nothing: it
// raises Exception with the reason, and no verdict is given.
TVerdict ValidateKernel(TPrecision precision, TControlWordCheckHost& host, int pauseMilliseconds,
                        TStepObserver* observer = nullptr);
bool ValidateFloorKernel(TPrecision precision, TControlWordCheckHost& host, int pauseMilliseconds);

// "label<TAB>Passed" or "label<TAB>Failed".
std::string VerdictLine(std::string_view label, bool passed);
