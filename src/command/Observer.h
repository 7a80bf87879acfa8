// SPDX-License-Identifier: MIT
// What every command tells its front end while it runs, and how a front end stops it. The
// command calls the observer on the thread that runs it (a window's worker thread, say);
// CancelRequested may be set from any thread or from a signal handler.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/RunnerClient.h"
#include "kernels/Kernels.h"
#include "validation/Validation.h"

class TCommandObserver : public TStepObserver {
 public:
  // Before a kernel's (or a reference floor's) work starts. StepStarted then says what the item
  // is doing: a validation step, a verification setting and its share, a repetition.
  virtual void ItemStarted(TPrecision precision, std::string_view label) { (void)precision, (void)label; }
  // How much of the command is done: done of total items, before each (the cost map: kernels).
  virtual void Progressed(std::size_t done, std::size_t total) { (void)done, (void)total; }
  // One report line (no line end).
  virtual void AppendLine(const std::string& line) = 0;
  // Something that makes a result less trustworthy without changing it (a timed loop far above
  // its calibrated cost, an unstable machine); the default shows nothing.
  virtual void Warning(const std::string& text) { (void)text; }
  // A loaded kernel crashed or timed out; its "label<TAB>Failed" line is out. The default ends
  // the command with the cause (the window's dialog); a front end may record it and go on.
  virtual void KernelCrashed(TPrecision precision, std::string_view label, const EKernelCrashed& crash) {
    (void)precision, (void)label;
    throw crash;
  }

  // Set to stop the command: verification's workers stop within a chunk, a bench between
  // repetitions; the result record then says it was cancelled.
  std::atomic<bool> CancelRequested{false};

 protected:
  ~TCommandObserver() = default;
};

// A kernel of the catalogue, or a reference floor (Index -1), as a request names it.
struct TKernelTarget {
  TPrecision Precision;
  int Index;
  std::string Label;
};

// Every kernel of the catalogue, precision by precision, built-in before loaded.
std::vector<TKernelTarget> CatalogueTargets();
