// SPDX-License-Identifier: MIT
// The trial page: while a loaded kernel runs in floorbench-runner, every call through a recorded
// slot first writes its argument into one page shared with the program, so a crash or a time-out
// can name the value being tried. The program reads the page as bits only. The page holds numbers
// (a step's, a set's place, a setting's code); the command layer (command/TrialNames.h) names them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "kernels/Kernels.h"

// One verify worker's last argument (shared with TrialRecorder.S): each worker thread writes its
// own, so that a crash names the value the crashing thread was trying, not another's.
struct TTrialSlot {
  std::uint64_t Calls;
  unsigned char Value[16];  // the argument's own bytes
  std::uint64_t Unused;
};
static_assert(sizeof(TTrialSlot) == 32 && offsetof(TTrialSlot, Value) == 8);

// Workers beyond this many record nothing (verify takes at most 1024 threads from the options).
inline constexpr unsigned TrialWorkerSlots = 1024;

// Shared with TrialRecorder.S.
struct TTrialPage {
  std::uint64_t Calls;
  std::uint32_t Precision;  // 0 Extended, 1 Double, 2 Single
  std::uint32_t Step;       // validation's step running: 0 none, else its place in step::All plus one
  unsigned char Value[16];  // the argument's own bytes
  // What the runner is doing, for the program's progress line and for a crash's record.
  std::int64_t Passes;      // validation's sweep passes so far
  std::uint64_t Done;       // verify: values done of the kernel's run
  std::uint32_t Setting;    // verify: 0 none, else 1 + precision control * 4 + rounding control
  std::uint32_t Set;        // verify: 0 none, else its place in the engine's set names plus one
  std::uint32_t Crashed;    // verify: 0 none, else the number (from 1) of the worker that crashed
  std::uint32_t Unused;
  TTrialSlot Workers[TrialWorkerSlots];
};
static_assert(offsetof(TTrialPage, Precision) == 8 && offsetof(TTrialPage, Value) == 16 &&
              offsetof(TTrialPage, Workers) % 32 == 0);

// In the runner: the page the recorders write to (mapped from the descriptor the program gave).
void UseTrialPage(TTrialPage* page);

// In the runner: puts a recorder in front of the kernel now in the precision's slot, so every
// call through the slot first writes its argument to the page (a tail jump: the kernel sees the
// same registers and stack). Does nothing before UseTrialPage.
void RecordTrials(TPrecision precision);

// In the runner: the validation step starting now (its place from 1), so that a crash names the
// step it ended.
void RecordTrialStep(std::uint32_t place);

// What the page tells of a run that ended, copied as bits: the last argument recorded (none when
// no call was recorded; for verify, the value of the worker that crashed, or of the only worker
// that made calls; none when the page cannot tell which worker it was, a hang with several
// workers), and the step, set and setting numbers as the runner wrote them.
struct TTrialRecord {
  std::uint32_t Precision = 0;  // of Value: 0 Extended, 1 Double, 2 Single, anything else damaged
  std::optional<std::array<unsigned char, 16>> Value;
  std::uint32_t Step = 0;
  std::uint32_t Set = 0;
  std::uint32_t Setting = 0;
};
TTrialRecord TrialRecordOf(const TTrialPage& page);

// In the runner, for verify: the kernel's calls on every worker thread are recorded, each in the
// thread's own slot. Returns the recorder to call in place of the kernel (the kernel itself
// before UseTrialPage). A crash signal on a worker then notes the worker on the page before the
// process ends by it.
TFloorExtendedFunction RecordWorkerTrials(TFloorExtendedFunction kernel);
TFloorDoubleFunction RecordWorkerTrials(TFloorDoubleFunction kernel);
TFloorSingleFunction RecordWorkerTrials(TFloorSingleFunction kernel);
// On a worker thread, as it starts on a set: its slot (worker from 0) and the set's place (from 1). (A
// kernel that wrecked its stack ends the runner before the crash handler can note the worker.)
void RecordWorkerStart(unsigned worker, std::uint32_t set);
// On a worker thread done with its set: its slot cleared, so that when a kernel hangs on one of
// several workers, the page still names the value, the hung worker's being the only one left.
void RecordWorkerEnd();
// On the calling thread: the setting begun (its code: 1 + precision control * 4 + rounding
// control), and the values done of the kernel's run.
void RecordTrialSetting(std::uint32_t code);
void RecordTrialDone(std::uint64_t done);
// In the runner, for validation: its sweep passes, copied to the page now and then.
void RecordTrialPasses(std::int64_t passes);
