/* The x87 hot block: every loop that times or validates x87 code, and the code it calls.
 *
 * On the virtual machines we measured, a loop whose kernel loads the control word (fldcw) could
 * run 4-8 times slower than the same bytes elsewhere, depending on which physical frames held the
 * loop's and the kernel's pages, and, within one page, on their offsets only. A copy of the
 * binary drew new frames and so re-rolled the timings. With all of this code in one page,
 * page-aligned and shifted 16 bytes, the frames no longer matter and the offsets are the
 * build's: the timings are a property of the build.
 *
 * The rule for the next loop or kernel: put it in a section ".text.x87hot.NN" (assembly:
 * `.section .text.x87hot.NN,"ax",@progbits`; C++: X87_HOT("NN") from rtl/X87Hot.h). The parts
 * are laid out in the order of NN, so the core's parts keep their offsets in every program:
 *   10 QVM1, QVMPas1   20 ZRW   30 RTLTrunc, RTLFrac, RTLFloor   40 range sweeps
 *   50 timed sweeps    60 benchmark programs' bare loops (after the core, so they move nothing)
 * The block must stay within one page (the link fails otherwise). When it grows, run
 * floorbench_layout_check on two copies of the binary (scripts/layout-check.sh, run by the
 * tests) and on fresh pages (scripts/fresh-pages.sh): an offset that turns a loop slow shows
 * there, and the shift below is the knob.
 */
SECTIONS
{
  .x87hot ALIGN(0x1000) :
  {
    . += 16;
    __x87hot_start = .;
    KEEP(*(SORT_BY_NAME(.text.x87hot.*)))
    __x87hot_end = .;
    . = ALIGN(0x1000);   /* the page holds nothing else */
  }
}
INSERT AFTER .text;

ASSERT(__x87hot_end - ADDR(.x87hot) <= 0x1000, "the x87 hot block outgrew its page: see x87hot.ld")
