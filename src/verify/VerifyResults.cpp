// SPDX-License-Identifier: MIT
#include "verify/VerifyResults.h"

#include "rtl/ControlWord.h"
#include "rtl/Settings.h"

namespace verify {

// Builds the list of settings and turns what a verification run recorded into counts, verdicts and
// sentences. Counts are summed on demand, from the sets up through their setting to the kernel,
// and a kernel passes only when its run is complete and that sum is zero. ResultLine takes the
// first recorded failure and has DescribeFailure word its value, setting and outcome. The
// describing functions dereference the optional result, so a failure must carry one unless its
// kind is UnexpectedFault.
std::vector<TSetting> AllSettings() {
  std::vector<TSetting> settings;
  for (std::uint8_t pc : {x87::Precision24, x87::Precision53, x87::Precision64}) {
    // Rounding varies fastest, so the four settings of one precision are adjacent: index 5 is
    // Precision53 with rounding field 1.
    for (std::uint8_t rc = 0; rc < 4; ++rc) settings.push_back({pc, rc});
  }
  return settings;
}

std::string_view PrecisionItem(std::uint8_t precisionControl) { return PrecisionItemOfField(precisionControl); }

std::string_view RoundingItem(std::uint8_t roundingControl) { return RoundingItemOfField(roundingControl); }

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

// Searches the recorded failures in stored order, not the counts. The pointer refers into this
// result's own vectors, so it dangles once they change or the result is destroyed.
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

std::string DescribeFailure(TPrecision precision, const TFailure& f) {
  std::string text = DecimalText(precision, f.Value) + " (" + HexText(precision, f.Value) + ") under " +
                     SettingInWords(f.Setting) + ", " + f.Set + " set: ";
  // Floor is read only for a value in the domain; outside it the outcome to expect is the fault
  // itself, not an integer.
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

std::string DescribeSimplest(TPrecision precision, const TFailure& f) {
  std::string text = "simplest failing value " + DecimalText(precision, f.Value) + " (" + HexText(precision, f.Value) +
                     ") under " + SettingInWords(f.Setting) + ": ";
  const std::string expected =
      f.Expected.InDomain ? std::to_string(f.Expected.Floor) : std::string("the invalid-operation fault");
  switch (f.Kind) {
    case TFailureKind::WrongResult:
    case TFailureKind::NoFault: text += "expected " + expected + ", got " + std::to_string(*f.Got); break;
    case TFailureKind::UnexpectedFault: text += "expected " + expected + ", got the fault \"" + f.Detail + "\""; break;
    case TFailureKind::SideEffect: text += "result " + std::to_string(*f.Got) + " right, but " + f.Detail; break;
  }
  return text;
}

bool SameFailureClass(const TFailure& a, const TFailure& b) {
  if (a.Kind != b.Kind) return false;
  // Two wrong results match whatever integers they gave: got 0 for -1 and got 4 for 3 are one
  // class. Detail decides only for the other two kinds.
  return a.Kind == TFailureKind::WrongResult || a.Kind == TFailureKind::NoFault || a.Detail == b.Detail;
}

std::string ResultLine(const TKernelResult& result) {
  // Failures are looked at before Complete, so a cancelled run that already recorded one reads
  // Failed, not Incomplete.
  if (const TFailure* f = result.FirstFailure()) {
    return result.Label + "\tFailed: " + DescribeFailure(result.Precision, *f);
  }
  return result.Label + (result.Complete ? "\tPassed" : "\tIncomplete");
}

}  // namespace verify
