/* The x87 hot block: every loop that times or validates x87 code, and the code it calls, in one
 * page of its own at fixed offsets.
 *
 * Why: on the virtual machines we measured (AMD EPYC), a loop calling fldcw kernels ran 4-10
 * times slower for some placements. Across pages it depended on which physical frames the
 * loop's and the kernel's pages got, so a copy of the binary (new frames) re-rolled it; within
 * one page it depends on the offsets only, and those are the build's. Not every offset is good:
 * about one (loop, kernel) pair in four was slow at a random offset. Each range sweep below sits
 * at an offset where it was fast with all three kernels of its width; the timed sweeps, which
 * were fast at every offset tried, fill the gaps.
 *
 * The rule for the next loop or kernel: put it in a section ".text.x87hot.NN" (assembly:
 * `.section .text.x87hot.NN,"ax",@progbits`; C++: X87_HOT("NN") from rtl/X87Hot.h) and give it
 * a place here; an unlisted one lands at the end. Everything must stay within the page (the link
 * fails otherwise, and fails when a piece outgrows its gap: "cannot move location counter
 * backwards"). Then run floorbench_layout_check on two copies of the binary (scripts/
 * layout-check.sh, run by scripts/test.sh) and on fresh pages (scripts/fresh-pages.sh); if a
 * loop turns slow, try it at other offsets (--filter names the loops).
 *   10 QVM1, QVMPas1  20 ZRW  30 RTLTrunc, RTLFrac, RTLFloor   (the core's kernels)
 *   41-46 range sweeps (SweepFloor{Extended,Double,Single}{Geometric,Linear})
 *   51-56 timed sweeps (BenchmarkFloor{Extended,Double,Single}, BenchmarkRTLFloor{...})
 *   61-62 the benchmark program's bare loops
 * The core's offsets are the same in every program; a piece a program lacks leaves its gap.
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
}
INSERT AFTER .text;

ASSERT(__x87hot_end - ADDR(.x87hot) <= 0x1000, "the x87 hot block outgrew its page: see x87hot.ld")
