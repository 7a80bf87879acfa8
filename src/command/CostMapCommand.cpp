// SPDX-License-Identifier: MIT
#include "command/CostMapCommand.h"

#include <utility>

#include "timing/CpuSurvey.h"

TCostMapRecord RunCostMapCommand(const TCostMapRequest& request, TCommandObserver& observer) {
  TCostMapSettings settings = request.Settings;
  settings.Cancel = &observer.CancelRequested;
  settings.Progress = [&observer](std::size_t done, std::size_t total) { observer.Progressed(done, total); };
  // The map's cells are compared with each other, so they are timed on one CPU.
  TCpuPlacement placement;
  placement.Fixed = request.Cpu;
  TCostMapRecord record;
  if (request.MustPin) {
    TCpuMover mover(std::move(placement));
    record.Cpu = mover.Start();
    record.Warnings = mover.Warnings();
    for (const std::string& warning : record.Warnings) observer.Warning(warning);
    record.Map = RunCostMap(request.Kernels, settings);
  } else {
    const TQuietCpuScope quiet(std::move(placement));
    if (const TCpuMover* mover = TQuietCpuScope::Active()) record.Cpu = mover->Cpu();
    record.Map = RunCostMap(request.Kernels, settings);
  }
  // The record outlives this call and its observer.
  record.Map.Settings.Progress = nullptr;
  record.Map.Settings.Cancel = nullptr;
  return record;
}
