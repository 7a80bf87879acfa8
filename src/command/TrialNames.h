// SPDX-License-Identifier: MIT
// The trial page's numbers (load/TrialPage.h) as the engines name them: the validation step, the
// verify set and setting a runner was at, and the last argument as text. The runner writes the
// places with these, the program reads them back with these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "load/TrialPage.h"
#include "verify/VerifyResults.h"

// The places the page records: 0 for a name that is none of them.
std::uint32_t TrialStepPlace(std::string_view step);
std::uint32_t TrialSetPlace(std::string_view set);
std::uint32_t TrialSettingCode(verify::TSetting setting);

// The step the page names; empty when none (or bits out of range).
std::string_view TrialStepName(const TTrialPage& page);
std::string_view TrialStepName(const TTrialRecord& record);
// The set and setting the page names; empty and none when it names none (or bits out of range).
std::string_view TrialSetName(const TTrialPage& page);
std::string_view TrialSetName(const TTrialRecord& record);
std::optional<verify::TSetting> TrialSetting(const TTrialPage& page);
std::optional<verify::TSetting> TrialSetting(const TTrialRecord& record);

// The last argument recorded, as text; none when the page tells none (TrialRecordOf). Formats the
// bits with every x87 exception masked: whatever the page holds (a signalling NaN, a pseudo-NaN,
// an unnormal, bytes a kernel wrote there) gives a text, never a fault.
std::optional<std::string> TrialValueText(const TTrialRecord& record);
std::optional<std::string> TrialValueText(const TTrialPage& page);
