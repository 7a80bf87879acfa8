/*
 * Turns machine facts, control-word settings and verdicts into JSON objects for the results
 * document. Each function builds its value afresh and keeps no state, but SettingsJson reads the
 * live x87 control word, so it has to run while the settings to be recorded are in force. Control
 * words are written as hex text through WordText, and item numbers become words through the item
 * tables.
 */
#include "cli/Json.h"

#include <charconv>
#include <cstdio>

#include "command/Machine.h"
#include "rtl/ControlWord.h"
#include "rtl/Conversions.h"
#include "rtl/Settings.h"

namespace cli {

std::string WordText(std::uint16_t word) {
  // "0x" and four digits take 6 characters and the terminator a seventh.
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

// The item numbers index the tables unchecked, so they must be valid. The word comes from the
// processor and not from the items.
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
  // failed_step is present in both cases and null on a pass; the fields further down appear only
  // when the verdict holds them.
  nlohmann::json json = {{"verdict", verdict.Passed ? "Passed" : "Failed"},
                         {"failed_step", verdict.Passed ? nlohmann::json() : nlohmann::json(verdict.FailedStep)},
                         {"steps", steps}};
  // The argument as the window would show it (15 significant digits) but with '.', and exactly:
  // the shortest text that reads back as the same extended value. Neither follows the locale.
  if (verdict.FailingValue) {
    json["failing_value"] = RTLFloatToStr(*verdict.FailingValue, '.');
    char exact[64];
    const auto end = std::to_chars(exact, exact + sizeof exact, *verdict.FailingValue).ptr;
    // to_chars writes no terminator, so the end pointer sets the length.
    json["failing_value_exact"] = std::string(exact, end);
  }
  if (verdict.WordExpected) json["word_expected"] = WordText(*verdict.WordExpected);
  if (verdict.WordSeen) json["word_seen"] = WordText(*verdict.WordSeen);
  if (verdict.Combination)
    json["setting"] = {{"precision", PrecisionItems[verdict.Combination->PrecisionItem]},
                       {"rounding", RoundingItems[verdict.Combination->RoundingItem]}};
  return json;
}

}  // namespace cli
