// SPDX-License-Identifier: MIT
// Core cycles without performance counters: the core clock measured against the TSC with a
// chain of dependent one-cycle adds (CoreClock.S), and the x87 probe that tells a slow state.
#pragma once

#include <cstdint>

extern "C" std::uint64_t CoreClockChain(std::uint64_t rounds);
inline constexpr std::uint64_t CoreClockChainLength = 1000;  // adds per round

// Core cycles per TSC tick: the fastest of `samples` chains of `rounds` rounds (an interrupt
// only ever makes a chain slower). About 20 microseconds with the defaults.
double MeasureCyclesPerTick(int samples = 5, std::uint64_t rounds = 16);

// TSC ticks per pass of the x87 calibration loop (benchmark/LoopCalibration.h: a QVM1-shaped
// call with two fldcw) over its three copies run `passes` passes each, one after the other: a
// slow state, or another process taking the CPU in short turns, shows in the whole; the
// fastest of short samples would slip between the turns. About 60 microseconds.
double MeasureCalibrationTicks(std::int64_t passes = 5000);
