// SPDX-License-Identifier: MIT
// Placement in the x87 hot block (src/x87hot.ld): one page-aligned page of its own, so that a loop's timing is a property of the build and not of the physical frames that
// happen to hold its pages. Every loop that times or validates x87 code goes there, with the
// code it calls; NN orders the parts (see the linker script for the table).
#pragma once

#include <cstdint>

// Not inlined: inlined into a caller outside the block, the loop would leave it. No stack
// protector (the build's hardening flags have it everywhere else): its canary check grows these
// functions, which moves every loop after them in the page (the block outgrew its page with it),
// and a loop's speed here rests on its offsets. They keep no buffer an input could overrun.
#define X87_HOT(part) __attribute__((section(".text.x87hot." part), noinline, no_stack_protector))

// The block's bounds, from the linker script; null in a build without it (the unoptimised one).
extern "C" __attribute__((weak)) const char __x87hot_start[];
extern "C" __attribute__((weak)) const char __x87hot_end[];

// True when code lies in the block.
inline bool InX87HotBlock(const void* code) {
  const auto p = reinterpret_cast<std::uintptr_t>(code);
  return p >= reinterpret_cast<std::uintptr_t>(__x87hot_start) && p < reinterpret_cast<std::uintptr_t>(__x87hot_end);
}
