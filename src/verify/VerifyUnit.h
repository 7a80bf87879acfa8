// SPDX-License-Identifier: MIT
// The x87 and SSE state around a checked kernel call: the clean state a worker sets before it,
// and what a kernel left changed after it. Internal to the verification engine.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
void VerifyResetUnit(std::uint16_t controlWord, std::uint32_t mxcsr);
}

namespace verify {

// What fnstenv (32-bit layout) and stmxcsr leave.
struct TUnitProbe {
  std::uint16_t ControlWord, Pad0, StatusWord, Pad1, TagWord, Pad2;
  std::uint32_t Rest[4];
  std::uint32_t Mxcsr;
};
static_assert(sizeof(TUnitProbe) == 32);

extern "C" void VerifyProbeUnit(TUnitProbe* out);

inline constexpr std::uint32_t MxcsrFlags = 0x003F;

inline std::uint32_t ReadMxcsr() {
  std::uint32_t m;
  asm volatile("stmxcsr %0" : "=m"(m));
  return m;
}

// The state a worker sets before a checked call and expects after it.
struct TUnitState {
  std::uint16_t LoadWord;      // the setting's word as loaded
  std::uint16_t ReportedWord;  // as the unit reports it back
  std::uint32_t Mxcsr;         // flags clear

  void Reset() const { VerifyResetUnit(LoadWord, Mxcsr); }
};

// The unit state for a setting's word on the calling thread, loaded: each worker loads its own,
// the x87 state being per thread.
TUnitState EnterSetting(std::uint16_t word);

// What was left changed, or empty.
std::string SideEffects(const TUnitState& state, const TUnitProbe& probe);

}  // namespace verify
