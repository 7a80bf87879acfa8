// SPDX-License-Identifier: MIT
// Truncation, fractional part and floor of an x87 value.
//
// RTLTrunc and RTLFrac work on the top of the x87 register stack and are called from assembly
// (the QVMPas1 kernels, RTLFloor). C++ reaches them through the RTLTruncValue / RTLFracValue
// entry points, which load their argument and hand over to them.
#pragma once

#include <cstdint>

extern "C" {
// Pops ST(0) and returns it truncated toward zero, stored under the caller's word OR 0x0F00.
// A value outside the signed 64-bit range raises EInvalidOp (the caller's word is then not restored).
std::int64_t RTLTrunc();  // argument: ST(0)
// Replaces X on ST(0) by X - trunc(X); the subtraction runs under the caller's word.
void RTLFrac();  // argument and result: ST(0)

std::int64_t RTLTruncValue(long double x);
long double RTLFracValue(long double x);

// floor(x) as a signed 32-bit integer; outside the 32-bit range the low 32 bits of floor(x).
std::int32_t RTLFloor(long double x);
}
