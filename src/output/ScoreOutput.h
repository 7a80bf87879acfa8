// SPDX-License-Identifier: MIT
// What score --repetitions shows of each kernel's rounds (command/Commands.h's TScoreSummary).
#pragma once

#include <string>

#include "command/Commands.h"

// "LABEL<TAB>median 51.2 (min 50.8, max 53.0, MAD 0.4; 5 runs)", and how many rounds were
// taken in a slow state and left out, if any.
std::string ScoreSummaryLine(const TScoreSummary& summary);
