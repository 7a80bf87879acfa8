// SPDX-License-Identifier: MIT
#include "command/RunnerRecords.h"

#include <sched.h>

#include <cmath>
#include <iterator>

namespace runner {

using nlohmann::json;

namespace {

// Turns the commands' arguments and results into JSON and back, a writer paired with a reader, so
// the keys and the order of values in a pair must change together. Writers take values as they
// stand. Readers check kind, range, order and the agreement of fields with each other, and end
// with an exception at the first mismatch. Absent values travel as null, except in the bench
// arguments, where an empty label and CPU -1 mean none. A verify result is also held against the
// options that asked for it, and a bench result gets its summaries recomputed on arrival. No state
// is kept between calls.
template <typename T>
json Optional(const std::optional<T>& value) {
  // The two arms need the same type, so null is spelled json(nullptr). A present zero stays 0 and
  // is not confused with an absent value.
  return value ? json(*value) : json(nullptr);
}

// Gives the position in step::All, which also holds the sweeps' word check that RecordedSteps
// leaves out; -1 tells VerdictFromJson that the name is unknown.
int StepIndex(std::string_view name) {
  for (std::size_t i = 0; i < step::All.size(); ++i)
    if (step::All[i] == name) return static_cast<int>(i);
  return -1;
}

// The records the validation keeps, in its order: each sweep, then the control-word check (the
// word kept by the sweeps is judged after each sweep and has no record of its own).
constexpr std::string_view RecordedSteps[] = {step::Geometric, step::Linear, step::ControlWord};

}  // namespace

// --- validate ---

json VerdictJson(const TVerdict& v) {
  // Made explicitly an array, so that a verdict without steps is written as [] and not as null,
  // which the reader's Array call expects.
  json steps = json::array();
  for (const TStepRecord& s : v.Steps) steps.push_back({{"name", s.Name}, {"passed", s.Passed}, {"seconds", s.Seconds}});
  // Stays null unless the control-word check left a finding; VerdictFromJson tells the two cases
  // apart by that null.
  json combination = nullptr;
  if (v.Combination)
    combination = {{"precision_item", v.Combination->PrecisionItem},
                   {"rounding_item", v.Combination->RoundingItem},
                   {"before", v.Combination->Before},
                   {"after", v.Combination->After}};
  // The keys are written even when their value is absent, because the reader looks each of them up
  // before it tests for null.
  return {{"passed", v.Passed},
          {"failed_step", v.FailedStep},
          {"steps", steps},
          {"failing_value", v.FailingValue ? ExtendedJson(*v.FailingValue) : json(nullptr)},
          {"word_expected", Optional(v.WordExpected)},
          {"word_seen", Optional(v.WordSeen)},
          {"combination", combination}};
}

namespace {
std::optional<std::uint16_t> OptionalWord(const json& j, const char* name) {
  // Null means no word was recorded, which differs from a recorded word of 0.
  if (Field(j, name).is_null()) return std::nullopt;
  // The bounds are those of 16 bits, so the cast keeps the value: 0x10000 would otherwise turn
  // into 0.
  return static_cast<std::uint16_t>(InRange(j, name, 0, 0xFFFF));
}
}  // namespace

// Reads in two stages: first each field by itself, with the steps matched against RecordedSteps,
// then the fields against each other, so that a verdict cannot say passed and carry a failure, or
// fail without the findings that its failed step calls for.
TVerdict VerdictFromJson(const json& j) {
  TVerdict v;
  v.Passed = Bool(j, "passed");
  const std::string failed = String(j, "failed_step");
  const json& steps = Array(j, "steps");
  // At least one step is needed further down, where v.Steps.back() is taken.
  if (steps.empty()) Malformed("the verdict has no steps");
  // Bounds i for the lookups in RecordedSteps: with three recorded steps, a fourth would read past
  // the table.
  if (steps.size() > std::size(RecordedSteps)) Malformed("the verdict has more steps than the validation");
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string name = String(steps[i], "name");
    // Position i must hold the step recorded at i, so the list is a prefix of RecordedSteps. Gaps,
    // repeats and swaps all fail here: a list that starts with the linear sweep is refused as step
    // 1.
    if (name != RecordedSteps[i]) Malformed("step " + std::to_string(i + 1) + " is \"" + name + "\", not \"" +
                                            std::string(RecordedSteps[i]) + "\"");
    const bool passed = Bool(steps[i], "passed");
    const double seconds = Number(steps[i], "seconds");
    if (seconds < 0) Malformed("a step took a negative time");
    // The validation stops at its first failure, so a failed step must be the last. With two steps
    // and the first one failed, i + 1 is 1, not 2, and the verdict is refused.
    if (!passed && i + 1 != steps.size()) Malformed("a step after a failed one ran");
    // The name kept is the table's constant, equal to the one just read; the local string ends
    // with this turn of the loop.
    v.Steps.push_back({RecordedSteps[i], passed, seconds});
  }
  if (!Field(j, "failing_value").is_null()) v.FailingValue = ExtendedFromJson(Field(j, "failing_value"));
  v.WordExpected = OptionalWord(j, "word_expected");
  v.WordSeen = OptionalWord(j, "word_seen");
  const json& combination = Field(j, "combination");
  if (!combination.is_null()) {
    TControlWordFinding f;
    // The items are bounded to 0 through 1000 before the casts to int.
    f.PrecisionItem = static_cast<int>(InRange(combination, "precision_item", 0, 1000));
    f.RoundingItem = static_cast<int>(InRange(combination, "rounding_item", 0, 1000));
    f.Before = static_cast<std::uint16_t>(InRange(combination, "before", 0, 0xFFFF));
    f.After = static_cast<std::uint16_t>(InRange(combination, "after", 0, 0xFFFF));
    v.Combination = f;
  }

  // The checks from here on need all fields read, since they weigh the steps, the findings and the
  // failed step's name together.
  const TStepRecord& last = v.Steps.back();
  // The words count as findings as a pair; one without the other is not enough for a failure that
  // rests on them.
  const bool words = v.WordExpected && v.WordSeen;
  if (v.Passed) {
    if (!failed.empty()) Malformed("a passed verdict names a failed step");
    // The loop above accepts a shorter prefix, which suits a run that stopped at a failure; a pass
    // needs every recorded step.
    if (v.Steps.size() != std::size(RecordedSteps)) Malformed("a passed verdict lacks steps");
    for (const TStepRecord& s : v.Steps)
      if (!s.Passed) Malformed("a passed verdict has a failed step");
    // Findings describe a failure, so even a single one contradicts a pass.
    if (v.FailingValue || v.WordExpected || v.WordSeen || v.Combination) Malformed("a passed verdict has findings");
    return v;
  }
  // Searches step::All and not RecordedSteps, as a word changed by a sweep is a valid failure
  // without a record of its own.
  const int index = StepIndex(failed);
  if (index < 0) Malformed("the failed step \"" + failed + "\" is no step of the validation");
  // Takes the constant from step::All in place of the text received.
  v.FailedStep = step::All[static_cast<std::size_t>(index)];
  // This failure shows in no step's passed flag, so it is checked by its evidence: the last record
  // must be a sweep, as the control-word check would not have run any more, and both words must be
  // there.
  if (v.FailedStep == step::SweepWord) {
    if (last.Name == step::ControlWord || !words) Malformed("a changed word after a sweep lacks its findings");
  } else {
    // Any other failure has a record, which must be the last one and marked failed. A verdict
    // naming the linear sweep while the list ends with the geometric one is refused.
    if (last.Name != v.FailedStep || last.Passed) Malformed("the failed step is not the last step run");
    if (v.FailedStep == step::ControlWord && (!words || !v.Combination))
      Malformed("a failed control-word check lacks its findings");
    // What is left here is a sweep, which fails on a particular value; the control-word check is
    // exempt, having shown its words and combination just above.
    if (v.FailedStep != step::ControlWord && !v.FailingValue) Malformed("a failed sweep lacks its failing value");
  }
  return v;
}

// --- score ---

json ScoreJson(const TBenchmarkResult& r, double cpuShare) {
  return {{"score", r.Score}, {"check_value", r.CheckValue}, {"cpu_share", cpuShare}};
}
// cpuShare is assigned before its range is checked, so a caller must not use it after an
// exception. Both ends are allowed: 0 and 1 pass, 1.01 does not.
TBenchmarkResult ScoreFromJson(const json& j, double& cpuShare) {
  cpuShare = Number(j, "cpu_share");
  if (cpuShare < 0 || cpuShare > 1) Malformed("\"cpu_share\" is not a share from 0 to 1");
  return {Number(j, "score"), Integer(j, "check_value")};
}

// --- floor ---

json FloorArguments(long double x) { return {{"x", ExtendedJson(x)}}; }
// The value passes through the Extended functions because a number in this json library holds a
// double, whose 53-bit significand cannot carry the 64 bits of an x87 long double.
long double FloorArgument(const json& arguments) { return ExtendedFromJson(Field(arguments, "x")); }
json TraceArguments(long double x, std::uint16_t controlWord, std::uint64_t maxSteps) {
  return {{"x", ExtendedJson(x)}, {"control_word", controlWord}, {"max_steps", maxSteps}};
}
// The counterpart of TraceArguments. The outputs are written one after another, so x is already
// set when the word or the step limit is refused.
void TraceFromArguments(const json& arguments, long double& x, std::uint16_t& controlWord, std::uint64_t& maxSteps) {
  x = ExtendedFromJson(Field(arguments, "x"));
  const std::int64_t word = Integer(arguments, "control_word"), steps = Integer(arguments, "max_steps");
  // Both are read as signed 64-bit numbers and checked before they are narrowed: a word of 65536
  // would become 0, and a limit of -1 a huge unsigned count. The upper limit on steps is left to
  // RunTraceCommand's own check.
  if (word < 0 || word > 0xFFFF || steps < 1) throw EMalformedAnswer("a trace's arguments are out of range");
  controlWord = static_cast<std::uint16_t>(word);
  maxSteps = static_cast<std::uint64_t>(steps);
}
json FloorJson(std::int64_t result) { return {{"result", result}}; }
std::int64_t FloorFromJson(const json& j) { return Integer(j, "result"); }

// --- bench ---

json BenchArguments(const TBenchKernel& k, const std::optional<TBenchKernel>& baseline, const TBenchSettings& s,
                    double ticksPerNs) {
  // An array of Extended values in the settings' order; an empty list of values is written as [].
  json values = json::array();
  for (long double v : s.Values) values.push_back(ExtendedJson(v));
  // The kernels travel as labels alone, since a function's address means nothing in another
  // process. An empty baseline label stands for no baseline, and fixed_cpu -1 for no fixed CPU.
  return {{"label", k.Label},
          {"baseline", baseline ? baseline->Label : std::string()},
          {"repetitions", s.Repetitions},
          {"seed", s.Seed},
          {"values", values},
          {"calls", s.Calls},
          {"samples", s.Samples},
          {"placement_threshold", s.PlacementThreshold},
          {"slow_ratio", s.SlowRatio},
          {"auto_repetitions", s.AutoRepetitions},
          {"max_seconds", s.MaxSeconds},
          // The CPUs the child may survey and move between (it starts on the program's one).
          {"cpus", s.Placement ? s.Placement->Cpus : std::vector<int>{}},
          {"fixed_cpu", s.Placement && s.Placement->Fixed ? *s.Placement->Fixed : -1},
          {"ticks_per_ns", ticksPerNs}};
}

// Fills s in place, and the keys it treats as optional behave differently when absent:
// auto_repetitions becomes false, while max_seconds and the placement leave what s already held.
// The other keys are required.
void BenchFromArguments(const json& a, std::string& label, std::string& baseline, TBenchSettings& s,
                        double& ticksPerNs) {
  label = String(a, "label");
  baseline = String(a, "baseline");
  // At least one repetition and at most a million, the same limits that BenchFromJson puts on the
  // count in a result.
  s.Repetitions = static_cast<int>(InRange(a, "repetitions", 1, 1000000));
  s.Seed = Unsigned(a, "seed");
  // s may arrive with values of its own; without the clear, the received ones would be appended to
  // them.
  s.Values.clear();
  for (const json& v : Array(a, "values")) s.Values.push_back(ExtendedFromJson(v));
  s.Calls = Unsigned(a, "calls");
  s.Samples = static_cast<int>(InRange(a, "samples", 1, 1000000));
  s.PlacementThreshold = Number(a, "placement_threshold");
  s.SlowRatio = Number(a, "slow_ratio");
  s.AutoRepetitions = a.contains("auto_repetitions") && Bool(a, "auto_repetitions");
  if (a.contains("max_seconds")) s.MaxSeconds = Number(a, "max_seconds");
  if (a.contains("cpus")) {
    // Built aside and handed to s once the whole list and the fixed CPU have been read, so a
    // refused list leaves s.Placement as it was.
    TCpuPlacement placement;
    for (const json& cpu : Array(a, "cpus")) {
      // CPU_SETSIZE is the number of CPUs a cpu_set_t has room for, so valid numbers run from 0 to
      // CPU_SETSIZE - 1. The kind is tested first, as get<int>() would throw the library's own
      // exception on a string.
      if (!cpu.is_number_integer() || cpu.get<int>() < 0 || cpu.get<int>() >= CPU_SETSIZE) Malformed("\"cpus\" holds a non-CPU");
      placement.Cpus.push_back(cpu.get<int>());
    }
    const auto fixed = InRange(a, "fixed_cpu", -1, CPU_SETSIZE - 1);
    // -1 is the writer's mark for no fixed CPU, so Fixed stays unset; 0 is a real CPU and is kept.
    if (fixed >= 0) placement.Fixed = static_cast<int>(fixed);
    // An empty list with fixed_cpu -1 is what BenchArguments writes when there is no placement, so
    // it must not create an empty one here.
    if (!placement.Cpus.empty() || placement.Fixed) s.Placement = placement;
  }
  s.Baseline = baseline;
  ticksPerNs = Number(a, "ticks_per_ns");
}

namespace {

// A verdict is written as its enumerator's number and read back as an index into this table, so
// the order here must follow the enumerators' values.
constexpr TDifferenceVerdict DifferenceVerdicts[] = {TDifferenceVerdict::Faster, TDifferenceVerdict::Slower,
                                                     TDifferenceVerdict::NoDifference};

// Writes the series one figure per repetition, along with the comparison and the placement
// findings. FigureFromJson builds the summaries again from the series.
json FigureJson(const TBenchFigure& f) {
  json vs = nullptr;
  if (f.VsBaseline) {
    const TPairedDifference& d = *f.VsBaseline;
    vs = {{"pairs", d.Pairs},           {"cycles", d.Cycles},        {"low_cycles", d.LowCycles},
          {"high_cycles", d.HighCycles}, {"percent", d.Percent},      {"low_percent", d.LowPercent},
          {"high_percent", d.HighPercent}, {"has_interval", d.HasInterval}, {"verdict", static_cast<int>(d.Verdict)}};
  }
  // Copied into a vector<bool> so that the flags come out as true and false, which the reader
  // insists on; numbers would be refused there.
  std::vector<bool> slow(f.Slow.begin(), f.Slow.end());
  return {{"ticks", f.Ticks},
          {"net_ticks", f.NetTicks},
          {"cycles", f.Cycles},
          {"net_cycles", f.NetCycles},
          {"slow", slow},
          {"probes", f.Probes},
          {"cpus", f.Cpus},
          {"vs_baseline", vs},
          {"copy_median_ticks", f.CopyMedianTicks},
          {"best_copy", f.BestCopy},
          {"placement_spread", f.PlacementSpread},
          {"placement_dependent", f.PlacementDependent}};
}

// Demands exactly size entries, as the series of a figure are read side by side by repetition. The
// library writes NaN and infinity as null, so a figure that was not finite when sent fails the
// number test here.
std::vector<double> Series(const json& j, const char* name, std::size_t size) {
  const json& a = Array(j, name);
  if (a.size() != size)
    Malformed(std::string("\"") + name + "\" has " + std::to_string(a.size()) + " figures, not " + std::to_string(size));
  std::vector<double> series;
  for (const json& x : a) {
    if (!x.is_number() || !std::isfinite(x.get<double>())) Malformed(std::string("\"") + name + "\" holds a non-number");
    series.push_back(x.get<double>());
  }
  return series;
}

// The four timing series and the slow flags must each have one entry per repetition. Probes may be
// missing and cpus missing or empty. SummarizeFigure runs last, since it needs the series and the
// flags in place.
TBenchFigure FigureFromJson(const json& j, std::size_t repetitions) {
  TBenchFigure f;
  f.Ticks = Series(j, "ticks", repetitions);
  f.NetTicks = Series(j, "net_ticks", repetitions);
  f.Cycles = Series(j, "cycles", repetitions);
  f.NetCycles = Series(j, "net_cycles", repetitions);
  const json& slow = Array(j, "slow");
  if (slow.size() != repetitions) Malformed("\"slow\" does not have one flag per repetition");
  for (const json& x : slow) {
    if (!x.is_boolean()) Malformed("\"slow\" holds a non-flag");
    f.Slow.push_back(x.get<bool>());
  }
  if (j.contains("probes")) f.Probes = Series(j, "probes", repetitions);  // the child's own x87 probes
  // An empty list is how a run without CPU records arrives. A list that is not empty must cover
  // every repetition: 20 repetitions with 19 CPUs are refused.
  if (j.contains("cpus") && !Array(j, "cpus").empty())
    for (double cpu : Series(j, "cpus", repetitions)) f.Cpus.push_back(static_cast<int>(cpu));
  const json& vs = Field(j, "vs_baseline");
  if (!vs.is_null()) {
    TPairedDifference d;
    // A pair takes one repetition from each side, so there can be no more pairs than repetitions.
    d.Pairs = static_cast<int>(InRange(vs, "pairs", 0, static_cast<std::int64_t>(repetitions)));
    d.Cycles = Number(vs, "cycles");
    d.LowCycles = Number(vs, "low_cycles");
    d.HighCycles = Number(vs, "high_cycles");
    d.Percent = Number(vs, "percent");
    d.LowPercent = Number(vs, "low_percent");
    d.HighPercent = Number(vs, "high_percent");
    d.HasInterval = Bool(vs, "has_interval");
    // The range 0 to 2 keeps the index within the three entries of the table.
    d.Verdict = DifferenceVerdicts[InRange(vs, "verdict", 0, 2)];
    f.VsBaseline = d;
  }
  // Checked for exactly TimingLoopCopies entries, because the copy into f.CopyMedianTicks does no
  // bounds check of its own.
  const std::vector<double> copies = Series(j, "copy_median_ticks", TimingLoopCopies);
  std::copy(copies.begin(), copies.end(), f.CopyMedianTicks.begin());
  // An index into the copies, hence one less than their number at most.
  f.BestCopy = static_cast<int>(InRange(j, "best_copy", 0, TimingLoopCopies - 1));
  f.PlacementSpread = Number(j, "placement_spread");
  f.PlacementDependent = Bool(j, "placement_dependent");
  SummarizeFigure(f);  // over the repetitions the runner did not take in a slow state
  return f;
}

}  // namespace

json BenchJson(const TBenchResult& r) {
  return {{"throughput", FigureJson(r.Throughput)}, {"latency", FigureJson(r.Latency)}};
}

// Takes the repetition count from the throughput's ticks and holds every series of both figures to
// it: 40 ticks there mean that latency needs 40 as well. When latency is refused, result already
// has the new throughput, so it is not to be used after an exception.
void BenchFromJson(const json& j, const TBenchSettings& settings, TBenchResult& result) {
  // With repetitions until decided, the child took as many as it needed: its own count.
  (void)settings;
  const auto repetitions = Array(Field(j, "throughput"), "ticks").size();
  // Checked before FigureFromJson, which would accept empty series as agreeing with a count of 0.
  if (repetitions < 1 || repetitions > 1000000) Malformed("no repetitions");
  result.Throughput = FigureFromJson(Field(j, "throughput"), repetitions);
  result.Latency = FigureFromJson(Field(j, "latency"), repetitions);
}

// --- verify ---

namespace {

// A pair by position, precision first and rounding second; SettingFromJson relies on that order.
json SettingJson(verify::TSetting s) { return json::array({s.PrecisionControl, s.RoundingControl}); }
verify::TSetting SettingFromJson(const json& j) {
  // Each part is a two-bit field of the x87 control word, so 0 to 3 is its whole range. The array
  // and its size are tested before the elements are touched, and the unsigned test turns away
  // negative numbers and fractions.
  if (!j.is_array() || j.size() != 2 || !j[0].is_number_unsigned() || !j[1].is_number_unsigned() ||
      j[0].get<std::uint64_t>() > 3 || j[1].get<std::uint64_t>() > 3)
    Malformed("a setting is not a precision and a rounding");
  return {static_cast<std::uint8_t>(j[0].get<std::uint64_t>()), static_cast<std::uint8_t>(j[1].get<std::uint64_t>())};
}

// Indexed by the number that FailureToJson writes for the kind, so the order must follow the
// enumerators' values; the reader takes its upper bound from the table's size.
constexpr verify::TFailureKind FailureKinds[] = {verify::TFailureKind::WrongResult, verify::TFailureKind::NoFault,
                                                 verify::TFailureKind::UnexpectedFault,
                                                 verify::TFailureKind::SideEffect};

}  // namespace

json VerifyArguments(const verify::TVerifyOptions& o) {
  json settings = json::array();
  for (const verify::TSetting& s : o.Settings) settings.push_back(SettingJson(s));
  return {{"settings", settings},
          {"samples", o.Samples},
          {"seed", o.Seed},
          {"range", o.Range ? json::array({o.Range->first, o.Range->second}) : json(nullptr)},
          {"single_sweep", o.SingleSweep},
          {"threads", o.Threads},
          {"keep_failures", o.KeepFailures},
          {"sample_shift", o.SampleShift},
          {"shard", json::array({o.Shard.Index, o.Shard.Count})}};
}

// The counterpart of VerifyArguments: every key is required, and an unset range must be there as
// null.
verify::TVerifyOptions VerifyOptionsFromArguments(const json& a) {
  verify::TVerifyOptions o;
  // Drops whatever settings a new TVerifyOptions starts with, so that only those received are run.
  o.Settings.clear();
  for (const json& s : Array(a, "settings")) o.Settings.push_back(SettingFromJson(s));
  o.Samples = Unsigned(a, "samples");
  o.Seed = Unsigned(a, "seed");
  const json& range = Field(a, "range");
  if (!range.is_null()) {
    if (!range.is_array() || range.size() != 2 || !range[0].is_number() || !range[1].is_number())
      Malformed("the range is not two numbers");
    o.Range = std::pair{range[0].get<double>(), range[1].get<double>()};
  }
  o.SingleSweep = Bool(a, "single_sweep");
  // Zero passes for the thread count and the failures to keep; the upper bound of 1 << 20, or
  // 1048576, keeps both well within unsigned.
  o.Threads = static_cast<unsigned>(InRange(a, "threads", 0, 1 << 20));
  o.KeepFailures = static_cast<unsigned>(InRange(a, "keep_failures", 0, 1 << 20));
  // 63 is the largest shift that C++ defines for a 64-bit value.
  o.SampleShift = static_cast<unsigned>(InRange(a, "sample_shift", 0, 63));
  const json& shard = Field(a, "shard");
  // Shards count from 1: 1/4 and 4/4 pass, 0/4 and 5/4 do not. K >= 1 together with K <= N also
  // rules out N = 0. The comparisons come after the kind tests, since || stops at the first one
  // that holds.
  if (!shard.is_array() || shard.size() != 2 || !shard[0].is_number_unsigned() || !shard[1].is_number_unsigned() ||
      shard[0].get<std::uint64_t>() < 1 || shard[0].get<std::uint64_t>() > shard[1].get<std::uint64_t>() ||
      shard[1].get<std::uint64_t>() > (1u << 20))
    Malformed("the shard is not K/N with 1 <= K <= N");
  o.Shard = {static_cast<unsigned>(shard[0].get<std::uint64_t>()), static_cast<unsigned>(shard[1].get<std::uint64_t>())};
  return o;
}

namespace {

// Writes the bits as [Hi, Lo], two whole numbers, so the encoding arrives exactly, NaNs and signed
// zeros included; got is null when the call gave no result.
json FailureToJson(const verify::TFailure& f) {
  return {{"set", f.Set},
          {"index", f.Index},
          {"bits", json::array({f.Value.Hi, f.Value.Lo})},
          {"setting", SettingJson(f.Setting)},
          {"kind", static_cast<int>(f.Kind)},
          {"in_domain", f.Expected.InDomain},
          {"expected", f.Expected.Floor},
          {"got", Optional(f.Got)},
          {"detail", f.Detail}};
}

// setting is the one whose list this failure was found in; the failure carries its own copy, and
// the two must agree.
verify::TFailure FailureFromJson(const json& f, verify::TSetting setting) {
  verify::TFailure x;
  x.Set = String(f, "set");
  x.Index = Unsigned(f, "index");
  const json& bits = Field(f, "bits");
  // Hi holds the 16 bits of sign and exponent, so more than 0xFFFF is no encoding; Lo may be any
  // 64-bit number.
  if (!bits.is_array() || bits.size() != 2 || !bits[0].is_number_unsigned() || !bits[1].is_number_unsigned() ||
      bits[0].get<std::uint64_t>() > 0xFFFF)
    Malformed("a failing value is not an encoding");
  // The order turns round here: the JSON has Hi first, while TBits is filled with Lo first.
  x.Value = {bits[1].get<std::uint64_t>(), static_cast<std::uint16_t>(bits[0].get<std::uint64_t>())};
  x.Setting = SettingFromJson(Field(f, "setting"));
  if (!(x.Setting == setting)) Malformed("a failure is filed under another setting");
  x.Kind = FailureKinds[InRange(f, "kind", 0, static_cast<std::int64_t>(std::size(FailureKinds)) - 1)];
  x.Expected = {Bool(f, "in_domain"), Integer(f, "expected")};
  if (!Field(f, "got").is_null()) x.Got = Integer(f, "got");
  x.Detail = String(f, "detail");
  return x;
}

}  // namespace

// Settings and sets go out in the order they are held, and the reader compares them by position
// with the ones it asked for.
json VerifyJson(const verify::TKernelResult& r) {
  json settings = json::array();
  for (const verify::TSettingResult& s : r.Settings) {
    json sets = json::array();
    for (const verify::TSetResult& set : s.Sets)
      sets.push_back({{"set", set.Set}, {"checked", set.Checked}, {"failed", set.Failed}});
    json failures = json::array();
    for (const verify::TFailure& f : s.FirstFailures)
      failures.push_back(FailureToJson(f));
    settings.push_back({{"setting", SettingJson(s.Setting)},
                        {"sets", sets},
                        {"first_failures", failures},
                        {"simplest", s.Simplest ? FailureToJson(*s.Simplest) : json(nullptr)}});
  }
  return {{"label", r.Label}, {"precision", static_cast<int>(r.Precision)}, {"complete", r.Complete},
          {"settings", settings}};
}

// Holds the result against the request: label and precision must match, and settings and sets must
// be the first ones asked, in order. An incomplete result may stop early; a complete one must have
// every setting, every set and every count whole.
verify::TKernelResult VerifyFromJson(const json& j, const std::string& label, TPrecision precision,
                                     const verify::TVerifyOptions& options) {
  verify::TKernelResult r;
  r.Label = String(j, "label");
  if (r.Label != label) Malformed("the result is for \"" + r.Label + "\", not \"" + label + "\"");
  if (InRange(j, "precision", 0, 2) != static_cast<int>(precision)) Malformed("the result is for another precision");
  r.Precision = precision;
  r.Complete = Bool(j, "complete");
  const json& settings = Array(j, "settings");
  // Also keeps options.Settings[i] within bounds in the loop below.
  if (settings.size() > options.Settings.size()) Malformed("the result has more settings than were asked");
  if (r.Complete && settings.size() != options.Settings.size()) Malformed("a complete result lacks settings");
  // The plan is worked out here from the options, so the names and counts that the result is
  // judged by do not come from the result itself.
  const std::vector<verify::TPlannedSet> planned = verify::PlannedSets(precision, options);
  for (std::size_t i = 0; i < settings.size(); ++i) {
    verify::TSettingResult s;
    s.Setting = SettingFromJson(Field(settings[i], "setting"));
    if (!(s.Setting == options.Settings[i])) Malformed("setting " + std::to_string(i + 1) + " is not the one asked");
    // The sets as planned, in order, none checking more than this run asked of it; a complete
    // result has each of them whole.
    const json& sets = Array(settings[i], "sets");
    // Keeps planned[k] within bounds, as k runs over the received sets.
    if (sets.size() > planned.size()) Malformed("setting " + std::to_string(i + 1) + " has more sets than were asked");
    for (std::size_t k = 0; k < sets.size(); ++k) {
      verify::TSetResult x{String(sets[k], "set"), Unsigned(sets[k], "checked"), Unsigned(sets[k], "failed")};
      if (x.Set != planned[k].Name) Malformed("set " + std::to_string(k + 1) + " is \"" + x.Set + "\", not \"" +
                                              planned[k].Name + "\"");
      if (x.Checked > planned[k].Count)
        Malformed("the set \"" + x.Set + "\" checked " + std::to_string(x.Checked) + " values where " +
                  std::to_string(planned[k].Count) + " were asked");
      // Each failed value is also a checked one. Together with the limit on checked, this holds
      // failed to the planned count too.
      if (x.Failed > x.Checked) Malformed("a set failed more values than it checked");
      if (r.Complete && x.Checked != planned[k].Count)
        Malformed("a complete result checked " + std::to_string(x.Checked) + " values of the set \"" + x.Set +
                  "\" where " + std::to_string(planned[k].Count) + " were asked");
      s.Sets.push_back(std::move(x));
    }
    if (r.Complete && s.Sets.size() != planned.size()) Malformed("a complete result lacks sets");
    for (const json& f : Array(settings[i], "first_failures")) s.FirstFailures.push_back(FailureFromJson(f, s.Setting));
    // The simplest failure is derived from a listed one, so it may be null but cannot stand beside
    // an empty list.
    if (const json& simplest = Field(settings[i], "simplest"); !simplest.is_null()) {
      if (s.FirstFailures.empty()) Malformed("a setting shrinks a failure it does not list");
      s.Simplest = FailureFromJson(simplest, s.Setting);
    }
    // Summed over the setting's sets, because the failures are listed per setting and not per set.
    std::uint64_t failed = 0;
    for (const verify::TSetResult& set : s.Sets) failed += set.Failed;
    // The list may be shorter than the count but not longer: 3 listed failures against sets that
    // count 2 are refused.
    if (s.FirstFailures.size() > failed) Malformed("a setting lists more failures than it counts");
    // Failures that were counted must show at least one example, unless KeepFailures is 0 and none
    // was to be kept.
    if (failed > 0 && s.FirstFailures.empty() && options.KeepFailures > 0) Malformed("a setting's failures are not listed");
    r.Settings.push_back(std::move(s));
  }
  return r;
}

}  // namespace runner
