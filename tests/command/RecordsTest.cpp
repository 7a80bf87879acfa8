// SPDX-License-Identifier: MIT
// The record schema: docs/json.md lists every field of every record, the builders write no field
// the list lacks, and bench's document has the fields its section lists.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>

#include "command/Records.h"
#include "kernels/Kernels.h"
#include "support/X87Environment.h"
#include "output/BenchOutput.h"
#include "timing/BenchRun.h"
#include "output/CompareOutput.h"
#include "timing/Compare.h"

namespace {

using TFields = std::map<std::string, std::set<std::string>>;  // record -> its fields

// "## record" headings, then "| `field` | ..." rows; a row saying "only with" is a field that
// not every document has (optional, when given).
TFields DocumentedFields(TFields* optional = nullptr) {
  std::ifstream in(std::string(FLOORBENCH_SOURCE_DIR) + "/docs/json.md");
  EXPECT_TRUE(in) << "docs/json.md";
  TFields fields;
  std::string record, line;
  while (std::getline(in, line)) {
    if (line.starts_with("## ")) record = line.substr(3);
    if (!line.starts_with("| `") || record.empty()) continue;
    const std::size_t end = line.find('`', 3);
    fields[record].insert(line.substr(3, end - 3));
    if (optional && line.find("only with") != std::string::npos) (*optional)[record].insert(line.substr(3, end - 3));
  }
  return fields;
}

TFields ConstantFields() {
  TFields fields;
  for (const TFieldOfRecord& f : AllFields) fields[std::string(f.Record)].insert(std::string(f.Field));
  return fields;
}

TEST(Records, TheDocumentListsExactlyTheFieldsOfEveryRecord) {
  TFields documented = DocumentedFields();
  documented.erase("bench context");
  documented.erase("bench entry");
  documented.erase("bench comparison");
  documented.erase("compare document");
  documented.erase("compare row");
  EXPECT_EQ(documented, ConstantFields());
}

void ExpectFieldsOf(const std::string& record, const nlohmann::json& json) {
  SCOPED_TRACE(record);
  const std::set<std::string> known = ConstantFields()[record];
  ASSERT_TRUE(json.is_object());
  for (const auto& [key, value] : json.items()) EXPECT_TRUE(known.count(key)) << key << " is not in AllFields";
}

// A record of one shape: every field it lists, and no other (a field dropped from a builder too).
void ExpectExactlyTheFieldsOf(const std::string& record, const nlohmann::json& json) {
  SCOPED_TRACE(record);
  ASSERT_TRUE(json.is_object());
  std::set<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.insert(key);
  EXPECT_EQ(keys, ConstantFields()[record]);
}

// A writer that spells a field itself instead of taking its constant is caught here.
TEST(Records, EveryBuilderWritesOnlyTheFieldsOfItsRecord) {
  testing_x87::TStartupWordGuard word;
  TVerdict verdict;
  verdict.Passed = false;
  verdict.FailedStep = step::ControlWord;
  verdict.Steps = {{step::Geometric, true, 0.5}, {step::ControlWord, false, 12.0}};
  verdict.FailingValue = -0.5L;
  verdict.WordExpected = 0x1372;
  verdict.WordSeen = 0x1373;
  verdict.Combination = TControlWordFinding{0, 1, 0x1372, 0x1373};
  nlohmann::json kernel = KernelJson(TPrecision::Double, "FloorDoubleZRW");
  kernel.update(VerdictJson(verdict));
  kernel.update(ScoreJson(false, TBenchmarkResult{}));
  kernel.update(CrashJson("crashed: Segmentation fault", "-1e-64", verify::set::Random, verify::TSetting{3, 1}));
  ExpectFieldsOf("kernel", kernel);
  ExpectFieldsOf("kernel", ListedKernelJson(TPrecision::Single, "FloorSingleZRW", 2, false));
  ExpectFieldsOf("kernel", FloorResultJson(TPrecision::Single, "FloorSingleZRW", "-2.5", -3));
  for (const auto& s : kernel[field::Steps]) ExpectFieldsOf("step", s);
  ExpectFieldsOf("setting", kernel[field::Setting]);
  EXPECT_EQ(kernel.size(), ConstantFields()["kernel"].size() - 7) << "all but list's, floor's, verify's and check's fields";

  verify::TKernelResult result{"FloorDoubleZRW", TPrecision::Double, {}, true};
  verify::TFailure failure;
  failure.Set = verify::set::Boundary;
  failure.Got = 0;
  result.Settings.push_back({{3, 0}, {{verify::set::Boundary, 10, 1}}, {failure}, failure});
  const nlohmann::json verified = VerifiedKernelJson(result);
  ExpectFieldsOf("kernel", verified);
  ExpectExactlyTheFieldsOf("verify result", verified[field::Verify]);
  const nlohmann::json& setting = verified[field::Verify][field::Settings][0];
  ExpectExactlyTheFieldsOf("verify setting", setting);
  ExpectExactlyTheFieldsOf("verify set", setting[field::Sets][0]);
  ExpectExactlyTheFieldsOf("verify failure", setting[field::FirstFailures][0]);
  EXPECT_EQ(setting[field::FirstFailures][0].size(), ConstantFields()["verify failure"].size());
  EXPECT_EQ(setting.size(), ConstantFields()["verify setting"].size());
  ExpectFieldsOf("verify failure", setting[field::Simplest]);
  EXPECT_EQ(setting[field::Simplest].size(), ConstantFields()["verify failure"].size());

  ExpectExactlyTheFieldsOf("verify request", VerifyRequestJson(TVerifyRequest{}));
  TCheckRecord check;
  check.Cpu = 0;
  ExpectFieldsOf("check request", CheckRequestJson(check));
  TCheckedKernel checked;
  checked.Timing = TCheckTiming{};
  ExpectFieldsOf("kernel", CheckedKernelJson(checked));
  ExpectFieldsOf("check timing", CheckedKernelJson(checked)[field::Timing]);
  ExpectExactlyTheFieldsOf("verify shard", VerifyRequestJson(TVerifyRequest{})[field::Shard]);
  for (const auto& s : kernel[field::Steps]) ExpectExactlyTheFieldsOf("step", s);
  ExpectExactlyTheFieldsOf("setting", kernel[field::Setting]);
  ExpectFieldsOf("score summary", ScoreSummariesJson({{TPrecision::Double, "FloorDoubleZRW", {1, 2}, 1.5, 1, 2, 0.5, {0, 0}}})[0]);
  ExpectFieldsOf("machine", MachineJson());
  ExpectExactlyTheFieldsOf("settings", SettingsJson(2, 0, 0));
  ExpectFieldsOf("document", DocumentJson("validate", 0, SettingsJson(2, 0, 0), nlohmann::json::array(), nlohmann::json::object()));
}

// failed_step names the last record of steps, or is null (passed, or a crash before any step):
// a crashed run's is the step it was in, with no time of its own.
TEST(Records, TheFailedStepIsTheLastStepRecordOrNull) {
  struct TCase {
    const char* Name;
    TVerdict Verdict;
    nlohmann::json FailedStep;
    std::vector<std::string> Steps;  // names, in order
  };
  TVerdict passed;
  passed.Steps = {{step::Geometric, true, 1}, {step::Linear, true, 1}, {step::ControlWord, true, 1}};
  TVerdict sweep;
  sweep.Passed = false;
  sweep.FailedStep = step::Linear;
  sweep.Steps = {{step::Geometric, true, 1}, {step::Linear, false, 1}};
  sweep.FailingValue = -0.5L;
  TVerdict word = sweep;
  word.FailedStep = step::SweepWord;
  word.Steps = {{step::Geometric, true, 1}};
  word.FailingValue.reset();
  word.WordExpected = 0x137F;
  word.WordSeen = 0x177F;
  TVerdict check = passed;
  check.Passed = false;
  check.FailedStep = step::ControlWord;
  check.Steps.back().Passed = false;
  TVerdict crashed;
  crashed.Passed = false;
  crashed.FailedStep = step::Geometric;  // the step the run was in
  crashed.Crash = "crashed: Segmentation fault";
  const TCase cases[] = {
      {"passed", passed, nullptr, {"geometric sweep", "linear sweep", "control-word check"}},
      {"a sweep disagreed", sweep, "linear sweep", {"geometric sweep", "linear sweep"}},
      {"a sweep left the word changed", word, "control word kept by the sweeps",
       {"geometric sweep", "control word kept by the sweeps"}},
      {"the control-word check failed", check, "control-word check",
       {"geometric sweep", "linear sweep", "control-word check"}},
      {"crashed in the first sweep", crashed, "geometric sweep", {"geometric sweep"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const nlohmann::json j = VerdictJson(c.Verdict);
    EXPECT_EQ(j[field::FailedStep], c.FailedStep);
    std::vector<std::string> names;
    for (const auto& s : j[field::Steps]) names.push_back(s[field::Name]);
    EXPECT_EQ(names, c.Steps);
    if (!c.FailedStep.is_null()) {
      EXPECT_FALSE(j[field::Steps].back()[field::Passed].get<bool>());
    }
  }
  EXPECT_TRUE(VerdictJson(crashed)[field::Steps][0][field::Seconds].is_null()) << "a crash's step has no time known";
  crashed.FailedStep = {};
  EXPECT_TRUE(VerdictJson(crashed)[field::FailedStep].is_null()) << "a crash before any step";
}

// bench's document is written in timing/BenchOutput.cpp in Google Benchmark's schema; its
// fields are those docs/json.md lists for it.
// A repeated score's median is shown to a tenth in its line: the document holds that tenth, not
// the noise of the mean of two scores; each score keeps its own rule.
TEST(ScoreSummaryRecord, TheMedianToATenthAsItsLineShowsIt) {
  const nlohmann::json j =
      ScoreSummariesJson({{TPrecision::Single, "FloorSingleRTL", {86.4, 86.49999999977}, 86.4500000003865, 86.4,
                           86.49999999977, 0.05, {0, 0}}})[0];
  EXPECT_EQ(j[field::Median].dump(), "86.5");
  EXPECT_EQ(j[field::Max].get<double>(), 86.49999999977) << "a score just below a half keeps its digits";
}

std::set<std::string> KeysOf(const nlohmann::ordered_json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

// Every record of bench's and compare's documents, the baseline's comparisons included: a field
// renamed in a writer or in docs/json.md alone turns this red.
TEST(Records, BenchsAndComparesDocumentsHaveTheFieldsTheirSectionsList) {
  testing_x87::TStartupWordGuard word;
  TBenchSettings settings;
  settings.Repetitions = 2;
  settings.Calls = 16;
  settings.Samples = 1;
  const std::vector<TBenchKernel> catalogue = CatalogueBenchKernels();
  const std::vector<TBenchKernel> kernels = {catalogue[0], catalogue[1]};
  settings.Baseline = kernels[0].Label;
  const nlohmann::ordered_json document =
      BenchJson(RunBench(kernels, settings, 1.0), CurrentBenchContext("floorbench-cli bench", 0));
  std::set<std::string> entry, comparison;
  for (const auto& benchmark : document["benchmarks"]) entry.merge(KeysOf(benchmark));
  ASSERT_TRUE(document.contains("comparisons")) << "a baseline among the kernels gives comparisons";
  ASSERT_FALSE(document["comparisons"].empty());
  for (const auto& c : document["comparisons"]) comparison.merge(KeysOf(c));
  TFields optional;
  TFields documented = DocumentedFields(&optional);
  for (const char* record : {"bench context", "bench entry"})
    for (const std::string& field : optional[record]) documented[record].erase(field);
  std::set<std::string> context = KeysOf(document["context"]);
  context.erase("baseline");  // "only with" a baseline, which this run has
  EXPECT_EQ(context, documented["bench context"]);
  EXPECT_EQ(entry, documented["bench entry"]);
  EXPECT_EQ(comparison, documented["bench comparison"]);

  const nlohmann::ordered_json compared = CompareJson(CompareBenchDocuments(document, document));
  EXPECT_EQ(KeysOf(compared), documented["compare document"]);
  ASSERT_FALSE(compared["comparisons"].empty());
  for (const auto& row : compared["comparisons"]) EXPECT_EQ(KeysOf(row), documented["compare row"]);
}

}  // namespace

namespace {

class TNoLines : public TTraceObserver {
 public:
  void AppendLine(const std::string&) override {}
};

// QVMPas1 on -2.5 changes registers, the stack, the control word and the x87 stack: every part
// of a trace step is written.
TEST(Records, TheTraceRecordsWriteOnlyTheirFields) {
  testing_x87::TStartupWordGuard word;
  TNoLines lines;
  const TTraceRecord r = RunTraceCommand({{TPrecision::Extended, 1, "FloorExtendedQVMPas1"}, "-2.5", 0x1332, 100, std::nullopt}, lines);
  const nlohmann::json traced = TraceJson(r);
  ExpectFieldsOf("trace", traced);
  EXPECT_EQ(traced.size(), ConstantFields()["trace"].size());
  ExpectFieldsOf("kernel", TracedKernelJson(r));
  bool registers = false, writes = false;
  for (const auto& s : traced[field::Steps]) {
    ExpectFieldsOf("trace step", s);
    EXPECT_EQ(s.size(), ConstantFields()["trace step"].size());
    for (const auto& st : s[field::St]) ExpectFieldsOf("trace register", st), registers = true;
    for (const auto& m : s[field::Memory]) ExpectFieldsOf("trace write", m), writes = true;
  }
  EXPECT_TRUE(registers && writes);
}

}  // namespace
