// SPDX-License-Identifier: MIT
#include "timing/CpuSurvey.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "rtl/Exceptions.h"
#include "timing/MachineCheck.h"
#include "timing/SlowState.h"

double TCpuSurvey::FastestCycles() const {
  std::vector<double> probes;
  for (const TCpuReading& r : Readings) probes.push_back(r.ProbeCycles);
  return FastestProbe(probes);
}

// The exact comparison relies on FastestProbe returning one of the readings unchanged. On a tie
// the CPU surveyed first wins; -1 means no reading was above 0.
int TCpuSurvey::FastestCpu() const {
  const double fastest = FastestCycles();
  for (const TCpuReading& r : Readings)
    if (fastest > 0 && r.ProbeCycles == fastest) return r.Cpu;
  return -1;
}

// A CPU that was not surveyed reads 0, the same as one whose probe failed, so callers take 0 as no
// figure.
double TCpuSurvey::CyclesOn(int cpu) const {
  for (const TCpuReading& r : Readings)
    if (r.Cpu == cpu) return r.ProbeCycles;
  return 0;
}

bool TCpuSurvey::Slow(int cpu) const { return ProbeIsSlow(CyclesOn(cpu), FastestCycles()); }

// Leaves the thread pinned to the probed CPU, so whoever calls it must pin again afterwards.
// Returns 0 when the pin fails or no probe is positive; probes of 0, 80 and 76 give 76.
double ProbeOnCpu(int cpu) {
  if (!PinToCpu(cpu)) return 0;
  // The slow state lasts seconds: an interrupt or a competing thread only ever makes one probe slower.
  double best = 0;
  for (int i = 0; i < 3; ++i) {
    const double p = MeasureProbe().Cycles;
    if (p > 0 && (best == 0 || p < best)) best = p;
  }
  return best;
}

std::vector<int> AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

// Numbers outside the set are skipped. An empty list returns false without a system call.
bool AllowCpus(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus)
    if (cpu >= 0 && cpu < CPU_SETSIZE) CPU_SET(cpu, &set);
  return !cpus.empty() && sched_setaffinity(0, sizeof set, &set) == 0;
}

// The allowed CPUs are read here because the first pin narrows the thread's mask, after which the
// others would no longer be listed.
TCpuMover::TCpuMover(TCpuPlacement placement) : FPlacement(std::move(placement)) {
  if (FPlacement.Cpus.empty()) FPlacement.Cpus = AllowedCpus();
  if (!FPlacement.Probe) FPlacement.Probe = ProbeOnCpu;
  if (!FPlacement.Pin) FPlacement.Pin = PinToCpu;
}

// The default probe moves the thread from CPU to CPU and leaves it on the last, so Start and
// AfterSlowRepetition both end in PinTo.
TCpuSurvey TCpuMover::Survey(int beforeRepetition) {
  TCpuSurvey survey;
  survey.BeforeRepetition = beforeRepetition;
  for (int cpu : FPlacement.Cpus) survey.Readings.push_back({cpu, FPlacement.Probe(cpu)});
  FSurveys.push_back(survey);
  return survey;
}

// FCpu changes only once the pin has succeeded; a throw leaves the former value.
void TCpuMover::PinTo(int cpu) {
  if (!FPlacement.Pin(cpu))
    throw EArgumentError("cannot run on CPU " + std::to_string(cpu) + ": " + std::strerror(errno));
  FCpu = cpu;
}

// A single CPU with none fixed is pinned without a survey, as there is nothing to choose.
// Otherwise the CPUs are surveyed first and the pin follows; with CPUs 0 and 1 allowed and 5
// fixed, all three are probed.
int TCpuMover::Start() {
  FStartedOn = CurrentCpu();
  const std::vector<int>& cpus = FPlacement.Cpus;
  if (cpus.size() <= 1 && !FPlacement.Fixed) {
    PinTo(cpus.empty() ? CurrentCpu() : cpus.front());
    return FCpu;
  }
  // A fixed CPU outside the mask is surveyed too, so that the warning can name a faster one.
  if (FPlacement.Fixed && std::find(cpus.begin(), cpus.end(), *FPlacement.Fixed) == cpus.end())
    FPlacement.Cpus.push_back(*FPlacement.Fixed);
  const TCpuSurvey survey = FPlacement.Cpus.size() > 1 ? Survey(0) : TCpuSurvey{};
  if (FPlacement.Fixed) {
    PinTo(*FPlacement.Fixed);
    if (!survey.Readings.empty() && survey.Slow(FCpu)) {
      char text[256];
      std::snprintf(text, sizeof text,
                    "CPU %d is in a slow state for x87 code (its probe ran %.1f times CPU %d's, %.1f against %.1f "
                    "cycles per pass): the run stays on it as --cpu asks; without --cpu it would move",
                    FCpu, survey.CyclesOn(FCpu) / survey.FastestCycles(), survey.FastestCpu(), survey.CyclesOn(FCpu),
                    survey.FastestCycles());
      FWarnings.push_back(text);
    }
    return FCpu;
  }
  const int fastest = survey.FastestCpu();
  // When no probe gave a figure, the first allowed CPU is used.
  PinTo(fastest >= 0 ? fastest : cpus.front());
  return FCpu;
}

// Surveys again and leaves the current CPU if it is slow or gave no figure. Staying still needs
// the pin, since the survey has moved the thread away. A fixed CPU or a lone one is never left.
int TCpuMover::AfterSlowRepetition(int nextRepetition) {
  if (FPlacement.Fixed || FPlacement.Cpus.size() <= 1) return FCpu;
  const int was = FCpu;
  const TCpuSurvey survey = Survey(nextRepetition);
  const int fastest = survey.FastestCpu();
  // Only off a CPU the survey finds slow: a move for a few per cent of noise costs a cold start.
  PinTo(fastest >= 0 && (survey.Slow(was) || survey.CyclesOn(was) <= 0) ? fastest : was);
  if (FCpu != was) ++FMoves;
  return FCpu;
}

// Describes the first survey only, the one taken before timing began; later moves do not show
// here. Without a survey the text is empty.
std::string SurveyText(const std::vector<TCpuSurvey>& surveys, int startCpu, bool fixed) {
  if (surveys.empty()) return {};
  const TCpuSurvey& s = surveys.front();
  char text[160];
  if (fixed) {
    std::snprintf(text, sizeof text, "timed on CPU %d (--cpu; %.1f cycles per pass there, %.1f on CPU %d, the fastest of %zu)",
                  startCpu, s.CyclesOn(startCpu), s.FastestCycles(), s.FastestCpu(), s.Readings.size());
    return text;
  }
  // The slowest CPU surveyed, as the reason the survey was worth it.
  const TCpuReading* slowest = nullptr;
  // Readings of 0 are passed over, being failed probes and not fast CPUs. With a fastest of 40 and
  // a slowest of 120 cycles, the ratio printed is 3.0.
  for (const TCpuReading& r : s.Readings)
    if (r.ProbeCycles > 0 && (!slowest || r.ProbeCycles > slowest->ProbeCycles)) slowest = &r;
  std::snprintf(text, sizeof text, "timed on CPU %d (the fastest of %zu", startCpu, s.Readings.size());
  std::string out = text;
  if (slowest && s.Slow(slowest->Cpu)) {
    std::snprintf(text, sizeof text, "; CPU %d was %.1f\u00d7 slow", slowest->Cpu, slowest->ProbeCycles / s.FastestCycles());
    out += text;
  }
  return out + ")";
}

namespace {
// Per thread, as CPU affinity is; the static AfterSweep and Active find their scope through it.
thread_local TQuietCpuScope* ActiveScope = nullptr;
}

// A scope opened inside another on the same thread stays inert, so the outer one keeps its CPU and
// its mask. The mask is saved before Start pins, and the scope registers itself only after Start
// succeeds.
TQuietCpuScope::TQuietCpuScope(TCpuPlacement placement) {
  if (ActiveScope) return;
  FMask = AllowedCpus();
  FMover.emplace(std::move(placement));
  try {
    FMover->Start();
  } catch (const Exception&) {
    FMover.reset();  // cannot pin: time where the thread is, as before
    return;
  }
  // The survey's fastest figure seeds the probes, so even the first sweep can be found slow.
  for (const TCpuSurvey& survey : FMover->Surveys()) FProbes.push_back(survey.FastestCycles());
  ActiveScope = this;
}

// Only the registered scope restores the mask; an inner one must not undo the outer one's pin.
TQuietCpuScope::~TQuietCpuScope() {
  if (ActiveScope != this) return;
  ActiveScope = nullptr;
  AllowCpus(FMask);
}

// The sweep's own probe joins the list before it is judged. A failed move is swallowed so that the
// timing can go on.
void TQuietCpuScope::AfterSweep(double probeCycles) {
  TQuietCpuScope* scope = ActiveScope;
  if (!scope) return;
  scope->FProbes.push_back(probeCycles);
  if (!ProbeIsSlow(probeCycles, FastestProbe(scope->FProbes))) return;
  try {
    scope->FMover->AfterSlowRepetition(static_cast<int>(scope->FProbes.size()));
  } catch (const Exception&) {
  }
  for (const TCpuSurvey& survey : scope->FMover->Surveys()) scope->FProbes.push_back(survey.FastestCycles());
}

// The mover exists whenever a scope is registered. The pointer must not outlive that scope.
const TCpuMover* TQuietCpuScope::Active() { return ActiveScope ? &*ActiveScope->FMover : nullptr; }
