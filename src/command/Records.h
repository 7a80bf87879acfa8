// The records of the commands as JSON: the machine, the settings, a verdict, a verification and
// a repeated score. Written by the library, never by hand; every front end and test uses these.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command/Commands.h"
#include "command/VerifyCommand.h"
#include "validation/Validation.h"

nlohmann::json MachineJson();
// The control-word settings in force now, by item and as the word.
nlohmann::json SettingsJson(int precisionItem, int roundingItem, int pauseMs);
nlohmann::json VerdictJson(const TVerdict& verdict);
// "0x1372".
std::string WordText(std::uint16_t word);

// A verification setting by its items: {"precision": "Single", "rounding": "rmDown"}.
nlohmann::json VerifySettingJson(verify::TSetting setting);
// A verified kernel's fields of its kernel record: verdict, verify and the first failure's
// failing_value and setting (a crash's fields are the front end's, as for any command).
nlohmann::json VerifiedKernelJson(const verify::TKernelResult& result);
// The document's "verify": what the request ran with.
nlohmann::json VerifyRequestJson(const TVerifyRequest& request);
// The document's "score_repetitions".
nlohmann::json ScoreSummariesJson(const std::vector<TScoreSummary>& summaries);
