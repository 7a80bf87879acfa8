// SPDX-License-Identifier: MIT
/* floorbench kernel types: what a floor kernel is and promises.
 *
 * A kernel is a plain function of one argument in its own format that returns floor(X) as a
 * signed 64-bit integer. A shared object offers kernels to floorbench by exporting them with C
 * linkage under the name Floor + Extended|Double|Single + a nonempty tag (FloorDoubleMyTrick);
 * the name is also the kernel's label in lists and report lines.
 *
 * The contract, checked by validation:
 *   1. For every X of its precision with -2^63 <= X < 2^63 the result is floor(X) exactly, under
 *      each of the twelve x87 settings: precision control 24, 53 or 64 bits times rounding
 *      control nearest, down, up or toward zero. A negative zero gives 0.
 *   2. NaN, an infinity or X outside that range raises the x87 invalid-operation fault under the
 *      program's control word (invalid operation unmasked), e.g. from fistp; the program turns
 *      it into "Invalid floating point operation".
 *   3. On return the x87 control word is bit for bit as on entry (masks included).
 *   4. On return the x87 register stack holds what it held on entry: pop what you load.
 *   5. No other state is read or written.
 *
 * Calling convention, x86-64 System V:
 *   TFloorExtendedFunction  the 80-bit argument in memory at 8(%rsp) on entry (16 bytes, the
 *                           caller's frame); result in %rax.
 *   TFloorDoubleFunction    the argument in %xmm0; result in %rax.
 *   TFloorSingleFunction    the argument in %xmm0; result in %rax.
 * Give assembly kernels CFI (.cfi_startproc ... .cfi_endproc) so that a fault can unwind
 * through them.
 */
#ifndef FLOORBENCH_KERNEL_H
#define FLOORBENCH_KERNEL_H

#ifdef __cplusplus
#include <cstdint>
extern "C" {
#else
#include <stdint.h>
#endif

typedef int64_t (*TFloorExtendedFunction)(long double X);
typedef int64_t (*TFloorDoubleFunction)(double X);
typedef int64_t (*TFloorSingleFunction)(float X);

#ifdef __cplusplus
}
#endif

#endif /* FLOORBENCH_KERNEL_H */
