// SPDX-License-Identifier: MIT
// bench --map and the Map tab as a command: the cost map of kernels (timing/CostMap.h) on one
// CPU, the quiet core or the one asked for, with the placement's warnings; its progress and its
// cancelling through the observer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "command/Observer.h"
#include "timing/CostMap.h"

struct TCostMapRequest {
  std::vector<TBenchKernel> Kernels;  // SelectBenchKernels
  TCostMapSettings Settings;          // its Progress and Cancel are the command's
  std::optional<int> Cpu;             // --cpu N: stay there; default: survey and move to the fastest
  // Where the thread cannot be pinned: true, EArgumentError (the CLI, which checked --cpu);
  // false, the map is timed where the thread is and the thread's CPUs come back after it (the
  // window, whose thread goes on).
  bool MustPin = true;
};

struct TCostMapRecord {
  TCostMap Map;
  int Cpu = -1;                       // the CPU the map was timed on (-1: not pinned)
  std::vector<std::string> Warnings;  // of the placement (MustPin), each also told to the observer
};

// Pins, times the map and tells the observer its progress before each kernel (Progressed: done
// of total kernels); the observer's CancelRequested ends the map short between cells. A
// kernel's fault (EInvalidOp) propagates.
TCostMapRecord RunCostMapCommand(const TCostMapRequest& request, TCommandObserver& observer);
