// SPDX-License-Identifier: MIT
// The x87 control word as this program uses it, and the run-time operations on it.
//
//   15    13  12  11 10  9  8  7  6  5  4  3  2  1  0
//  [ reserved | IC |  RC  |  PC  | res | PM UM OM ZM DM IM ]
//
//  IM..PM  exception masks (a set bit masks): invalid, denormal, zero divide, overflow, underflow, precision
//  PC      precision control: 0 = 24-bit, 2 = 53-bit, 3 = 64-bit significand (1 is reserved)
//  RC      rounding control: 0 = nearest, 1 = down, 2 = up, 3 = toward zero
//  IC      infinity control (kept as the start-up word has it)
//
// All operations act on the calling thread's x87 unit.
#pragma once

#include <cstdint>

#include "rtl/ControlWordBits.h"

namespace x87 {
inline constexpr std::uint16_t MaskInvalid = X87_CW_MASK_INVALID;
inline constexpr std::uint16_t MaskDenormal = X87_CW_MASK_DENORMAL;
inline constexpr std::uint16_t MaskZeroDivide = X87_CW_MASK_ZERO_DIVIDE;
inline constexpr std::uint16_t MaskOverflow = X87_CW_MASK_OVERFLOW;
inline constexpr std::uint16_t MaskUnderflow = X87_CW_MASK_UNDERFLOW;
inline constexpr std::uint16_t MaskPrecision = X87_CW_MASK_PRECISION;
inline constexpr std::uint16_t MaskAll = X87_CW_MASK_ALL;
inline constexpr std::uint16_t ReservedBit6 = X87_CW_RESERVED_BIT6;  // some units report it as set

inline constexpr int PrecisionShift = X87_CW_PC_SHIFT;
inline constexpr std::uint16_t PrecisionField = X87_CW_PC_FIELD;
inline constexpr int RoundShift = X87_CW_RC_SHIFT;
inline constexpr std::uint16_t RoundField = X87_CW_RC_FIELD;
inline constexpr std::uint16_t InfinityControl = X87_CW_INFINITY_CONTROL;

// Precision-control values.
inline constexpr std::uint8_t Precision24 = 0;
inline constexpr std::uint8_t Precision53 = 2;
inline constexpr std::uint8_t Precision64 = 3;

// Rounding-control values.
inline constexpr std::uint8_t RoundNearest = 0;
inline constexpr std::uint8_t RoundDown = 1;
inline constexpr std::uint8_t RoundUp = 2;
inline constexpr std::uint8_t RoundTruncate = 3;

// 64-bit precision, round to nearest, infinity control; invalid, zero divide and overflow unmasked.
inline constexpr std::uint16_t StartupWord = X87_CW_STARTUP;

constexpr std::uint16_t WithPrecision(std::uint16_t word, std::uint8_t pc) {
  return static_cast<std::uint16_t>((word & ~PrecisionField) | (pc << PrecisionShift));
}
constexpr std::uint16_t WithRounding(std::uint16_t word, std::uint8_t rc) {
  return static_cast<std::uint16_t>((word & ~RoundField) | (rc << RoundShift));
}
}  // namespace x87

// The word the settings last loaded; RTLResetFPU loads it again after a fault.
extern std::uint16_t RTLDefaultControlWord;

// The live control word as the unit stores it (no wait for pending exceptions).
std::uint16_t RTLGetControlWord();
// Remembers W as RTLDefaultControlWord, discards pending exception flags, loads W.
void RTLSetControlWord(std::uint16_t W);
// Replace the precision field (bits 8-9) with P; returns the previous field.
std::uint8_t RTLSetPrecisionMode(std::uint8_t P);
// Replace the rounding field (bits 10-11) with M; returns the previous field.
std::uint8_t RTLSetRoundMode(std::uint8_t M);
// Reinitialise the unit (empty register stack, clear status) and load RTLDefaultControlWord.
void RTLResetFPU();

// Number of registers in use on the x87 register stack (0 to 8), read from the tag word.
int RTLStackDepth();
// The x87 status word (exception flags in bits 0-5).
std::uint16_t RTLGetStatusWord();
