// SPDX-License-Identifier: MIT
#include "verify/VerifyUnit.h"

#include <cstdio>

#include "rtl/ControlWord.h"

namespace verify {

namespace {

// Loads a setting into the floating-point unit and words what a kernel call left changed there.
// EnterSetting must come first, because SideEffects compares a later probe with the state it
// returns.
constexpr std::uint16_t FlagsAllowed = 0x0022;  // x87 status and MXCSR alike: inexact, denormal operand
constexpr std::uint16_t StatusFlags = 0x003F;
constexpr std::uint16_t StackFault = 0x0040;
constexpr std::uint16_t ErrorSummary = 0x0080;

std::string Hex(unsigned v, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", width, v);
  return text;
}

std::string FlagNames(unsigned flags) {
  static const char* const names[] = {"invalid", "denormal", "zero divide", "overflow", "underflow", "inexact"};
  std::string text;
  for (int bit = 0; bit < 6; ++bit) {
    if (flags & (1u << bit)) text += (text.empty() ? "" : ", ") + std::string(names[bit]);
  }
  return text;
}

}  // namespace

TUnitState EnterSetting(std::uint16_t word) {
  // ReportedWord is a placeholder until Reset has loaded the word; only then can it be read back
  // for later comparison.
  TUnitState state{word, 0, ReadMxcsr() & ~MxcsrFlags};
  state.Reset();
  state.ReportedWord = RTLGetControlWord();
  return state;
}

std::string SideEffects(const TUnitState& state, const TUnitProbe& probe) {
  std::string text;
  auto add = [&](const std::string& what) { text += (text.empty() ? "" : "; ") + what; };
  if (probe.ControlWord != state.ReportedWord) {
    add("control word " + Hex(state.ReportedWord, 4) + " left as " + Hex(probe.ControlWord, 4));
  }
  int used = 0;
  // Each register has a two-bit tag, and 3 means empty: tag word 0xFFFF counts 0, while 0x3FFF
  // counts 1, register 7.
  for (int reg = 0; reg < 8; ++reg) used += ((probe.TagWord >> (2 * reg)) & 3) != 3;
  if (used) add("x87 stack left holding " + std::to_string(used) + (used == 1 ? " value" : " values"));
  const unsigned top = (probe.StatusWord >> 11) & 7;
  // Values left on the stack move the top too, so it is reported only when the stack is empty.
  if (!used && top) add("x87 stack top moved to " + std::to_string(top));
  if (probe.StatusWord & ErrorSummary) add("unmasked exception pending");
  if (probe.StatusWord & StackFault) add("x87 stack fault");
  // The masks leave 0x1D: invalid, zero divide, overflow and underflow.
  if (const unsigned extra = probe.StatusWord & StatusFlags & ~FlagsAllowed) add("x87 flags raised: " + FlagNames(extra));
  // Sticky flags are masked from both sides, so this compares only control bits; raised flags are
  // examined only when those match.
  if ((probe.Mxcsr & ~MxcsrFlags) != (state.Mxcsr & ~MxcsrFlags)) {
    add("MXCSR " + Hex(state.Mxcsr, 4) + " left as " + Hex(probe.Mxcsr, 4));
  } else if (const unsigned extra = probe.Mxcsr & MxcsrFlags & ~FlagsAllowed) {
    add("MXCSR flags raised: " + FlagNames(extra));
  }
  return text;
}

}  // namespace verify
