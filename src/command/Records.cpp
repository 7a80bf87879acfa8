#include "command/Records.h"

#include <charconv>
#include <cstdio>

#include "command/Machine.h"
#include "rtl/ControlWord.h"
#include "rtl/Conversions.h"
#include "kernels/PrecisionTraits.h"
#include "rtl/Settings.h"

std::string WordText(std::uint16_t word) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", word);
  return text;
}

nlohmann::json MachineJson() {
  const TMachine machine = DescribeMachine();
  return {{"cpu_model", machine.CpuModel},
          {"logical_cores", machine.LogicalCores},
          {"kernel_release", machine.KernelRelease},
          {"compiler", machine.Compiler}};
}

nlohmann::json SettingsJson(int precisionItem, int roundingItem, int pauseMs) {
  return {{"precision", PrecisionItems[precisionItem]},
          {"rounding", RoundingItems[roundingItem]},
          {"control_word", WordText(RTLGetControlWord())},
          {"pause_ms", pauseMs}};
}

nlohmann::json VerdictJson(const TVerdict& verdict) {
  nlohmann::json steps = nlohmann::json::array();
  for (const TStepRecord& record : verdict.Steps)
    steps.push_back({{"name", record.Name}, {"passed", record.Passed}, {"seconds", record.Seconds}});
  nlohmann::json json = {{"verdict", verdict.Passed ? "Passed" : "Failed"},
                         {"failed_step", verdict.Passed ? nlohmann::json() : nlohmann::json(verdict.FailedStep)},
                         {"steps", steps}};
  // The argument as the window would show it (15 significant digits) but with '.', and exactly:
  // the shortest text that reads back as the same extended value. Neither follows the locale.
  if (verdict.FailingValue) {
    json["failing_value"] = RTLFloatToStr(*verdict.FailingValue, '.');
    char exact[64];
    const auto end = std::to_chars(exact, exact + sizeof exact, *verdict.FailingValue).ptr;
    json["failing_value_exact"] = std::string(exact, end);
  }
  if (verdict.WordExpected) json["word_expected"] = WordText(*verdict.WordExpected);
  if (verdict.WordSeen) json["word_seen"] = WordText(*verdict.WordSeen);
  if (verdict.Combination)
    json["setting"] = {{"precision", PrecisionItems[verdict.Combination->PrecisionItem]},
                       {"rounding", RoundingItems[verdict.Combination->RoundingItem]}};
  return json;
}


nlohmann::json VerifySettingJson(verify::TSetting s) {
  return {{"precision", verify::PrecisionItem(s.PrecisionControl)}, {"rounding", verify::RoundingItem(s.RoundingControl)}};
}

namespace {

nlohmann::json FailureJson(TPrecision precision, const verify::TFailure& f) {
  return {{"set", f.Set},
          {"index", f.Index},
          {"bits", verify::HexText(precision, f.Value)},
          {"value", verify::DecimalText(precision, f.Value)},
          {"setting", VerifySettingJson(f.Setting)},
          {"kind", verify::FailureKindName(f.Kind)},
          {"expected", f.Expected.InDomain ? nlohmann::json(f.Expected.Floor) : nlohmann::json("invalid operation")},
          {"got", f.Got ? nlohmann::json(*f.Got) : nlohmann::json(nullptr)},
          {"detail", f.Detail},
          {"text", verify::DescribeFailure(precision, f)}};
}

nlohmann::json SettingResultJson(TPrecision precision, const verify::TSettingResult& s) {
  nlohmann::json sets = nlohmann::json::array();
  for (const auto& set : s.Sets) sets.push_back({{"set", set.Set}, {"checked", set.Checked}, {"failed", set.Failed}});
  nlohmann::json failures = nlohmann::json::array();
  for (const auto& f : s.FirstFailures) failures.push_back(FailureJson(precision, f));
  return {{"setting", VerifySettingJson(s.Setting)},
          {"checked", s.Checked()},
          {"failed", s.Failed()},
          {"sets", sets},
          {"first_failures", failures}};
}

nlohmann::json ResultJson(const verify::TKernelResult& r) {
  nlohmann::json settings = nlohmann::json::array();
  for (const auto& s : r.Settings) settings.push_back(SettingResultJson(r.Precision, s));
  return {{"complete", r.Complete}, {"checked", r.Checked()}, {"failed", r.Failed()}, {"settings", settings}};
}

}  // namespace

nlohmann::json VerifiedKernelJson(const verify::TKernelResult& result) {
  nlohmann::json record = nlohmann::json::object();
  record["verdict"] = result.Passed() ? "Passed" : result.Failed() ? "Failed" : "Incomplete";
  record["verify"] = ResultJson(result);
  if (const verify::TFailure* f = result.FirstFailure()) {
    record["failing_value"] = verify::DecimalText(result.Precision, f->Value);
    record["setting"] = VerifySettingJson(f->Setting);
  }
  return record;
}

nlohmann::json VerifyRequestJson(const TVerifyRequest& request) {
  nlohmann::json settings = nlohmann::json::array();
  for (const auto& s : request.Settings) settings.push_back(VerifySettingJson(s));
  return {{"seed", request.Seed},
          {"samples", request.Samples},
          {"range", request.Range ? nlohmann::json{request.Range->first, request.Range->second} : nlohmann::json(nullptr)},
          {"threads", request.Threads},
          {"settings", settings}};
}

nlohmann::json ScoreSummariesJson(const std::vector<TScoreSummary>& summaries) {
  nlohmann::json json = nlohmann::json::array();
  for (const TScoreSummary& s : summaries)
    json.push_back({{"label", s.Label},
                    {"precision", PrecisionName(s.Precision)},
                    {"scores", s.Scores},
                    {"median", s.Median},
                    {"min", s.Min},
                    {"max", s.Max},
                    {"mad", s.Mad}});
  return json;
}
