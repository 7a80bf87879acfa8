// SPDX-License-Identifier: MIT
/* The x87 control word's bits, by name, for C++ and for the assembly sources alike.

     15    13  12  11 10  9  8  7  6  5  4  3  2  1  0
    [ reserved | IC |  RC  |  PC  | res | PM UM OM ZM DM IM ]

   Masks 0-5 (a set bit masks the exception), PC 8-9 (0 = 24, 2 = 53, 3 = 64-bit significand),
   RC 10-11 (0 = nearest, 1 = down, 2 = up, 3 = toward zero), IC 12. Only #define constants here,
   so that the assembler can read it (under __ASSEMBLER__) as the compiler does. An expression
   used as a 16-bit immediate is written within 0xFFFF, so it encodes as the bare number did. */
#ifndef FLOORBENCH_RTL_CONTROLWORDBITS_H
#define FLOORBENCH_RTL_CONTROLWORDBITS_H

#define X87_CW_MASK_INVALID 0x0001
#define X87_CW_MASK_DENORMAL 0x0002
#define X87_CW_MASK_ZERO_DIVIDE 0x0004
#define X87_CW_MASK_OVERFLOW 0x0008
#define X87_CW_MASK_UNDERFLOW 0x0010
#define X87_CW_MASK_PRECISION 0x0020
#define X87_CW_MASK_ALL 0x003F
#define X87_CW_RESERVED_BIT6 0x0040 /* some units report it as set */

#define X87_CW_PC_SHIFT 8
#define X87_CW_PC_FIELD 0x0300 /* also the 64-bit precision value in place */
#define X87_CW_PC_53 0x0200
#define X87_CW_RC_SHIFT 10
#define X87_CW_RC_FIELD 0x0C00 /* also "toward zero" in place */
#define X87_CW_RC_BIT10 0x0400 /* alone: round down */
#define X87_CW_RC_BIT11 0x0800 /* alone: round up */
#define X87_CW_INFINITY_CONTROL 0x1000

/* 64-bit precision, round to nearest, infinity control; invalid, zero divide and overflow unmasked. */
#define X87_CW_STARTUP 0x1332

/* The same word without one bit, as a 16-bit immediate. */
#define X87_CW_WITHOUT(bits) (0xFFFF & ~(bits))

#endif
