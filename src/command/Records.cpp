// SPDX-License-Identifier: MIT
#include "command/Records.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "command/Machine.h"
#include "rtl/ControlWord.h"
#include "rtl/Conversions.h"
#include "kernels/PrecisionTraits.h"
#include "rtl/Settings.h"


// Turns the records of the commands into JSON objects whose keys all come from the field constants
// or, for a trace's registers, from the register names. Small builders for a setting, a failure or
// a set are nested by the larger ones for a kernel, a request or a trace, and DocumentJson wraps
// the finished kernel records with the machine, the settings and a verb's own fields. The builders
// keep no state, but SettingsJson reads the control word in force at the call. The table here is
// kept by hand beside them, so a field added to a builder needs its row here too.
const std::vector<TFieldOfRecord> AllFields = {
    {"document", field::Program}, {"document", field::Version}, {"document", field::Machine}, {"document", field::Settings},
    {"document", field::Command}, {"document", field::ExitStatus}, {"document", field::Kernels}, {"document", field::Warnings},
    {"document", field::ScoreRepetitions}, {"document", field::Verify}, {"document", field::Check},
    {"machine", field::CpuModel}, {"machine", field::LogicalCores}, {"machine", field::KernelRelease}, {"machine", field::Compiler},
    {"settings", field::Precision}, {"settings", field::Rounding}, {"settings", field::ControlWord}, {"settings", field::PauseMs},
    {"kernel", field::Label}, {"kernel", field::Precision}, {"kernel", field::Verdict}, {"kernel", field::FailedStep}, {"kernel", field::Steps},
    {"kernel", field::Score}, {"kernel", field::CheckValue}, {"kernel", field::Reference}, {"kernel", field::FailingValue},
    {"kernel", field::FailingValueExact}, {"kernel", field::WordExpected}, {"kernel", field::WordSeen}, {"kernel", field::Setting},
    {"kernel", field::Crash}, {"kernel", field::ValueTried}, {"kernel", field::Set}, {"kernel", field::Index}, {"kernel", field::Loaded}, {"kernel", field::Text},
    {"kernel", field::Result}, {"kernel", field::Verify}, {"kernel", field::ProbeCycles}, {"kernel", field::CpuShare},
    {"kernel", field::Timing}, {"kernel", field::TimingFailure},
    {"check timing", field::LatencyCycles}, {"check timing", field::ThroughputCycles},
    {"check timing", field::NetLatencyCycles}, {"check timing", field::NetThroughputCycles}, {"check timing", field::Slow},
    {"check request", field::Seed}, {"check request", field::Samples}, {"check request", field::Repetitions},
    {"check request", field::Threads}, {"check request", field::Cpu},
    {"step", field::Name}, {"step", field::Passed}, {"step", field::Seconds},
    {"setting", field::Precision}, {"setting", field::Rounding},
    {"score summary", field::Label}, {"score summary", field::Precision}, {"score summary", field::Scores}, {"score summary", field::Median},
    {"score summary", field::Min}, {"score summary", field::Max}, {"score summary", field::Mad},
    {"score summary", field::Slow}, {"score summary", field::SlowRuns},
    {"verify request", field::Seed}, {"verify request", field::Samples}, {"verify request", field::Range}, {"verify request", field::Threads},
    {"verify request", field::Settings}, {"verify request", field::Shard}, {"verify request", field::KeepFailures},
    {"verify shard", field::Index}, {"verify shard", field::Count},
    {"verify result", field::Complete}, {"verify result", field::Checked}, {"verify result", field::Failed}, {"verify result", field::Settings},
    {"verify setting", field::Setting}, {"verify setting", field::Checked}, {"verify setting", field::Failed}, {"verify setting", field::Sets},
    {"verify setting", field::FirstFailures}, {"verify setting", field::Simplest},
    {"verify set", field::Set}, {"verify set", field::Checked}, {"verify set", field::Failed},
    {"verify failure", field::Set}, {"verify failure", field::Index}, {"verify failure", field::Bits}, {"verify failure", field::Value},
    {"verify failure", field::Setting}, {"verify failure", field::Kind}, {"verify failure", field::Expected}, {"verify failure", field::Got},
    {"verify failure", field::Detail}, {"verify failure", field::Text},
    {"document", field::Trace},
    {"trace", field::Value}, {"trace", field::Bits}, {"trace", field::ControlWord}, {"trace", field::MaxSteps},
    {"trace", field::Steps}, {"trace", field::End}, {"trace", field::Fault}, {"trace", field::Result},
    {"trace", field::Expected}, {"trace", field::Verdict}, {"trace", field::Detail},
    {"trace step", field::Number}, {"trace step", field::Address}, {"trace step", field::Offset},
    {"trace step", field::Bytes}, {"trace step", field::Text}, {"trace step", field::St}, {"trace step", field::St0},
    {"trace step", field::ControlWord}, {"trace step", field::ControlText}, {"trace step", field::StatusWord},
    {"trace step", field::StatusText}, {"trace step", field::Registers}, {"trace step", field::Memory},
    {"trace register", field::Index}, {"trace register", field::Value}, {"trace register", field::Bits},
    {"trace register", field::Tag},
    {"trace write", field::Address}, {"trace write", field::Offset}, {"trace write", field::Bytes},
};

nlohmann::json DocumentJson(const std::string& command, int exitStatus, const nlohmann::json& settings,
                            nlohmann::json kernels, const nlohmann::json& extra, std::string_view program) {
  nlohmann::json document = {
      {field::Program, program},          {field::Version, DescribeMachine().ProgramVersion},
      {field::Machine, MachineJson()},    {field::Settings, settings},
      {field::Command, command},          {field::ExitStatus, exitStatus},
  };
  // Moved, not copied, so the parameter is left without its records after this line.
  document[field::Kernels] = std::move(kernels);
  // Runs last, so a key in extra replaces the one set above: an extra with exit_status 1 overrides
  // the exitStatus argument. The merge is not recursive, so an extra settings object replaces the
  // whole object rather than adding to it. extra has to be an object, empty when there is nothing
  // to add; the library throws a type error for anything else.
  document.update(extra);
  return document;
}

nlohmann::json KernelJson(TPrecision precision, std::string_view label) {
  // The null fields are present from the start, so a reader finds the same keys whether or not a
  // command filled them; a builder that runs later overwrites them by key.
  return {{field::Label, label},      {field::Precision, PrecisionName(precision)},
          {field::Verdict, nullptr},  {field::FailedStep, nullptr},
          {field::Steps, nlohmann::json::array()}, {field::Score, nullptr},
          {field::CheckValue, nullptr}};
}

nlohmann::json ListedKernelJson(TPrecision precision, std::string_view label, int index, bool loaded) {
  // Does not start from KernelJson, so a listed kernel carries these four fields and no null
  // verdict or score.
  return {{field::Label, label}, {field::Precision, PrecisionName(precision)}, {field::Index, index}, {field::Loaded, loaded}};
}

nlohmann::json FloorResultJson(TPrecision precision, std::string_view label, const std::string& text,
                               std::int64_t result) {
  return {{field::Label, label}, {field::Precision, PrecisionName(precision)}, {field::Text, text}, {field::Result, result}};
}

nlohmann::json ScoreJson(bool reference, const TBenchmarkResult& result, double probeCycles, double cpuShare) {
  // The share is kept to three decimals: 0.98765 becomes 988 / 1000, which is 0.988. The score
  // goes through ScoreInJson, while the check value and the probe's cycles are written as they
  // are.
  return {{field::Reference, reference},
          {field::Score, ScoreInJson(result.Score)},
          {field::CheckValue, result.CheckValue},
          {field::ProbeCycles, probeCycles},
          {field::CpuShare, std::round(cpuShare * 1000) / 1000}};
}

nlohmann::json CrashJson(const std::string& cause, const std::optional<std::string>& valueTried,
                         std::string_view set, const std::optional<verify::TSetting>& setting) {
  // The value tried is written even when it is unknown, as null, whereas the set and the setting
  // below are left out when unknown. No verdict is set here; CheckedKernelJson adds its own.
  nlohmann::json json = {{field::Crash, cause},
                         {field::ValueTried, valueTried ? nlohmann::json(*valueTried) : nlohmann::json()}};
  if (!set.empty()) json[field::Set] = set;
  if (setting) json[field::Setting] = VerifySettingJson(*setting);
  return json;
}

std::string WordText(std::uint16_t word) {
  // Six characters and the terminating zero need seven bytes, since a 16-bit word has at most four
  // hexadecimal digits. Shorter words are padded, so 0x37F is written as 0x037F.
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", word);
  return text;
}

nlohmann::json MachineJson() {
  const TMachine machine = DescribeMachine();
  return {{field::CpuModel, machine.CpuModel},
          {field::LogicalCores, machine.LogicalCores},
          {field::KernelRelease, machine.KernelRelease},
          {field::Compiler, machine.Compiler}};
}

nlohmann::json SettingsJson(int precisionItem, int roundingItem, int pauseMs) {
  // Both items index their tables without a check, so they must be valid positions. The word is
  // read from the control word now in force and not worked out from the items, so the three agree
  // only while the caller has that setting applied.
  return {{field::Precision, PrecisionItems[precisionItem]},
          {field::Rounding, RoundingItems[roundingItem]},
          {field::ControlWord, WordText(RTLGetControlWord())},
          {field::PauseMs, pauseMs}};
}

nlohmann::json VerdictJson(const TVerdict& verdict) {
  const bool crashed = !verdict.Crash.empty();
  // Both conditions are needed: a passed verdict reports no failed step even if one is named, and
  // a failed verdict without a step name gets null instead of an empty string.
  const bool stepFailed = !verdict.Passed && !verdict.FailedStep.empty();
  nlohmann::json steps = nlohmann::json::array();
  // Remembers whether the failed step already has a record of its own, so that the code after the
  // loop does not add it a second time.
  bool failedStepListed = false;
  for (const TStepRecord& record : verdict.Steps) {
    steps.push_back({{field::Name, record.Name}, {field::Passed, record.Passed}, {field::Seconds, record.Seconds}});
    failedStepListed = failedStepListed || record.Name == verdict.FailedStep;
  }
  // failed_step always names the last record of steps: the word a sweep left changed is judged
  // right after it, in no time of its own; the step a crash or time-out ended has no time known.
  if (stepFailed && !failedStepListed)
    steps.push_back({{field::Name, verdict.FailedStep},
                     {field::Passed, false},
                     {field::Seconds, crashed ? nlohmann::json() : nlohmann::json(0.0)}});
  // The steps array is complete by now, including a failed step added above. Fields that exist
  // only for some failures are added below, and their keys are absent otherwise, not null.
  nlohmann::json json = {{field::Verdict, verdict.Passed ? "Passed" : "Failed"},
                         {field::FailedStep, stepFailed ? nlohmann::json(verdict.FailedStep) : nlohmann::json()},
                         {field::Steps, steps}};
  // The argument as the window would show it (15 significant digits) but with '.', and exactly:
  // the shortest text that reads back as the same extended value. Neither follows the locale.
  if (verdict.FailingValue) {
    json[field::FailingValue] = RTLFloatToStr(*verdict.FailingValue, '.');
    char exact[64];
    // Without a precision argument to_chars gives the shortest text that reads back to the same
    // long double, and 64 characters are ample for that.
    const auto end = std::to_chars(exact, exact + sizeof exact, *verdict.FailingValue).ptr;
    // to_chars writes no terminating zero, so the string is built from the two pointers and not
    // from the array alone.
    json[field::FailingValueExact] = std::string(exact, end);
  }
  // The expected and the seen word are tested separately, so a verdict may carry one without the
  // other.
  if (verdict.WordExpected) json[field::WordExpected] = WordText(*verdict.WordExpected);
  if (verdict.WordSeen) json[field::WordSeen] = WordText(*verdict.WordSeen);
  if (verdict.Combination)
    json[field::Setting] = {{field::Precision, PrecisionItems[verdict.Combination->PrecisionItem]},
                       {field::Rounding, RoundingItems[verdict.Combination->RoundingItem]}};
  return json;
}


nlohmann::json VerifySettingJson(verify::TSetting s) {
  // The setting holds control word fields, not item positions, so it goes through the lookup
  // functions where VerdictJson can index the tables directly.
  return {{field::Precision, PrecisionItemOfField(s.PrecisionControl)}, {field::Rounding, RoundingItemOfField(s.RoundingControl)}};
}

namespace {

nlohmann::json FailureJson(TPrecision precision, const verify::TFailure& f) {
  // The value is given twice, as its bits and as decimal text, both formatted for the kernel's
  // precision. Expected is a number when the value is in the domain and the text "invalid
  // operation" otherwise, so a reader must check its type; got is null when the kernel gave no
  // result.
  return {{field::Set, f.Set},
          {field::Index, f.Index},
          {field::Bits, verify::HexText(precision, f.Value)},
          {field::Value, verify::DecimalText(precision, f.Value)},
          {field::Setting, VerifySettingJson(f.Setting)},
          {field::Kind, verify::FailureKindName(f.Kind)},
          {field::Expected, f.Expected.InDomain ? nlohmann::json(f.Expected.Floor) : nlohmann::json("invalid operation")},
          {field::Got, f.Got ? nlohmann::json(*f.Got) : nlohmann::json(nullptr)},
          {field::Detail, f.Detail},
          {field::Text, verify::DescribeFailure(precision, f)}};
}

// As a failure, its text the simplest value's line.
nlohmann::json SimplestJson(TPrecision precision, const verify::TFailure& f) {
  // Starts from the full failure record and replaces only its text, so a field added to
  // FailureJson shows up here as well.
  nlohmann::json json = FailureJson(precision, f);
  json[field::Text] = verify::DescribeSimplest(precision, f);
  return json;
}

nlohmann::json SettingResultJson(TPrecision precision, const verify::TSettingResult& s) {
  // Starts as an explicit array, so a setting without sets is written as [] and not as null, which
  // a default-made json value would give. The failures below do the same.
  nlohmann::json sets = nlohmann::json::array();
  for (const auto& set : s.Sets) sets.push_back({{field::Set, set.Set}, {field::Checked, set.Checked}, {field::Failed, set.Failed}});
  nlohmann::json failures = nlohmann::json::array();
  for (const auto& f : s.FirstFailures) failures.push_back(FailureJson(precision, f));
  // The totals come from the result's own methods and are not summed in the loops above. The
  // simplest failure is null when there is none.
  return {{field::Setting, VerifySettingJson(s.Setting)},
          {field::Checked, s.Checked()},
          {field::Failed, s.Failed()},
          {field::Sets, sets},
          {field::FirstFailures, failures},
          {field::Simplest, s.Simplest ? SimplestJson(precision, *s.Simplest) : nlohmann::json(nullptr)}};
}

nlohmann::json ResultJson(const verify::TKernelResult& r) {
  nlohmann::json settings = nlohmann::json::array();
  // The precision belongs to the kernel's result and not to each setting, so it is handed down for
  // formatting the values.
  for (const auto& s : r.Settings) settings.push_back(SettingResultJson(r.Precision, s));
  return {{field::Complete, r.Complete}, {field::Checked, r.Checked()}, {field::Failed, r.Failed()}, {field::Settings, settings}};
}

}  // namespace

nlohmann::json VerifiedKernelJson(const verify::TKernelResult& result) {
  nlohmann::json record = nlohmann::json::object();
  // Passed is asked first, then whether there are failures. A result that has not passed and has
  // no failure, such as a run stopped early, is Incomplete and not Failed.
  record[field::Verdict] = result.Passed() ? "Passed" : result.Failed() ? "Failed" : "Incomplete";
  record[field::Verify] = ResultJson(result);
  // Without a failure, failing_value and setting are absent. The full list of failures stays under
  // verify; these two only lift the first one to the top of the record.
  if (const verify::TFailure* f = result.FirstFailure()) {
    record[field::FailingValue] = verify::DecimalText(result.Precision, f->Value);
    record[field::Setting] = VerifySettingJson(f->Setting);
  }
  return record;
}

nlohmann::json VerifyRequestJson(const TVerifyRequest& request) {
  nlohmann::json settings = nlohmann::json::array();
  for (const auto& s : request.Settings) settings.push_back(VerifySettingJson(s));
  // The braces around the two ends of the range make a JSON array of two elements; a request
  // without a range gets null.
  return {{field::Seed, request.Seed},
          {field::Samples, request.Samples},
          {field::Range, request.Range ? nlohmann::json{request.Range->first, request.Range->second} : nlohmann::json(nullptr)},
          {field::Threads, request.Threads},
          {field::Settings, settings},
          {field::Shard, {{field::Index, request.Shard.Index}, {field::Count, request.Shard.Count}}},
          {field::KeepFailures, request.KeepFailures}};
}

nlohmann::json CheckedKernelJson(const TCheckedKernel& kernel) {
  const TVerifiedKernel& v = kernel.Verified;
  // A crash replaces the verification fields altogether: such a record has crash and value_tried
  // but no verify object, so a reader must look for the crash before reading the counts.
  nlohmann::json j = v.Crash.empty() ? VerifiedKernelJson(v.Result)
                                     : CrashJson(v.Crash, v.ValueTried, v.CrashSet, v.CrashSetting);
  // CrashJson leaves the verdict out, so it is filled in here; without this line a crashed kernel
  // would have none.
  if (!v.Crash.empty()) j[field::Verdict] = "Failed";
  j[field::Loaded] = v.Loaded;
  // Set before the test below, so the key exists, as null, for a kernel that was not timed.
  j[field::Timing] = nullptr;
  if (const auto& t = kernel.Timing)
    j[field::Timing] = {{field::LatencyCycles, t->LatencyCycles},
                        {field::ThroughputCycles, t->ThroughputCycles},
                        {field::NetLatencyCycles, t->NetLatencyCycles},
                        {field::NetThroughputCycles, t->NetThroughputCycles},
                        {field::Slow, t->Slow}};
  // An empty text means no failure and is written as null, so a reader can test this field without
  // comparing strings.
  j[field::TimingFailure] = kernel.TimingFailure.empty() ? nlohmann::json(nullptr) : nlohmann::json(kernel.TimingFailure);
  return j;
}

nlohmann::json CheckRequestJson(const TCheckRecord& record) {
  // The CPU is taken from the record and not from the request like the other fields; a negative
  // number stands for none and becomes null.
  return {{field::Seed, record.Request.Seed},
          {field::Samples, record.Request.Samples},
          {field::Repetitions, record.Request.Repetitions},
          {field::Threads, record.Request.Threads},
          {field::Cpu, record.Cpu >= 0 ? nlohmann::json(record.Cpu) : nlohmann::json(nullptr)}};
}

double ScoreInJson(double score) {
  // Infinity and NaN skip the rounding and the text comparison; the JSON library writes both as
  // null when the document is dumped.
  if (!std::isfinite(score)) return score;
  // For example 12.34 gives 123.4, rounded to 123, so 12.3; both show as 12 in the report line,
  // and the short form is returned.
  const double tenths = std::round(score * 10) / 10;
  // 41.49999999 is shown as 41: as 41.5 it would read as 42, so it keeps every digit.
  return RTLScoreToStr(tenths) == RTLScoreToStr(score) ? tenths : score;
}

nlohmann::json ScoreSummariesJson(const std::vector<TScoreSummary>& summaries) {
  nlohmann::json json = nlohmann::json::array();
  for (const TScoreSummary& s : summaries) {
    nlohmann::json scores = nlohmann::json::array();
    // Each score is rounded on its own, so the list keeps the order and the length of the
    // summary's scores, slow runs included.
    for (double score : s.Scores) scores.push_back(ScoreInJson(score));
    json.push_back({{field::Label, s.Label},
                    {field::Precision, PrecisionName(s.Precision)},
                    {field::Scores, scores},
                    // The summary line shows the median to a tenth, not to a whole number as a
                    // score's line does: a mean of two scores (86.4500000004) is 86.5 there and here.
                    {field::Median, std::isfinite(s.Median) ? std::round(s.Median * 10) / 10 : s.Median},
                    {field::Min, ScoreInJson(s.Min)},
                    {field::Max, ScoreInJson(s.Max)},
                    // a difference of scores: without the subtraction's noise
                    {field::Mad, std::round(s.Mad * 1e6) / 1e6},
                    {field::Slow, s.Slow},
                    {field::SlowRuns, s.SlowCount()}});
  }
  return json;
}

namespace {

std::string HexOf(std::uint64_t v) {
  // "0x", up to 16 digits and the terminating zero need 19 bytes. Unlike WordText this pads
  // nothing and uses small letters: 255 is 0xff here and 0x00FF there.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

const char* TraceEndName(trace::TTraceEnd end) {
  switch (end) {
    case trace::TTraceEnd::Returned: return "returned";
    case trace::TTraceEnd::StepLimit: return "step limit";
    case trace::TTraceEnd::Signal: return "signal";
    // Leaves the switch for the return below, which also covers a value outside the enumeration.
    // With no default label, the compiler can warn about an enumerator added without a name here.
    case trace::TTraceEnd::NotEntered: break;
  }
  return "not entered";
}

}  // namespace

nlohmann::json TraceJson(const TTraceRecord& r) {
  nlohmann::json steps = nlohmann::json::array();
  for (const TTraceStep& s : r.Steps) {
    // An array made anew for each step, in the order the registers were recorded; the index is
    // written with each one, so a reader need not count positions.
    nlohmann::json st = nlohmann::json::array();
    for (const TTraceStRegister& reg : s.St)
      st.push_back({{field::Index, reg.Index}, {field::Value, reg.Decimal}, {field::Bits, reg.Hex}, {field::Tag, reg.Tag}});
    // An object keyed by register name, unlike the arrays around it. The library's default object
    // sorts its keys, so the order of the record is lost, and a name that came twice would keep
    // its last value.
    nlohmann::json registers = nlohmann::json::object();
    for (const auto& [name, value] : s.Registers) registers[name] = HexOf(value);
    // Stays an empty array for a step that wrote no memory, so the key is there in every step.
    nlohmann::json memory = nlohmann::json::array();
    for (const TTraceMemory& m : s.Memory)
      memory.push_back({{field::Address, HexOf(m.Address)}, {field::Offset, m.Offset}, {field::Bytes, m.Bytes}});
    // Addresses go through HexOf because JSON readers that hold numbers as doubles lose digits
    // above 2^53. The control and status words use the padded four-digit form, and the offset
    // remains a plain value.
    steps.push_back({{field::Number, s.Number}, {field::Address, HexOf(s.Address)}, {field::Offset, s.Offset},
                     {field::Bytes, s.Bytes}, {field::Text, s.Text}, {field::St, st}, {field::St0, s.St0Hex},
                     {field::ControlWord, WordText(s.ControlWord)}, {field::ControlText, s.ControlText},
                     {field::StatusWord, WordText(s.StatusWord)}, {field::StatusText, s.StatusText},
                     {field::Registers, registers}, {field::Memory, memory}});
  }
  // Fault, result and detail are null when there is nothing to report, so a trace that ended early
  // still has every key. Expected is a number or the text "invalid operation", as in a
  // verification failure.
  return {{field::Value, r.ArgumentDecimal},
          {field::Bits, r.ArgumentHex},
          {field::ControlWord, WordText(r.Request.ControlWord)},
          {field::MaxSteps, r.Request.MaxSteps},
          {field::Steps, steps},
          {field::End, TraceEndName(r.End)},
          {field::Fault, r.Fault.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.Fault)},
          {field::Result, r.Result ? nlohmann::json(*r.Result) : nlohmann::json(nullptr)},
          {field::Expected, r.Reference.InDomain ? nlohmann::json(r.Reference.Floor) : nlohmann::json("invalid operation")},
          {field::Verdict, r.Passed ? "Passed" : "Failed"},
          {field::Detail, r.Why.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.Why)}};
}

nlohmann::json TracedKernelJson(const TTraceRecord& r) {
  // Begins with the empty kernel record, so score, check_value and failed_step remain null. Its
  // steps array stays empty too: the traced instructions are in TraceJson's steps, not in the
  // kernel's.
  nlohmann::json kernel = KernelJson(r.Precision, r.Label);
  kernel[field::Verdict] = r.Passed ? "Passed" : "Failed";
  // The argument as the request gave it, while TraceJson writes the decimal and hexadecimal forms
  // of the value.
  kernel[field::Text] = r.Request.ValueText;
  kernel[field::Result] = r.Result ? nlohmann::json(*r.Result) : nlohmann::json(nullptr);
  kernel[field::Loaded] = r.Loaded;
  return kernel;
}
