// SPDX-License-Identifier: MIT
#include "rtl/ControlWord.h"

std::uint16_t RTLDefaultControlWord = x87::StartupWord;

std::uint16_t RTLGetControlWord() {
  std::uint16_t word;
  asm volatile("fnstcw %0" : "=m"(word));
  return word;
}

void RTLSetControlWord(std::uint16_t W) {
  RTLDefaultControlWord = W;
  // Flags left by earlier arithmetic are discarded, so loading W never raises them.
  asm volatile("fnclex\n\tfldcw %0" : : "m"(W) : "memory");
}

std::uint8_t RTLSetPrecisionMode(std::uint8_t P) {
  const std::uint16_t old = RTLGetControlWord();
  RTLSetControlWord(x87::WithPrecision(old, P));
  return (old >> x87::PrecisionShift) & 3;
}

std::uint8_t RTLSetRoundMode(std::uint8_t M) {
  const std::uint16_t old = RTLGetControlWord();
  RTLSetControlWord(x87::WithRounding(old, M));
  return (old >> x87::RoundShift) & 3;
}

void RTLResetFPU() {
  asm volatile("fninit\n\tfwait\n\tfldcw %0" : : "m"(RTLDefaultControlWord) : "memory");
}

std::uint16_t RTLGetStatusWord() {
  std::uint16_t status;
  asm volatile("fnstsw %0" : "=m"(status));
  return status;
}

int RTLStackDepth() {
  // fnstenv: bytes 8-9 hold the tag word, two bits a register, 3 = empty.
  unsigned char env[28];
  asm volatile("fnstenv %0\n\tfldenv %0" : "=m"(env) : : "memory");  // fnstenv masks all; fldenv undoes it
  const unsigned tags = env[8] | (env[9] << 8);
  int used = 0;
  for (int reg = 0; reg < 8; ++reg) used += ((tags >> (2 * reg)) & 3) != 3;
  return used;
}
