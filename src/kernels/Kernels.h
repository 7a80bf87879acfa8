// SPDX-License-Identifier: MIT
// Kernel types, the nine kernels, the catalogue and the current-kernel slots.
//
// The kernel contract: for every argument X with -2^63 <= X < 2^63 the result is floor(X) under
// each of the twelve precision x rounding settings; the control word (all 16 bits) and the x87
// register stack are as on entry; no other state is read or written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The kernel types and their contract are public: a loaded shared object's kernels are the same.
#include "floorbench/Kernel.h"

extern "C" {
std::int64_t FloorExtendedQVM1(long double X);
std::int64_t FloorDoubleQVM1(double X);
std::int64_t FloorSingleQVM1(float X);
std::int64_t FloorExtendedQVMPas1(long double X);
std::int64_t FloorDoubleQVMPas1(double X);
std::int64_t FloorSingleQVMPas1(float X);
std::int64_t FloorExtendedZRW(long double X);
std::int64_t FloorDoubleZRW(double X);
std::int64_t FloorSingleZRW(float X);
}

// Always in this order: radio groups, kernel types, commands, report order.
enum class TPrecision { Extended, Double, Single };
inline constexpr std::array<TPrecision, 3> AllPrecisions = {TPrecision::Extended, TPrecision::Double,
                                                            TPrecision::Single};

template <typename F>
struct TKernel {
  std::string_view Label;  // also the kernel's name, its radio-group item and its report label
  F Function;
  // Units of calibration work per pass (x and -x) of its timed sweep, two calls a pass, in the
  // fast state (benchmark/LoopCalibration.h; measured by floorbench_layout_check on AMD EPYC Zen 3).
  double SweepUnits;
};

// Index 0 QVM1, 1 QVMPas1, 2 ZRW in every precision.
inline constexpr int KernelsPerPrecision = 3;
inline constexpr std::array<TKernel<TFloorExtendedFunction>, KernelsPerPrecision> ExtendedKernels = {{
    {"FloorExtendedQVM1", FloorExtendedQVM1, 4.5},
    {"FloorExtendedQVMPas1", FloorExtendedQVMPas1, 6.6},
    {"FloorExtendedZRW", FloorExtendedZRW, 4.5},
}};
inline constexpr std::array<TKernel<TFloorDoubleFunction>, KernelsPerPrecision> DoubleKernels = {{
    {"FloorDoubleQVM1", FloorDoubleQVM1, 1.9},
    {"FloorDoubleQVMPas1", FloorDoubleQVMPas1, 3.0},
    {"FloorDoubleZRW", FloorDoubleZRW, 1.9},
}};
inline constexpr std::array<TKernel<TFloorSingleFunction>, KernelsPerPrecision> SingleKernels = {{
    {"FloorSingleQVM1", FloorSingleQVM1, 1.9},
    {"FloorSingleQVMPas1", FloorSingleQVMPas1, 3.0},
    {"FloorSingleZRW", FloorSingleZRW, 1.9},
}};

// The catalogue of a precision: its built-in kernels above, then those added at run time (a user's
// kernels loaded from a shared object), in the order added. Every index, label lookup and
// all-kernel loop reads the count from here.
int KernelCount(TPrecision precision);
// The catalogue label of a precision's kernel; any index outside 0..KernelCount-1 raises
// Exception("Invalid function selected").
std::string_view KernelLabel(TPrecision precision, int index);
// True for a kernel added as loaded from outside the program (a front end may isolate its runs).
bool IsLoadedKernel(TPrecision precision, int index);
// Appends a kernel to its precision's catalogue and returns its index.
int AddFloorKernel(std::string label, TFloorExtendedFunction function, bool loaded);
int AddFloorKernel(std::string label, TFloorDoubleFunction function, bool loaded);
int AddFloorKernel(std::string label, TFloorSingleFunction function, bool loaded);

// Drops every kernel added at run time; the built-in ones stay.
void RemoveAddedFloorKernels();

struct TKernelRef {
  TPrecision Precision;
  int Index;
};
// The kernel with this exact label, in any precision.
std::optional<TKernelRef> FindKernel(std::string_view label);

// The current-kernel slots: every kernel call of the program goes through one of them.
extern TFloorExtendedFunction FloorExtendedFunction;
extern TFloorDoubleFunction FloorDoubleFunction;
extern TFloorSingleFunction FloorSingleFunction;

// Puts the catalogue's kernel at index into the precision's slot. Any index outside the catalogue raises
// Exception("Invalid function selected") and leaves the slot as it was.
void SelectFloorFunction(TPrecision precision, int index);
