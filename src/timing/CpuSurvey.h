// SPDX-License-Identifier: MIT
// Finding the quiet core. On a virtual machine the slow state for x87 code is one virtual CPU's,
// for seconds to minutes, and which CPU is slow moves. Before timing, every CPU the thread may use
// is probed (the x87 probe and the core clock, a few hundred microseconds each) and the thread
// moves to the fastest; after a repetition taken in a slow state it surveys again and moves.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct TCpuReading {
  int Cpu = -1;
  double ProbeCycles = 0;  // the x87 probe there, cycles per pass; 0: could not run there
};

struct TCpuSurvey {
  int BeforeRepetition = 0;  // 0: before the first
  std::vector<TCpuReading> Readings;
  double FastestCycles() const;
  int FastestCpu() const;  // -1 when none could be probed
  double CyclesOn(int cpu) const;  // 0 when not probed
  bool Slow(int cpu) const;  // its probe slow against the survey's fastest (ProbeIsSlow)
};

// Moves the calling thread to `cpu` and runs the probe there; returns the cycles per pass, or 0
// when the thread cannot run there.
using TCpuProbe = std::function<double(int cpu)>;
double ProbeOnCpu(int cpu);  // the real one: the fastest of three probes on `cpu`

// The CPUs the calling thread may run on (its affinity mask), in order.
std::vector<int> AllowedCpus();
// Sets the calling thread's mask to `cpus`; false when the system refuses.
bool AllowCpus(const std::vector<int>& cpus);

struct TCpuPlacement {
  std::vector<int> Cpus;   // the CPUs the run may use; empty: the thread's mask when it starts
  std::optional<int> Fixed;  // --cpu N: the run stays there
  TCpuProbe Probe;         // empty: ProbeOnCpu
  std::function<bool(int cpu)> Pin;  // empty: PinToCpu
};

// The survey-and-move policy of one timing run, on the calling thread.
class TCpuMover {
 public:
  explicit TCpuMover(TCpuPlacement placement);
  // Surveys (unless a single CPU is allowed) and pins to the fastest, or to the fixed CPU; the CPU.
  // Raises EArgumentError when the thread cannot be pinned there.
  int Start();
  // After a repetition taken in a slow state: surveys again and moves to the fastest when the
  // survey finds this CPU slow (a fixed CPU stays). The CPU the next repetition runs on.
  int AfterSlowRepetition(int nextRepetition);
  int Cpu() const { return FCpu; }
  int StartedOn() const { return FStartedOn; }  // where the thread ran before Start
  int Moves() const { return FMoves; }
  const std::vector<TCpuSurvey>& Surveys() const { return FSurveys; }
  std::vector<std::string> Warnings() const { return FWarnings; }

 private:
  TCpuSurvey Survey(int beforeRepetition);
  void PinTo(int cpu);
  TCpuPlacement FPlacement;
  int FCpu = -1;
  int FStartedOn = -1;
  int FMoves = 0;
  std::vector<TCpuSurvey> FSurveys;
  std::vector<std::string> FWarnings;
};

// While one lives on a thread, that thread's timed sweeps (the Benchmark commands, score) run on
// the quiet core: it surveys and moves to the fastest CPU, each sweep's probe is told to it
// (AfterSweep), a slow one moves the thread again, and the thread's own mask comes back at its
// end. A scope inside another on the same thread does nothing.
class TQuietCpuScope {
 public:
  explicit TQuietCpuScope(TCpuPlacement placement = {});
  ~TQuietCpuScope();
  TQuietCpuScope(const TQuietCpuScope&) = delete;
  TQuietCpuScope& operator=(const TQuietCpuScope&) = delete;
  // A sweep's probe, cycles per pass, on this thread: slow against the fastest seen, the thread moves.
  static void AfterSweep(double probeCycles);
  static const TCpuMover* Active();  // this thread's, or null

 private:
  std::optional<TCpuMover> FMover;
  std::vector<int> FMask;
  std::vector<double> FProbes;
};

// "timed on CPU 4 (the fastest of 15; CPU 3 was 2.0× slow)"; for a fixed CPU "timed on CPU 3
// (--cpu)"; empty without a survey.
std::string SurveyText(const std::vector<TCpuSurvey>& surveys, int startCpu, bool fixed);
