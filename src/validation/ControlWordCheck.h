// SPDX-License-Identifier: MIT
// The control-word preservation check: the current kernel of one precision, called with +0
// under each of the twelve precision x rounding combinations, must leave all 16 bits of the x87
// control word as it found them.
//
// The check selects each combination through the window's own two settings groups, whose
// handlers load the fields, so the user sees every combination in turn; the host below is that
// window (or a test's stand-in).
#pragma once

#include <cstdint>

#include "rtl/Settings.h"

class TControlWordCheckHost {
 public:
  // The item index of a settings group and its number of items.
  virtual int ItemIndex(TSettingsGroup group) const = 0;
  virtual int ItemCount(TSettingsGroup group) const = 0;
  // Selects an item; to another index than the current one, this runs the group's handler,
  // which loads that group's field into the control word. To the current index it does nothing.
  virtual void SetItemIndex(TSettingsGroup group, int index) = 0;
  // Paints at once what waits to be painted, handling no input.
  virtual void Repaint() = 0;
  // Blocks the calling thread; the default sleeps.
  virtual void Sleep(int milliseconds);
  // Shows the kernel's result for +0 (the window's I field).
  virtual void ShowResult(std::int64_t result) = 0;

 protected:
  ~TControlWordCheckHost() = default;
};

// The program's pause before each combination's kernel call, so the user can watch.
inline constexpr int ControlWordCheckPause = 1000;  // milliseconds

// Visit the combinations in the groups' order, precision outer: select, repaint, pause, read the
// word, call the kernel with +0, read again, show the result. The first difference ends the
// check with false; either way the user's two selections are set back through the same groups.
// An exception from the kernel ends the check at once, the groups on the combination under test.
// When a finding is given, a difference is described there: the combination's items and the word
// before and after the call.
struct TControlWordFinding {
  int PrecisionItem = -1;
  int RoundingItem = -1;
  std::uint16_t Before = 0;
  std::uint16_t After = 0;
};
bool ValidateFloorExtendedControlWord(TControlWordCheckHost& host, int pauseMilliseconds);
bool ValidateFloorExtendedControlWord(TControlWordCheckHost& host, int pauseMilliseconds, TControlWordFinding* finding);
bool ValidateFloorDoubleControlWord(TControlWordCheckHost& host, int pauseMilliseconds);
bool ValidateFloorDoubleControlWord(TControlWordCheckHost& host, int pauseMilliseconds, TControlWordFinding* finding);
bool ValidateFloorSingleControlWord(TControlWordCheckHost& host, int pauseMilliseconds);
bool ValidateFloorSingleControlWord(TControlWordCheckHost& host, int pauseMilliseconds, TControlWordFinding* finding);
