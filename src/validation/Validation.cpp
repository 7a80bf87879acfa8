// SPDX-License-Identifier: MIT
#include "validation/Validation.h"

#include <chrono>

#include "kernels/PrecisionTraits.h"
#include "rtl/ControlWord.h"
#include "rtl/Conversions.h"
#include "rtl/Exceptions.h"
#include "rtl/Settings.h"

namespace {

// Runs a kernel's two range sweeps and then its control-word check, stopping at the first failure
// and gathering timings and the cause into one verdict. The specializations map a value type to
// its three functions, and one shared template reads them from there, so the order of steps is
// written once. ValidateKernel turns a runtime precision into that type. The control word in force
// at entry is the baseline each sweep is held to.
template <typename T>
struct TValidationOf;
template <>
struct TValidationOf<long double> {
  static constexpr auto Geometric = SweepFloorExtendedGeometric;
  static constexpr auto Linear = SweepFloorExtendedLinear;
  // The pointer type is spelled out because the function is overloaded with and without a finding;
  // auto could not choose between them.
  static constexpr bool (*ControlWord)(TControlWordCheckHost&, int, TControlWordFinding*) =
      ValidateFloorExtendedControlWord;
};
template <>
struct TValidationOf<double> {
  static constexpr auto Geometric = SweepFloorDoubleGeometric;
  static constexpr auto Linear = SweepFloorDoubleLinear;
  static constexpr bool (*ControlWord)(TControlWordCheckHost&, int, TControlWordFinding*) =
      ValidateFloorDoubleControlWord;
};
template <>
struct TValidationOf<float> {
  static constexpr auto Geometric = SweepFloorSingleGeometric;
  static constexpr auto Linear = SweepFloorSingleLinear;
  static constexpr bool (*ControlWord)(TControlWordCheckHost&, int, TControlWordFinding*) =
      ValidateFloorSingleControlWord;
};

struct TSweepStep {
  std::string_view Name;
  TSweepOutcome (*Run)();
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string_view PrecisionItemOfWord(std::uint16_t word) {
  return PrecisionItemOfField(static_cast<std::uint8_t>((word & x87::PrecisionField) >> x87::PrecisionShift));
}

// Throws instead of returning, so the step records gathered so far never reach the caller.
[[noreturn]] void RaiseStalled(std::string_view step, long double x, std::uint16_t word) {
  std::string message = "The ";
  message += step;
  message += " cannot advance past " + RTLFloatToStr(x) + " under precision ";
  message += PrecisionItemOfWord(word);
  message += "; validate at Double or Extended";
  throw Exception(message);
}

void Fail(TVerdict& verdict, std::string_view step) {
  verdict.Passed = false;
  verdict.FailedStep = step;
}

template <typename T>
TVerdict Validate(TControlWordCheckHost& host, int pauseMilliseconds, TStepObserver* observer) {
  using V = TValidationOf<T>;
  TVerdict verdict;
  const std::uint16_t userWord = RTLGetControlWord();
  for (const TSweepStep& sweep : {TSweepStep{step::Geometric, V::Geometric}, TSweepStep{step::Linear, V::Linear}}) {
    if (observer) observer->StepStarted(sweep.Name);
    const auto start = std::chrono::steady_clock::now();
    const TSweepOutcome outcome = sweep.Run();
    const std::uint16_t word = RTLGetControlWord();
    // Recorded before the tests below, so a failing sweep is still listed with its time. The flag
    // covers the sweep's comparisons alone: it can be true while the verdict fails on the word.
    verdict.Steps.push_back({sweep.Name, outcome.End == TSweepOutcome::Covered, SecondsSince(start)});
    // Tested before the outcome, so a sweep that both disagrees and changes the word is reported
    // as SweepWord, with no FailingValue.
    if (word != userWord) {
      // The sweeps themselves never touch the word: the kernel changed it, and it must not outlive
      // the command (in the live word or in the one a fault reset loads).
      RTLSetControlWord(userWord);
      Fail(verdict, step::SweepWord);
      verdict.WordExpected = userWord;
      verdict.WordSeen = word;
      return verdict;
    }
    // Here word equals userWord, so the message names the precision the user selected.
    if (outcome.End == TSweepOutcome::Stalled) RaiseStalled(sweep.Name, outcome.Value, word);
    if (outcome.End == TSweepOutcome::Disagreed) {
      Fail(verdict, sweep.Name);
      verdict.FailingValue = outcome.Value;
      return verdict;
    }
  }
  if (observer) observer->StepStarted(step::ControlWord);
  const auto start = std::chrono::steady_clock::now();
  TControlWordFinding finding;
  const bool kept = V::ControlWord(host, pauseMilliseconds, &finding);
  verdict.Steps.push_back({step::ControlWord, kept, SecondsSince(start)});
  // The check has already put back the word and the selections; only the finding is left to copy.
  if (!kept) {
    Fail(verdict, step::ControlWord);
    verdict.WordExpected = finding.Before;
    verdict.WordSeen = finding.After;
    verdict.Combination = finding;
  }
  return verdict;
}

}  // namespace

TVerdict ValidateKernel(TPrecision precision, TControlWordCheckHost& host, int pauseMilliseconds,
                        TStepObserver* observer) {
  // The traits argument serves only for its type, which picks the Validate instance.
  return VisitPrecision(precision, [&](auto traits) {
    return Validate<typename decltype(traits)::TValue>(host, pauseMilliseconds, observer);
  });
}

bool ValidateFloorKernel(TPrecision precision, TControlWordCheckHost& host, int pauseMilliseconds) {
  // A stalled sweep still throws here rather than giving false.
  return ValidateKernel(precision, host, pauseMilliseconds).Passed;
}

// No newline is added: "Floor" and true give "Floor", a tab, then "Passed".
std::string VerdictLine(std::string_view label, bool passed) {
  std::string line(label);
  line += '\t';
  line += passed ? "Passed" : "Failed";
  return line;
}
