// SPDX-License-Identifier: MIT
#include "command/VerifyMerge.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "command/Records.h"
#include "command/VerifyGrid.h"
#include "rtl/Exceptions.h"

namespace {

using nlohmann::json;

// The fields that say which run a document belongs to: equal in every shard.
const char* const RunFields[] = {field::Program, field::Version, field::Command, field::Settings};
// Looked up inside the "verify" object, while RunFields are looked up at the top level. The
// kept-failures limit must agree because Merged takes it from the first shard and applies it to
// all of them.
const char* const VerifyRunFields[] = {field::Seed, field::Samples, field::Range, field::Settings, field::KeepFailures};

// The shard serves only to name its source in the message. The result refers into `object` and is
// valid only as long as that is.
const json& Field(const TShardDocument& shard, const json& object, const char* name) {
  if (!object.is_object() || !object.contains(name)) {
    throw Exception(shard.Name + ": not a verify document (no \"" + name + "\")");
  }
  return object.at(name);
}

// Reads "index" or "count" from the document's verify.shard object. The type test comes first, so
// a text, a negative number or a fraction gets this message rather than a JSON type error. The
// upper bound of 1000000 also keeps the narrowing to unsigned lossless.
unsigned ShardNumber(const TShardDocument& shard, const char* name) {
  const json& value = Field(shard, Field(shard, Field(shard, shard.Document, field::Verify), field::Shard), name);
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() == 0 || value.get<std::uint64_t>() > 1000000) {
    throw Exception(shard.Name + ": the shard's " + name + " is not a number from 1");
  }
  return value.get<unsigned>();
}

// The shards in order 1..N, after checking they are the N parts of one run.
std::vector<const TShardDocument*> InOrder(const std::vector<TShardDocument>& shards) {
  // Has to come before front(), which needs at least one element.
  if (shards.empty()) throw Exception("No shard to merge");
  const TShardDocument& first = shards.front();
  // The first shard given sets the expected count, whatever its own index; the loop below holds
  // every shard, this one included, to it.
  const unsigned count = ShardNumber(first, field::Count);
  std::map<unsigned, const TShardDocument*> byIndex;
  for (const TShardDocument& shard : shards) {
    if (Field(shard, shard.Document, field::Command) != "verify") throw Exception(shard.Name + ": not a verify document");
    for (const char* name : RunFields) {
      if (Field(shard, shard.Document, name) != Field(first, first.Document, name)) {
        throw Exception(shard.Name + " and " + first.Name + " are not of the same run: their \"" + name + "\" differ");
      }
    }
    const json& verify = Field(shard, shard.Document, field::Verify);
    for (const char* name : VerifyRunFields) {
      // The first document's "verify" can be read with plain at() here, because ShardNumber has
      // already gone through it.
      if (Field(shard, verify, name) != Field(first, first.Document.at(field::Verify), name)) {
        throw Exception(shard.Name + " and " + first.Name + " are not of the same run: their \"verify\" \"" + name +
                        "\" differ");
      }
    }
    if (ShardNumber(shard, field::Count) != count) {
      throw Exception(shard.Name + " is a shard of " + std::to_string(ShardNumber(shard, field::Count)) + ", " +
                      first.Name + " of " + std::to_string(count));
    }
    const unsigned index = ShardNumber(shard, field::Index);
    // With this bound, no index given twice and none missing, the indexes are exactly 1..count.
    if (index > count) throw Exception(shard.Name + ": shard " + std::to_string(index) + " of " + std::to_string(count));
    // emplace leaves an existing entry alone, so on a repeat `at` is the earlier shard and both
    // names can be told.
    if (const auto [at, fresh] = byIndex.emplace(index, &shard); !fresh) {
      throw Exception("Shard " + std::to_string(index) + "/" + std::to_string(count) + " is given twice: " +
                      at->second->Name + " and " + shard.Name);
    }
  }
  // Pointers into the caller's vector, so no document is copied. The loop stops at the first gap:
  // with indexes 1 and 3 of 3 it throws "Shard 2/3 is missing".
  std::vector<const TShardDocument*> ordered;
  for (unsigned k = 1; k <= count; ++k) {
    const auto at = byIndex.find(k);
    if (at == byIndex.end()) throw Exception("Shard " + std::to_string(k) + "/" + std::to_string(count) + " is missing");
    ordered.push_back(at->second);
  }
  return ordered;
}

// Whether a kernel's record holds a verify result (a crashed loaded kernel's does not).
bool Ran(const json& kernel) { return kernel.contains(field::Verify) && kernel.at(field::Verify).is_object(); }

// What one shard says of itself adds up: every count a whole number of 0 or more, no more failed
// than checked, each total the sum of its parts, a complete kernel with every setting of the
// run, first failures filed under a set of their setting, labels without control characters.
// The message names the file and the field.
class TShardCheck {
 public:
  explicit TShardCheck(const TShardDocument& shard) : FShard(shard) {}

  // Walks from kernels to settings to sets, and throws at the first thing that does not hold. The
  // run's own settings list is the reference for each kernel's.
  void Check() const {
    const json& runSettings = Field(FShard, Field(FShard, FShard.Document, field::Verify), field::Settings);
    const json& kernels = Field(FShard, FShard.Document, field::Kernels);
    if (!kernels.is_array()) Refuse("\"kernels\" is not a list");
    for (const json& kernel : kernels) CheckKernel(kernel, runSettings);
  }

 private:
  [[noreturn]] void Refuse(const std::string& why) const { throw Exception(FShard.Name + ": " + why); }

  // The type is tested before the conversion, so -1 or 2.5 is refused and not converted to some
  // unsigned value. `where` is the path put before the field's name in the message.
  std::uint64_t Count(const json& object, const char* name, const std::string& where) const {
    const json& value = Field(FShard, object, name);
    if (!value.is_number_unsigned()) Refuse(where + "\"" + name + "\" is not a whole number of 0 or more");
    return value.get<std::uint64_t>();
  }

  void CheckKernel(const json& kernel, const json& runSettings) const {
    const json& label = Field(FShard, kernel, field::Label);
    if (!label.is_string()) Refuse("a kernel's \"label\" is not a text");
    const std::string name = label.get<std::string>();
    // The characters are taken as unsigned char: as signed ones, the bytes of UTF-8 text from 0x80
    // up would be negative and pass for control characters. Tabs and line breaks are refused too,
    // which matters as VerifyReportLines puts a tab after the label.
    if (std::any_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
      Refuse("a kernel's \"label\" holds a control character");
    // A kernel that did not run has no counts to add up; MergeKernel handles it as a failure.
    if (!Ran(kernel)) return;
    const json& verify = kernel.at(field::Verify);
    const std::string where = "kernel " + name + ": ";
    const json& complete = Field(FShard, verify, field::Complete);
    if (!complete.is_boolean()) Refuse(where + "\"complete\" is not true or false");
    const json& settings = Field(FShard, verify, field::Settings);
    // Fewer settings than the run's are allowed here, for a kernel cut short. More are not, which
    // also keeps runSettings[i] below in range.
    if (!settings.is_array() || settings.size() > runSettings.size())
      Refuse(where + "\"settings\" are not those of the run");
    // For example, a complete kernel with 10 settings in a run of 12 is refused with "2 of 12
    // settings are missing".
    if (complete.get<bool>() && settings.size() != runSettings.size())
      Refuse(where + "complete, but " + std::to_string(runSettings.size() - settings.size()) + " of " +
             std::to_string(runSettings.size()) + " settings are missing");
    std::uint64_t checked = 0, failed = 0;
    for (std::size_t i = 0; i < settings.size(); ++i) {
      const std::string at = where + "setting " + std::to_string(i + 1) + ": ";
      // Compared by position, so a kernel cut short must hold the run's first settings, in order
      // and without gaps. MergeKernel relies on this when it joins settings by index.
      if (Field(FShard, settings[i], field::Setting) != runSettings[i]) Refuse(at + "not the run's setting");
      const auto [c, f] = CheckSetting(settings[i], at);
      checked += c;
      failed += f;
    }
    CheckTotals(verify, checked, failed, where);
  }

  // Sums the sets, checks the sums against the setting's own totals, and returns them for the
  // kernel's totals to be checked in the same way.
  std::pair<std::uint64_t, std::uint64_t> CheckSetting(const json& setting, const std::string& where) const {
    const json& sets = Field(FShard, setting, field::Sets);
    if (!sets.is_array()) Refuse(where + "\"sets\" is not a list");
    std::vector<std::string> names;
    std::uint64_t checked = 0, failed = 0;
    for (const json& set : sets) {
      const json& name = Field(FShard, set, field::Set);
      if (!name.is_string()) Refuse(where + "a set's name is not a text");
      // Names must be unique within a setting because MergeSetting ranks failures, and limits how
      // many are kept, by set name alone.
      if (std::find(names.begin(), names.end(), name.get<std::string>()) != names.end())
        Refuse(where + "the set \"" + name.get<std::string>() + "\" is given twice");
      names.push_back(name.get<std::string>());
      const std::string at = where + "set \"" + names.back() + "\": ";
      const std::uint64_t c = Count(set, field::Checked, at), f = Count(set, field::Failed, at);
      if (f > c) Refuse(at + "\"failed\" is more than \"checked\"");
      checked += c;
      failed += f;
    }
    CheckTotals(setting, checked, failed, where);
    const json& failures = Field(FShard, setting, field::FirstFailures);
    // Measured against the sum just verified: a setting with 0 failed values may list no first
    // failure, one with 2 at most two.
    if (!failures.is_array() || failures.size() > failed) Refuse(where + "more first failures than failed values");
    // Each failure must name a known set, or setRank in MergeSetting would find no place for it
    // and sort it behind all the others.
    for (const json& f : failures)
      if (!f.is_object() || !f.contains(field::Set) || !f[field::Set].is_string() ||
          std::find(names.begin(), names.end(), f[field::Set].get<std::string>()) == names.end())
        Refuse(where + "a first failure names no set of its setting");
    return {checked, failed};
  }

  void CheckTotals(const json& object, std::uint64_t checked, std::uint64_t failed, const std::string& where) const {
    if (Count(object, field::Checked, where) != checked) Refuse(where + "\"checked\" is not the sum of its parts");
    if (Count(object, field::Failed, where) != failed) Refuse(where + "\"failed\" is not the sum of its parts");
  }

  // A reference, not a copy: the shard must outlive the check.
  const TShardDocument& FShard;
};

// The kernels, and in each the settings and sets, are the same in every shard, in the same order.
void CheckSameShape(const TShardDocument& shard, const json& kernels, const json& reference,
                    const std::string& referenceName) {
  // Builds the exception without throwing it; the throw stays at each call, where the control flow
  // can be seen.
  auto differ = [&](const std::string& what) {
    return Exception(shard.Name + " and " + referenceName + " are not of the same run: " + what + " differ");
  };
  if (!kernels.is_array() || kernels.size() != reference.size()) throw differ("their kernels");
  for (std::size_t k = 0; k < kernels.size(); ++k) {
    const json &a = kernels[k], &b = reference[k];
    // A missing field reads as an empty text, so two kernels that both lack a precision count as
    // equal.
    if (a.value(field::Label, "") != b.value(field::Label, "") || a.value(field::Precision, "") != b.value(field::Precision, "")) {
      throw differ("their kernels");
    }
    if (!Ran(a) || !Ran(b)) continue;  // a loaded kernel that crashed
    const json &sa = a.at(field::Verify).at(field::Settings), &sb = b.at(field::Verify).at(field::Settings);
    if (sa.size() != sb.size()) continue;  // one was cut short; the merge says incomplete
    for (std::size_t s = 0; s < sa.size(); ++s) {
      if (sa.at(s).at(field::Setting) != sb.at(s).at(field::Setting)) throw differ(a.at(field::Label).get<std::string>() + "'s settings");
      // The sets by name, so that counts are summed set to set.
      std::vector<json> na, nb;
      // Compared as ordered lists: the same sets in another order are refused, since MergeSetting
      // adds counts by position.
      for (const json& set : sa.at(s).at(field::Sets)) na.push_back(set.at(field::Set));
      for (const json& set : sb.at(s).at(field::Sets)) nb.push_back(set.at(field::Set));
      if (na != nb) throw differ(a.at(field::Label).get<std::string>() + "'s sets");
    }
  }
}

// One setting of one kernel, summed over the shards.
json MergeSetting(const std::vector<const json*>& parts, std::size_t keep) {
  // Starts as a copy of the first part, so whatever is not recomputed below keeps that shard's
  // value.
  json merged = *parts.front();
  std::vector<std::string> order;  // the sets, in set order
  for (const json& set : merged[field::Sets]) order.push_back(set[field::Set]);
  std::uint64_t checked = 0, failed = 0;
  std::vector<json> failures;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const json& part = *parts[p];
    // The first part's set counts are already in the copy, and adding them again would count them
    // twice. The setting's totals start from 0 instead and take in every part.
    if (p > 0) {
      for (std::size_t t = 0; t < part.at(field::Sets).size() && t < merged[field::Sets].size(); ++t) {
        json& set = merged[field::Sets][t];
        for (const char* count : {field::Checked, field::Failed})
          set[count] = set[count].get<std::uint64_t>() + part.at(field::Sets).at(t).at(count).get<std::uint64_t>();
      }
    }
    checked += part.at(field::Checked).get<std::uint64_t>();
    failed += part.at(field::Failed).get<std::uint64_t>();
    for (const json& f : part.at(field::FirstFailures)) failures.push_back(f);
  }
  // A set's rank is its position in the first part's list of sets.
  auto setRank = [&](const json& f) {
    return std::find(order.begin(), order.end(), f[field::Set].get<std::string>()) - order.begin();
  };
  // Orders by set, then by the failure's index. With sets A and B, the failures B/5, A/9, A/2
  // become A/2, A/9, B/5. Equal ones stay in shard order.
  std::stable_sort(failures.begin(), failures.end(), [&](const json& a, const json& b) {
    const auto ra = setRank(a), rb = setRank(b);
    return ra != rb ? ra < rb : a[field::Index].get<std::uint64_t>() < b[field::Index].get<std::uint64_t>();
  });
  // The first few of each set, as a single run keeps them.
  json kept = json::array();
  // Counts the failures seen per set. The increment comes after the comparison, so a limit of 2
  // keeps the first two of each set and a limit of 0 keeps none.
  std::map<std::string, std::size_t> perSet;
  for (const json& f : failures) {
    if (perSet[f[field::Set].get<std::string>()]++ < keep) kept.push_back(f);
  }
  merged[field::Checked] = checked;
  merged[field::Failed] = failed;
  merged[field::FirstFailures] = kept;
  // The simplest value is shrunk from the first failure: the whole run's is that of the part
  // holding its first failure.
  merged[field::Simplest] = nullptr;
  // Looks for the overall first failure by comparing whole records, and takes the value from the
  // lowest shard that lists it. With no failure kept, or no such value recorded, the field stays
  // null, which VerifyReportLines skips.
  if (!kept.empty()) {
    for (const json* part : parts) {
      const json& firsts = part->at(field::FirstFailures);
      if (std::find(firsts.begin(), firsts.end(), kept.front()) != firsts.end() && part->contains(field::Simplest)) {
        merged[field::Simplest] = part->at(field::Simplest);
        break;
      }
    }
  }
  return merged;
}

// One kernel's record over the shards: the counts summed, the verdict and first failing value of
// the whole.
json MergeKernel(const std::vector<const json*>& parts, std::size_t keep) {
  json merged = *parts.front();
  // One part without a result is enough to fail the kernel and drop its counts, even when the
  // other shards ran to the end: a sum over some of the shards would not cover the run.
  if (!std::all_of(parts.begin(), parts.end(), [](const json* p) { return Ran(*p); })) {
    merged.erase(field::Verify);
    merged[field::Verdict] = "Failed";
    merged.erase(field::FailingValue);
    merged.erase(field::Setting);
    // The first crash's record: its cause, and the value, set and setting it was trying.
    const auto crashed = std::find_if(parts.begin(), parts.end(), [](const json* p) { return p->contains(field::Crash); });
    if (crashed != parts.end()) {
      for (const char* name : {field::Crash, field::ValueTried, field::Set, field::Setting}) {
        if ((*crashed)->contains(name)) merged[name] = (**crashed)[name];
      }
    }
    return merged;
  }
  json& verify = merged[field::Verify];
  bool complete = true;
  std::uint64_t checked = 0, failed = 0;
  // Only settings that every part has can be summed: with 12, 12 and 7 settings, the first 7 are
  // merged. TShardCheck allows a short list only when the part is not complete, so such a kernel
  // cannot come out as "Passed".
  std::size_t settings = verify[field::Settings].size();
  for (const json* part : parts) {
    complete = complete && part->at(field::Verify).at(field::Complete).get<bool>();
    settings = std::min(settings, part->at(field::Verify).at(field::Settings).size());
  }
  json mergedSettings = json::array();
  for (std::size_t s = 0; s < settings; ++s) {
    std::vector<const json*> setting;
    for (const json* part : parts) setting.push_back(&part->at(field::Verify).at(field::Settings).at(s));
    mergedSettings.push_back(MergeSetting(setting, keep));
    // Summed from the merged settings and not from the parts' own totals, which may include
    // settings left out above. The kernel's totals thus stay the sum of the settings it lists.
    checked += mergedSettings.back()[field::Checked].get<std::uint64_t>();
    failed += mergedSettings.back()[field::Failed].get<std::uint64_t>();
  }
  verify[field::Settings] = mergedSettings;
  verify[field::Complete] = complete;
  verify[field::Checked] = checked;
  verify[field::Failed] = failed;
  // A failure outweighs an unfinished run: any failed value gives "Failed", and "Incomplete" is
  // left for a kernel cut short with none.
  merged[field::Verdict] = complete && failed == 0 ? "Passed" : failed ? "Failed" : "Incomplete";
  // The copy came with the first shard's failing value and setting. They are replaced by those of
  // the first setting, in run order, that has a kept failure, or stay absent when there is none.
  merged.erase(field::FailingValue);
  merged.erase(field::Setting);
  for (const json& s : mergedSettings) {
    if (s[field::FirstFailures].empty()) continue;
    const json& first = s[field::FirstFailures].front();
    merged[field::FailingValue] = first[field::Value];
    merged[field::Setting] = first[field::Setting];
    break;
  }
  return merged;
}

// The checked parts, merged.
json Merged(const std::vector<TShardDocument>& shards) {
  // The order of steps matters: the shards are first shown to be one run, then each is checked by
  // itself and against the first. Only after that do the merge functions read fields with at() and
  // get() and without messages of their own.
  const std::vector<const TShardDocument*> ordered = InOrder(shards);
  const TShardDocument& first = *ordered.front();
  const json& kernels = Field(first, first.Document, field::Kernels);
  for (const TShardDocument* shard : ordered) {
    // The first shard in order passes through here first, so it has been checked before any other
    // is compared with it.
    TShardCheck(*shard).Check();
    CheckSameShape(*shard, Field(*shard, shard->Document, field::Kernels), kernels, first.Name);
  }
  const std::size_t keep = first.Document.at(field::Verify).at(field::KeepFailures).get<std::size_t>();
  json merged = first.Document;
  bool anyFailed = false;
  for (std::size_t k = 0; k < kernels.size(); ++k) {
    // Collected in shard order, on which MergeKernel's first crash and MergeSetting's order of
    // equal failures depend.
    std::vector<const json*> parts;
    for (const TShardDocument* shard : ordered) parts.push_back(&shard->Document.at(field::Kernels).at(k));
    merged[field::Kernels][k] = MergeKernel(parts, keep);
    anyFailed = anyFailed || merged[field::Kernels][k][field::Verdict] == "Failed";
  }
  // The result stands for the whole run, so it is marked as part 1 of 1 in place of the first
  // shard's number.
  merged[field::Verify][field::Shard] = {{field::Index, 1}, {field::Count, 1}};
  // Only a "Failed" kernel makes the status 1; an "Incomplete" one leaves it at 0.
  merged[field::ExitStatus] = anyFailed ? 1 : 0;
  return merged;
}

}  // namespace

// Errors of the JSON library, such as a missing key or a wrong type met during the merge, are
// turned into the program's Exception. Those thrown by the checks already name the shard and pass
// through unchanged.
nlohmann::json MergeVerifyShards(const std::vector<TShardDocument>& shards) {
  try {
    return Merged(shards);
  } catch (const json::exception& e) {
    throw Exception(std::string("The documents are not verify documents that can be merged: ") + e.what());
  }
}

// Writes for each kernel its label, a tab and its verdict, followed by the first failing value of
// the first setting that has one. Then come the simplest values, a line per setting, and after all
// kernels the grid.
std::vector<std::string> VerifyReportLines(const nlohmann::json& document) {
  std::vector<std::string> lines;
  for (const json& kernel : document.at(field::Kernels)) {
    std::string line = kernel.at(field::Label).get<std::string>() + "\t" + kernel.at(field::Verdict).get<std::string>();
    // Ran has to be asked first: operator[] on a const JSON object requires the key to exist.
    if (Ran(kernel)) {
      for (const json& s : kernel[field::Verify][field::Settings]) {
        if (s[field::FirstFailures].empty()) continue;
        line += ": " + s[field::FirstFailures].front()[field::Text].get<std::string>();
        break;
      }
    }
    lines.push_back(line);
    if (!Ran(kernel)) continue;
    // The simplest value is null for a setting without failures, so only an object gives a line.
    for (const json& s : kernel[field::Verify][field::Settings])
      if (s.contains(field::Simplest) && s[field::Simplest].is_object())
        lines.push_back(kernel.at(field::Label).get<std::string>() + "\t" + s[field::Simplest][field::Text].get<std::string>());
  }
  // The grid is made without the wide form, so its cells show counts alone; the simplest values
  // are already in the lines above.
  const std::vector<TVerifyGridRow> grid = VerifyGridRows(document);
  if (!grid.empty())
    for (const std::string& line : VerifyGridLines(grid, false)) lines.push_back(line);
  return lines;
}
