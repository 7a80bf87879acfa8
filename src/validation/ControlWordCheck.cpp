// SPDX-License-Identifier: MIT
#include "validation/ControlWordCheck.h"

#include <cerrno>
#include <ctime>

#include "kernels/Kernels.h"
#include "rtl/ControlWord.h"

void TControlWordCheckHost::Sleep(int milliseconds) {
  if (milliseconds <= 0) return;
  timespec remaining{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) == -1 && errno == EINTR) {
  }
}

namespace {

void RestoreSelections(TControlWordCheckHost& host, int precision, int rounding) {
  host.SetItemIndex(TSettingsGroup::Precision, precision);
  host.SetItemIndex(TSettingsGroup::Rounding, rounding);
}

// No locals with destructors: a fault raised by the kernel unwinds straight through.
template <typename T, typename TKernel>
bool CheckControlWord(TKernel& slot, TControlWordCheckHost& host, int pauseMilliseconds,
                      TControlWordFinding* finding) {
  const int savedPrecision = host.ItemIndex(TSettingsGroup::Precision);
  const int savedRounding = host.ItemIndex(TSettingsGroup::Rounding);
  for (int i = 0; i < host.ItemCount(TSettingsGroup::Precision); ++i) {
    host.SetItemIndex(TSettingsGroup::Precision, i);
    for (int j = 0; j < host.ItemCount(TSettingsGroup::Rounding); ++j) {
      host.SetItemIndex(TSettingsGroup::Rounding, j);
      host.Repaint();
      host.Sleep(pauseMilliseconds);
      const std::uint16_t before = RTLGetControlWord();
      const std::int64_t result = slot(T{});  // +0, every bit clear
      const std::uint16_t after = RTLGetControlWord();
      const bool preserved = after == before;
      // The kernel's word must not outlive the check: the restore below re-applies only the
      // fields whose selection differs, so a changed mask or field would otherwise stay in
      // force (and in the default word) behind selections that no longer describe it. Loading
      // the combination's word also drops flags the kernel left pending, before any other code.
      if (!preserved) RTLSetControlWord(before);
      host.ShowResult(result);
      if (!preserved) {
        if (finding) *finding = {i, j, before, after};
        RestoreSelections(host, savedPrecision, savedRounding);
        return false;
      }
    }
  }
  RestoreSelections(host, savedPrecision, savedRounding);
  return true;
}

}  // namespace

bool ValidateFloorExtendedControlWord(TControlWordCheckHost& host, int pauseMilliseconds,
                                TControlWordFinding* finding) {
  return CheckControlWord<long double>(FloorExtendedFunction, host, pauseMilliseconds, finding);
}

bool ValidateFloorDoubleControlWord(TControlWordCheckHost& host, int pauseMilliseconds,
                                TControlWordFinding* finding) {
  return CheckControlWord<double>(FloorDoubleFunction, host, pauseMilliseconds, finding);
}

bool ValidateFloorSingleControlWord(TControlWordCheckHost& host, int pauseMilliseconds,
                                TControlWordFinding* finding) {
  return CheckControlWord<float>(FloorSingleFunction, host, pauseMilliseconds, finding);
}

bool ValidateFloorExtendedControlWord(TControlWordCheckHost& host, int pauseMilliseconds) {
  return ValidateFloorExtendedControlWord(host, pauseMilliseconds, nullptr);
}

bool ValidateFloorDoubleControlWord(TControlWordCheckHost& host, int pauseMilliseconds) {
  return ValidateFloorDoubleControlWord(host, pauseMilliseconds, nullptr);
}

bool ValidateFloorSingleControlWord(TControlWordCheckHost& host, int pauseMilliseconds) {
  return ValidateFloorSingleControlWord(host, pauseMilliseconds, nullptr);
}
