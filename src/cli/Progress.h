// SPDX-License-Identifier: MIT
// One progress line on stderr while a long command runs: the kernel, its step and, in a sweep,
// the share done. Only while stderr is a terminal and not --quiet; never on stdout. On a
// terminal without escape codes (TERM=dumb or unset) the line is overwritten with spaces.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "kernels/Kernels.h"

namespace cli {

class TProgress {
 public:
  explicit TProgress(bool enabled);
  ~TProgress();
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;

  void Item(TPrecision precision, std::string_view label);
  void Step(std::string_view step);
  // Clears the line (before anything else is written to the terminal, and at the end).
  void Clear();

  // Whether a line may be on the terminal now; read by the Ctrl-C handler.
  static std::atomic<bool> Shown;
  // Whether stderr's terminal takes escape codes (set where the program starts).
  static std::atomic<bool> Escapes;
  // The text that puts the cursor at the start of an empty line; async-signal-safe.
  static void WriteClear();
  // The line as the terminal shows it: text written over whatever line was there.
  static void WriteLine(const std::string& text);

 private:
  void Loop();
  std::string Text();

  bool FEnabled;
  std::mutex FMutex;
  std::condition_variable FWake;
  bool FStop = false;
  std::string FLabel;
  std::string FStep;
  TPrecision FPrecision = TPrecision::Extended;  // of the item running, for the share of its step
  std::thread FThread;
};

}  // namespace cli
