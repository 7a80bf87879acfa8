// The trial page: while a loaded kernel runs in floorbench-runner, every call through a recorded
// slot first writes its argument into one page shared with the program, so a crash or a time-out
// can name the value being tried. The program reads the page as bits only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kernels/Kernels.h"

// Shared with TrialRecorder.S.
struct TTrialPage {
  std::uint64_t Calls;
  std::uint32_t Precision;  // 0 Extended, 1 Double, 2 Single
  std::uint32_t Step;       // validation's step running: 0 none, else its place in step::All plus one
  unsigned char Value[16];  // the argument's own bytes
};
static_assert(offsetof(TTrialPage, Precision) == 8 && offsetof(TTrialPage, Value) == 16);

// In the runner: the page the recorders write to (mapped from the descriptor the program gave).
void UseTrialPage(TTrialPage* page);

// In the runner: puts a recorder in front of the kernel now in the precision's slot, so every
// call through the slot first writes its argument to the page (a tail jump: the kernel sees the
// same registers and stack). Does nothing before UseTrialPage.
void RecordTrials(TPrecision precision);

// In the runner: the validation step starting now, so that a crash names the step it ended.
void RecordTrialStep(std::string_view step);
// The step the page names; empty when none.
std::string_view TrialStepName(const TTrialPage& page);

// The last argument recorded, as text; none when no call was recorded. Reads the page as bits
// and formats them with every x87 exception masked: whatever the page holds (a signalling NaN, a
// pseudo-NaN, an unnormal, bytes a kernel wrote there) gives a text, never a fault.
std::optional<std::string> TrialValueText(const TTrialPage& page);
