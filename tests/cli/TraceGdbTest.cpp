// SPDX-License-Identifier: MIT
// trace against gdb itself: gdb in batch mode steps the same kernel, called by `floor` on the
// same value under the same setting, with stepi and info float; both must see the same
// instructions, and after each the same ST(0), control word and status word.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/RunProgram.h"

namespace {

using testing_process::RunProgram;

struct TCase {
  std::string Value, Precision, Rounding;
};
const std::vector<TCase> Cases = {
    {"-2.5", "extended", "nearest"}, {"-2.5", "single", "down"}, {"-2.5", "double", "up"},
    {"0.75", "extended", "nearest"}, {"0.75", "single", "down"}, {"0.75", "double", "up"},
    {"-7", "extended", "nearest"},   {"-7", "single", "down"},   {"-7", "double", "up"},
};

// What one side saw after one instruction.
struct TSeen {
  std::uint64_t Offset = 0;  // from the kernel's entry
  std::string Mnemonic;
  std::string St0;  // 80 bits in hex, or "empty"
  unsigned ControlWord = 0, StatusWord = 0;
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// capstone and gdb's libopcodes spell a few mnemonics apart: a size suffix that the operands
// make plain, and fwait.
bool SameMnemonic(const std::string& ours, const std::string& gdbs) {
  if (ours == gdbs) return true;
  if ((ours == "wait" && gdbs == "fwait") || (ours == "fwait" && gdbs == "wait")) return true;
  const auto suffixed = [](const std::string& longer, const std::string& shorter) {
    return longer.size() == shorter.size() + 1 && longer.starts_with(shorter) &&
           std::string("bwlq").find(longer.back()) != std::string::npos;
  };
  return suffixed(ours, gdbs) || suffixed(gdbs, ours);
}

std::string GdbScript(const std::string& label) {
  std::ostringstream s;
  // No debuginfod: CI has no network, and nothing here needs more symbols than the build has.
  s << "set pagination off\nset confirm off\nset startup-with-shell off\nset width 0\nset debuginfod enabled off\n"
    << "break " << label << "\n";
  for (std::size_t i = 0; i < Cases.size(); ++i) {
    const TCase& c = Cases[i];
    s << "run floor " << label << " --precision " << c.Precision << " --rounding " << c.Rounding << " -- " << c.Value
      << "\n"
      << "printf \"CASE " << i << " ENTRY %lx\\n\", $pc\n"
      << "set $ret = *(unsigned long *)$sp\nset $retsp = $sp + 8\nset $n = 0\n"
      << "while ($pc != $ret || $sp != $retsp) && $n < 1000\n"
      << "  printf \"STEP %lx\\n\", $pc\n  x/i $pc\n  stepi\n  info float\n  set $n = $n + 1\nend\n"
      << "printf \"DONE\\n\"\nkill\n";
  }
  s << "quit\n";
  return s.str();
}

// gdb's output, case by case.
std::vector<std::vector<TSeen>> ParseGdb(const std::string& out) {
  std::vector<std::vector<TSeen>> cases(Cases.size());
  const std::regex caseLine(R"(^CASE (\d+) ENTRY ([0-9a-f]+))"), stepLine(R"(^STEP ([0-9a-f]+))"),
      insnLine(R"(^=> 0x[0-9a-f]+ <[^>]*>:\s+(\S+))"), regLine(R"(^(=>|  )R\d: (\w+)\s+(0x[0-9a-f]{20}))"),
      statusLine(R"(^Status Word:\s+(0x[0-9a-f]+))"), controlLine(R"(^Control Word:\s+(0x[0-9a-f]+))");
  std::istringstream in(out);
  std::string line;
  std::vector<TSeen>* current = nullptr;
  std::uint64_t entry = 0;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, caseLine)) {
      current = &cases.at(std::stoul(m[1]));
      entry = std::stoull(m[2], nullptr, 16);
    } else if (current && std::regex_search(line, m, stepLine)) {
      current->push_back({std::stoull(m[1], nullptr, 16) - entry, "", "", 0, 0});
    } else if (current && !current->empty() && std::regex_search(line, m, insnLine)) {
      current->back().Mnemonic = m[1];
    } else if (current && !current->empty() && std::regex_search(line, m, regLine)) {
      if (m[1] == "=>") current->back().St0 = m[2] == "Empty" ? "empty" : std::string(m[3]);
    } else if (current && !current->empty() && std::regex_search(line, m, statusLine)) {
      current->back().StatusWord = static_cast<unsigned>(std::stoul(m[1], nullptr, 16));
    } else if (current && !current->empty() && std::regex_search(line, m, controlLine)) {
      current->back().ControlWord = static_cast<unsigned>(std::stoul(m[1], nullptr, 16));
    }
  }
  return cases;
}

std::vector<TSeen> Traced(const std::string& label, const TCase& c) {
  const auto run = RunProgram({FLOORBENCH_CLI, "trace", label, "--precision", c.Precision, "--rounding", c.Rounding,
                               "--json", "-", "--", c.Value});
  EXPECT_EQ(run.Status, 0) << run.Err;
  std::vector<TSeen> seen;
  const nlohmann::json doc = nlohmann::json::parse(run.Out, nullptr, false);
  if (doc.is_discarded()) return seen;
  for (const auto& s : doc["trace"]["steps"]) {
    TSeen one;
    one.Offset = static_cast<std::uint64_t>(s["offset"].get<std::int64_t>());
    one.Mnemonic = s["text"].get<std::string>().substr(0, s["text"].get<std::string>().find(' '));
    // An empty ST(0) holds whatever was last popped from it: only "empty" is compared.
    one.St0 = s["st0"];
    one.ControlWord = static_cast<unsigned>(std::stoul(s["control_word"].get<std::string>(), nullptr, 16));
    one.StatusWord = static_cast<unsigned>(std::stoul(s["status_word"].get<std::string>(), nullptr, 16));
    seen.push_back(one);
  }
  return seen;
}

class TraceAgainstGdb : public testing::TestWithParam<const char*> {};

TEST_P(TraceAgainstGdb, TheSameInstructionsAndTheSameX87StateAfterEachStep) {
  const std::string label = GetParam();
  const std::string script = testing_process::TemporaryName("gdb");
  std::ofstream(script) << GdbScript(label);
  const auto gdb = RunProgram({GDB_PROGRAM, "-nx", "--batch", "-x", script, "--args", FLOORBENCH_CLI});
  ::unlink(script.c_str());
  ASSERT_EQ(gdb.Status, 0) << gdb.Err;
  const auto gdbCases = ParseGdb(gdb.Out);
  for (std::size_t i = 0; i < Cases.size(); ++i) {
    const TCase& c = Cases[i];
    SCOPED_TRACE(label + " " + c.Value + " " + c.Precision + " " + c.Rounding);
    const std::vector<TSeen> ours = Traced(label, c);
    const std::vector<TSeen>& theirs = gdbCases[i];
    ASSERT_FALSE(theirs.empty()) << gdb.Out.substr(0, 2000);
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t k = 0; k < ours.size(); ++k) {
      SCOPED_TRACE("step " + std::to_string(k + 1) + " " + ours[k].Mnemonic);
      EXPECT_EQ(ours[k].Offset, theirs[k].Offset);
      // libopcodes folds an fwait into the x87 instruction after it ("9b d9 2c 24": fldcw), which
      // the processor still executes as two steps.
      const bool folded = ours[k].Mnemonic == "wait" && k + 1 < ours.size() &&
                          (SameMnemonic(ours[k + 1].Mnemonic, theirs[k].Mnemonic) ||
                           (ours[k + 1].Mnemonic.starts_with("fn") && "f" + ours[k + 1].Mnemonic.substr(2) == theirs[k].Mnemonic));
      EXPECT_TRUE(folded || SameMnemonic(ours[k].Mnemonic, theirs[k].Mnemonic))
          << ours[k].Mnemonic << " / " << theirs[k].Mnemonic;
      // Each side's ST(0) after the step: its bits, or empty on both.
      if (theirs[k].St0 == "empty" || ours[k].St0 == "empty") EXPECT_EQ(ours[k].St0 == "empty", theirs[k].St0 == "empty");
      else EXPECT_EQ(Lower(ours[k].St0), Lower(theirs[k].St0));
      EXPECT_EQ(ours[k].ControlWord, theirs[k].ControlWord);
      EXPECT_EQ(ours[k].StatusWord, theirs[k].StatusWord);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(NineKernels, TraceAgainstGdb,
                         testing::Values("FloorExtendedQVM1", "FloorExtendedQVMPas1", "FloorExtendedZRW",
                                         "FloorDoubleQVM1", "FloorDoubleQVMPas1", "FloorDoubleZRW", "FloorSingleQVM1",
                                         "FloorSingleQVMPas1", "FloorSingleZRW"));

}  // namespace
