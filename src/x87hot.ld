/* SPDX-License-Identifier: MIT */
/* The x87 hot block: every loop that times or validates x87 code, and the code it calls, in one
 * page of its own, in a fixed order.
 *
 * Why: on the virtual machines we measured (AMD EPYC), a loop calling fldcw kernels ran 4-10
 * times slower for some placements. Across pages it depended on which physical frames the
 * loop's and the kernel's pages got, so a copy of the binary (new frames) re-rolled it; within
 * one page it depends on the offsets only, and those are the build's. Not every order is good:
 * at a random one, about one (range sweep, kernel) pair in four was slow (the timed sweeps were
 * fast in every order tried). The order below keeps every sweep fast with every kernel; it was
 * found by trying orders with floorbench_layout_check.
 *
 * The rule for the next loop or kernel: put it in a section ".text.x87hot.NN" (assembly:
 * `.section .text.x87hot.NN,"ax",@progbits`; C++: X87_HOT("NN") from rtl/X87Hot.h); an
 * unlisted one lands at the end, after everything the core has, so the core keeps its offsets
 * in every program. The block must stay within its page (the link fails otherwise); a change
 * to any piece moves what follows it, so run floorbench_layout_check on two copies of the
 * binary (scripts/layout-check.sh, run by scripts/test.sh) and on fresh pages
 * (scripts/fresh-pages.sh), and if a loop turns slow, try other orders.
 *   10 QVM1, QVMPas1  20 ZRW  30 RTLTrunc, RTLFrac, RTLFloor   (the kernels)
 *   41-46 range sweeps (SweepFloor{Extended,Double,Single}{Geometric,Linear})
 *   51-56 timed sweeps (BenchmarkFloor{Extended,Double,Single}, BenchmarkRTLFloor{...})
 *   61-62 the benchmark program's bare loops
 * Not used by the unoptimised build (CMakeLists.txt), whose sweeps do not fit.
 */
SECTIONS
{
  .x87hot ALIGN(0x1000) :
  {
    __x87hot_start = .;
    *(.text.x87hot.20)   /* ZRW */
    *(.text.x87hot.30)   /* RTLTrunc, RTLFrac, RTLFloor */
    *(.text.x87hot.10)   /* QVM1, QVMPas1 */
    *(.text.x87hot.43)   /* SweepFloorDoubleGeometric */
    *(.text.x87hot.56)   /* BenchmarkRTLFloorSingle */
    *(.text.x87hot.41)   /* SweepFloorExtendedGeometric */
    *(.text.x87hot.45)   /* SweepFloorSingleGeometric */
    *(.text.x87hot.54)   /* BenchmarkRTLFloorExtended */
    *(.text.x87hot.53)   /* BenchmarkFloorSingle */
    *(.text.x87hot.52)   /* BenchmarkFloorDouble */
    *(.text.x87hot.42)   /* SweepFloorExtendedLinear */
    *(.text.x87hot.44)   /* SweepFloorDoubleLinear */
    *(.text.x87hot.46)   /* SweepFloorSingleLinear */
    *(.text.x87hot.51)   /* BenchmarkFloorExtended */
    *(.text.x87hot.55)   /* BenchmarkRTLFloorDouble */
    *(SORT_BY_NAME(.text.x87hot.*))   /* the benchmark program's bare loops; anything new */
    __x87hot_end = .;
    . = ALIGN(0x1000);   /* the page holds nothing else */
  }
  /* The verification engine's hot loops (src/verify/VerifyHot.cpp), which do not fit in the block:
   * pages of their own, the stepped walks on the first, each random walk (four kinds unrolled, the
   * Extended one two signs too: larger) on one of the next two. Left among the rest of .text, the
   * Single loop ran 15-20% slower; a loop across a page boundary ran 4-5 times slower. */
  .x87verify ALIGN(0x1000) :
  {
    *(.text.x87verify)
    __x87verify_stepped_end = .;
    . = ALIGN(0x1000);
    *(.text.x87verify.random.double)
    __x87verify_random_double_end = .;
    . = ALIGN(0x1000);
    *(.text.x87verify.random.extended)
    __x87verify_random_end = .;
    . = ALIGN(0x1000);
  }
}
INSERT AFTER .text;

ASSERT(__x87hot_end - ADDR(.x87hot) <= 0x1000, "the x87 hot block outgrew its page: see x87hot.ld")
ASSERT(__x87verify_stepped_end - ADDR(.x87verify) <= 0x1000,
       "the stepped verification loops outgrew their page: see x87hot.ld")
ASSERT(__x87verify_random_double_end - ADDR(.x87verify) <= 0x2000,
       "the Double random verification loop outgrew its page: see x87hot.ld")
ASSERT(__x87verify_random_end - ADDR(.x87verify) <= 0x3000,
       "the Extended random verification loop outgrew its page: see x87hot.ld")
