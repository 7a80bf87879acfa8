// SPDX-License-Identifier: MIT
#include "cli/Progress.h"

#include <unistd.h>

#include <chrono>
#include <cmath>

#include "command/StepProgress.h"

namespace cli {

// Shows what is being worked on as a single stderr line, redrawn by a background thread. Item and
// Step only change the text under FMutex; Loop wakes at each interval, builds the line and draws
// it. Shown, Escapes and Written are atomics outside the lock, because the interrupt handler reads
// them through WriteClear and cannot take a mutex.
std::atomic<bool> TProgress::Shown{false};
std::atomic<bool> TProgress::Escapes{true};

namespace {
// Characters of the longest line written so far, for overwriting it with spaces.
std::atomic<std::size_t> Written{0};
}  // namespace

namespace {
constexpr auto Interval = std::chrono::milliseconds(200);
constexpr char ClearLine[] = "\r\033[K";

void WriteErr(const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}
}  // namespace

TProgress::TProgress(bool enabled) : FEnabled(enabled) {
  if (FEnabled) FThread = std::thread([this] { Loop(); });
}

TProgress::~TProgress() {
  if (!FEnabled) return;
  {
    // Setting FStop under the lock keeps the notify from falling between Loop's test and its wait,
    // which would make join sit out an interval.
    std::lock_guard lock(FMutex);
    FStop = true;
  }
  FWake.notify_all();
  FThread.join();
  Clear();
}

void TProgress::Item(TPrecision precision, std::string_view label) {
  if (!FEnabled) return;
  std::lock_guard lock(FMutex);
  FLabel = label;
  // The old step belongs to the previous label and must not appear beside the new one.
  FStep.clear();
  FPrecision = precision;
}

void TProgress::Step(std::string_view step) {
  if (!FEnabled) return;
  std::lock_guard lock(FMutex);
  FStep = step;
}

void TProgress::Clear() {
  if (!FEnabled) return;
  std::lock_guard lock(FMutex);
  if (Shown.exchange(false)) WriteClear();
}

// Runs inside a signal handler, so it keeps to write() and atomics: no allocation, no lock, no
// stdio.
void TProgress::WriteClear() {
  if (Escapes.load()) {
    [[maybe_unused]] auto ignored = ::write(STDERR_FILENO, ClearLine, sizeof ClearLine - 1);
    return;
  }
  static const char blanks[] = "                                                                ";
  if (::write(STDERR_FILENO, "\r", 1) <= 0) return;
  for (std::size_t left = Written.load(); left > 0;) {
    const std::size_t n = left < sizeof blanks - 1 ? left : sizeof blanks - 1;
    if (::write(STDERR_FILENO, blanks, n) <= 0) return;
    left -= n;
  }
  [[maybe_unused]] auto ignored = ::write(STDERR_FILENO, "\r", 1);
}

void TProgress::WriteLine(const std::string& text) {
  if (Escapes.load()) {
    WriteErr(std::string(ClearLine) + text);
    return;
  }
  // Spaces over what a longer line left behind, then back to its end.
  const std::size_t before = Written.load();
  std::string line = "\r" + text;
  // After a 12-character line, a 9-character text is followed by three spaces, then written again
  // so the cursor ends behind it.
  if (before > text.size()) line += std::string(before - text.size(), ' ') + "\r" + text;
  if (text.size() > before) Written = text.size();
  WriteErr(line);
}

std::string TProgress::Text() {
  std::string text = FLabel;
  if (!FStep.empty()) text += ": " + FStep;
  if (const std::optional<int> percent = StepPercentDone(FPrecision, FStep)) text += " " + std::to_string(*percent) + "%";
  return text;
}

void TProgress::Loop() {
  std::unique_lock lock(FMutex);
  // The wait releases the mutex and holds it again while drawing. The first line appears only
  // after one interval, so a shorter run shows none.
  while (!FWake.wait_for(lock, Interval, [this] { return FStop; })) {
    if (FLabel.empty()) continue;
    WriteLine(Text());
    Shown = true;
  }
}

}  // namespace cli
