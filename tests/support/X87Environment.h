// SPDX-License-Identifier: MIT
// Test support: the twelve control words of the settings, a guard that restores the start-up
// settings after a test that changed them, the word as the unit reports it, and a check that a
// call leaves the x87 unit (control word and register stack) as it found it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <ostream>
#include <type_traits>

#include <gtest/gtest.h>

#include "kernels/Kernels.h"
#include "rtl/ControlWord.h"

// A precision as a test parameter shows by its name.
inline void PrintTo(TPrecision precision, std::ostream* out) {
  *out << (precision == TPrecision::Extended ? "Extended" : precision == TPrecision::Double ? "Double" : "Single");
}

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

// The live control word straight from the unit (no wait), and a load of one, for kernels and
// checks that must not go through the settings.
inline std::uint16_t ReadWord() {
  std::uint16_t word;
  asm volatile("fnstcw %0" : "=m"(word));
  return word;
}
inline void LoadWord(std::uint16_t word) { asm volatile("fldcw %0" : : "m"(word)); }

// The control word the unit reports after loading `word` (this unit reports bit 6 as set).
inline std::uint16_t AsReported(std::uint16_t word) {
  const std::uint16_t saved = ReadWord();
  LoadWord(word);
  const std::uint16_t reported = ReadWord();
  LoadWord(saved);
  return reported;
}

// Bits the unit reports on top of what was loaded (bit 6 on some processors).
inline std::uint16_t ReportedExtra() { return AsReported(x87::StartupWord) & ~x87::StartupWord; }

// The word the settings load for a precision and rounding field, as the unit reports it.
inline std::uint16_t SettingsWord(std::uint8_t precision, std::uint8_t rounding) {
  return AsReported(x87::WithRounding(x87::WithPrecision(x87::StartupWord, precision), rounding));
}

// Runs call() and checks that the control word and the register stack are as before; returns
// what call() returned.
template <typename TCall>
auto ExpectX87Preserved(TCall&& call) {
  const std::uint16_t before = RTLGetControlWord();
  const int depth = RTLStackDepth();
  if constexpr (std::is_void_v<decltype(call())>) {
    call();
    EXPECT_EQ(RTLGetControlWord(), before) << "control word changed";
    EXPECT_EQ(RTLStackDepth(), depth) << "x87 register stack not balanced";
  } else {
    const auto result = call();
    EXPECT_EQ(RTLGetControlWord(), before) << "control word changed";
    EXPECT_EQ(RTLStackDepth(), depth) << "x87 register stack not balanced";
    return result;
  }
}

// A fixture base that checks at the end of every test that the test left the unit as the
// program keeps it: the start-up control word, an empty register stack, MXCSR as it found it and
// no exception flag pending. It checks after the derived fixture and its members are gone, so
// their guards have run; derive from it first.
class TX87StateChecked : public testing::Test {
 protected:
  TX87StateChecked() { asm volatile("stmxcsr %0" : "=m"(FMxcsr)); }
  ~TX87StateChecked() override {
    std::uint32_t mxcsr;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    EXPECT_EQ(ReadWord(), AsReported(x87::StartupWord)) << "control word left changed";
    EXPECT_EQ(RTLStackDepth(), 0) << "x87 register stack left in use";
    EXPECT_EQ(mxcsr & ~0x3Fu, FMxcsr & ~0x3Fu) << "MXCSR left changed";
    EXPECT_EQ(RTLGetStatusWord() & 0x3F, 0) << "x87 exception flags left raised";
  }

 private:
  std::uint32_t FMxcsr = 0;
};

}  // namespace testing_x87
