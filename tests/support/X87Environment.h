// Test support: the twelve control words of the settings, and a guard that restores the
// start-up settings after a test that changed them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "rtl/ControlWord.h"

namespace testing_x87 {

struct TSetting {
  const char* Precision;  // radio-group item texts
  const char* Rounding;
  std::uint8_t PrecisionControl;
  std::uint8_t RoundingControl;
  std::string Name() const { return std::string(Precision) + "/" + Rounding; }
};

// In the order the control-word check visits them.
inline constexpr std::array<TSetting, 12> AllSettings = {{
    {"Single", "rmNearest", 0, 0}, {"Single", "rmDown", 0, 1}, {"Single", "rmUp", 0, 2},
    {"Single", "rmTruncate", 0, 3}, {"Double", "rmNearest", 2, 0}, {"Double", "rmDown", 2, 1},
    {"Double", "rmUp", 2, 2}, {"Double", "rmTruncate", 2, 3}, {"Extended", "rmNearest", 3, 0},
    {"Extended", "rmDown", 3, 1}, {"Extended", "rmUp", 3, 2}, {"Extended", "rmTruncate", 3, 3},
}};

// Loads a setting the way the two settings handlers do.
inline void Apply(const TSetting& setting) {
  RTLSetPrecisionMode(setting.PrecisionControl);
  RTLSetRoundMode(setting.RoundingControl);
}

// Puts the start-up word back (and empties the register stack) when it leaves scope.
class TStartupWordGuard {
 public:
  TStartupWordGuard() = default;
  TStartupWordGuard(const TStartupWordGuard&) = delete;
  TStartupWordGuard& operator=(const TStartupWordGuard&) = delete;
  ~TStartupWordGuard() {
    RTLSetControlWord(x87::StartupWord);
    RTLResetFPU();
  }
};

}  // namespace testing_x87
