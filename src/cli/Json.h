// The JSON document's parts: the machine, the settings and a verdict, written by the library.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "validation/Validation.h"

namespace cli {

nlohmann::json MachineJson();
// The control-word settings in force now, by item and as the word.
nlohmann::json SettingsJson(int precisionItem, int roundingItem, int pauseMs);
nlohmann::json VerdictJson(const TVerdict& verdict);
// "0x1372".
std::string WordText(std::uint16_t word);

std::vector<std::string> PrecisionOptionWords();
std::vector<std::string> RoundingOptionWords();

}  // namespace cli
