// SPDX-License-Identifier: MIT
#include "command/TraceCommand.h"

#include <capstone/capstone.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <signal.h>

#include "command/RunnerClient.h"
#include "kernels/PrecisionTraits.h"
#include "rtl/ControlWordBits.h"
#include "rtl/Conversions.h"

// Runs one kernel on one value step by step and turns the raw trace into a readable record.
// RunTraceCommand checks the request, narrows the value and obtains the trace; DescribeTrace then
// walks the steps, disassembling each and comparing the registers, x87 state and stack with those
// before it, and judges the outcome; Lines writes the report last, from the finished record. The
// observer gets the record and its lines even when the step limit was reached, after which
// ETraceStepLimit carries the same record to the caller.
ETraceStepLimit::ETraceStepLimit(TTraceRecord record)
    : Exception(record.Label + " did not return within " + std::to_string(record.Request.MaxSteps) +
                " steps (--max-steps): it spins, or needs a higher limit"),
      Record(std::move(record)) {}

namespace {

// One instruction as capstone reads it, its operands written as objdump -d writes them.
struct TMemoryOperand {
  int Base = -1, Index = -1;  // GPR numbers (trace::GprNames); -2: rip
  int Scale = 1;
  std::int64_t Displacement = 0;
  // In bytes; DescribeTrace passes over an operand of size 0.
  unsigned Size = 0;
};

// What DescribeTrace needs of one instruction, held in copies so that nothing points into
// capstone's memory after the read.
struct TInstruction {
  std::size_t Size = 0;
  std::string Mnemonic;
  std::string Text;
  std::vector<TMemoryOperand> Writes;  // the memory operands it writes
};

// capstone's register as our GPR number; -2 for rip, -1 for none or another.
int GprNumber(unsigned reg) {
  // These numbers index trace::GprNames and the Gpr array and are not the processor's encoding,
  // where rcx is 1 and rsp 4. DescribeTrace relies on rsp being 7.
  switch (reg) {
    case X86_REG_RAX: return 0;
    case X86_REG_RBX: return 1;
    case X86_REG_RCX: return 2;
    case X86_REG_RDX: return 3;
    case X86_REG_RSI: return 4;
    case X86_REG_RDI: return 5;
    case X86_REG_RBP: return 6;
    case X86_REG_RSP: return 7;
    case X86_REG_R8: return 8;
    case X86_REG_R9: return 9;
    case X86_REG_R10: return 10;
    case X86_REG_R11: return 11;
    case X86_REG_R12: return 12;
    case X86_REG_R13: return 13;
    case X86_REG_R14: return 14;
    case X86_REG_R15: return 15;
    case X86_REG_RIP: return -2;
    default: return -1;
  }
}

// objdump's habits on capstone's AT&T text: no space after a comma, every displacement in hex.
std::string ObjdumpOperands(const std::string& operands) {
  // Copies the text and rewrites two things: "$8, %rsp" becomes "$0x8,%rsp", and "-8(%rsp)"
  // becomes "-0x8(%rsp)". Digits in a register name such as %r8 are left alone, as a letter stands
  // before them.
  std::string out;
  for (std::size_t i = 0; i < operands.size(); ++i) {
    if (operands[i] == ',' && i + 1 < operands.size() && operands[i + 1] == ' ') {
      out += ',';
      ++i;
      continue;
    }
    // A decimal displacement or immediate (capstone writes those below 10 so): digits right
    // before '(' or after '$', that no "0x" or letter precedes.
    if (std::isdigit(static_cast<unsigned char>(operands[i])) &&
        (i == 0 || operands[i - 1] == ' ' || operands[i - 1] == ',' || operands[i - 1] == '-' || operands[i - 1] == '$')) {
      std::size_t end = i;
      while (end < operands.size() && std::isdigit(static_cast<unsigned char>(operands[end]))) ++end;
      const bool immediate = i > 0 && operands[i - 1] == '$';
      const bool displacement = end < operands.size() && operands[end] == '(';
      // The scale in "(%rax, %rcx, 4)" also starts after a space but ends at ')', so it stays
      // decimal. In "$0x10" the digits end at the x, which marks a number already in hex.
      if ((immediate || displacement) && (end == operands.size() || operands[end] != 'x')) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%llx", std::strtoull(operands.substr(i, end - i).c_str(), nullptr, 10));
        out += hex;
        // The loop's own ++i then moves on to end, the first character after the digits.
        i = end - 1;
        continue;
      }
    }
    out += operands[i];
  }
  return out;
}

// capstone is opened at the first trace, not linked: relocating its tables at start-up cost the
// window some 3 MB of its peak RSS and a millisecond before its first paint.
struct TCapstone {
  decltype(&::cs_open) Open = nullptr;
  decltype(&::cs_option) Option = nullptr;
  decltype(&::cs_disasm) Disasm = nullptr;
  decltype(&::cs_free) Free = nullptr;
  decltype(&::cs_close) Close = nullptr;

  // Null when the library or one of its functions is missing.
  static const TCapstone* Get() {
    // A static set by a lambda: the library is looked for once, also when threads arrive together,
    // and a failure is remembered as null and not tried again.
    static const TCapstone* const Loaded = [] () -> const TCapstone* {
      void* library = ::dlopen(FLOORBENCH_CAPSTONE_SONAME, RTLD_NOW | RTLD_LOCAL);
      if (!library) return nullptr;
      // Static, as its address is returned and must outlive the lambda. The library stays open
      // because these pointers lead into it.
      static TCapstone c;
      c.Open = reinterpret_cast<decltype(c.Open)>(::dlsym(library, "cs_open"));
      c.Option = reinterpret_cast<decltype(c.Option)>(::dlsym(library, "cs_option"));
      c.Disasm = reinterpret_cast<decltype(c.Disasm)>(::dlsym(library, "cs_disasm"));
      c.Free = reinterpret_cast<decltype(c.Free)>(::dlsym(library, "cs_free"));
      c.Close = reinterpret_cast<decltype(c.Close)>(::dlsym(library, "cs_close"));
      if (!c.Open || !c.Option || !c.Disasm || !c.Free || !c.Close) return nullptr;
      return &c;
    }();
    return Loaded;
  }
};

// Owns one capstone handle for the time of a trace. FCs is null only when the constructor throws,
// and then the destructor does not run, so the destructor needs no test.
class TDisassembler {
 public:
  TDisassembler() : FCs(TCapstone::Get()) {
    if (!FCs || FCs->Open(CS_ARCH_X86, CS_MODE_64, &FHandle) != CS_ERR_OK)
      throw Exception("trace: the disassembler did not start");
    FCs->Option(FHandle, CS_OPT_SYNTAX, CS_OPT_SYNTAX_ATT);
    // Without detail, capstone fills in no operands, and Read would find no memory writes.
    FCs->Option(FHandle, CS_OPT_DETAIL, CS_OPT_ON);
  }
  ~TDisassembler() { FCs->Close(&FHandle); }
  // A copy would close the same handle a second time.
  TDisassembler(const TDisassembler&) = delete;
  TDisassembler& operator=(const TDisassembler&) = delete;

  // Decodes one instruction at the start of code; address matters for operands that capstone
  // prints as targets. Bytes it cannot decode give "(bad)" with a size of 1, so the step still has
  // a text and a byte to show.
  TInstruction Read(const std::uint8_t* code, std::size_t size, std::uint64_t address) const {
    cs_insn* insn = nullptr;
    TInstruction out;
    if (FCs->Disasm(FHandle, code, size, address, 1, &insn) != 1) {
      out.Size = 1;
      out.Mnemonic = "(bad)";
      out.Text = "(bad)";
      return out;
    }
    out.Size = insn->size;
    out.Mnemonic = insn->mnemonic;
    const std::string operands = ObjdumpOperands(insn->op_str);
    char text[192];
    // Without operands the mnemonic stands alone, so that no padding trails it; otherwise it is
    // filled to six columns. snprintf cuts a text longer than the buffer.
    if (operands.empty()) std::snprintf(text, sizeof text, "%s", insn->mnemonic);
    else std::snprintf(text, sizeof text, "%-6s %s", insn->mnemonic, operands.c_str());
    out.Text = text;
    if (insn->detail) {
      const cs_x86& x86 = insn->detail->x86;
      for (int i = 0; i < x86.op_count; ++i) {
        const cs_x86_op& op = x86.operands[i];
        // Keeps memory operands that are written, including those both read and written; a plain
        // load is left out.
        if (op.type != X86_OP_MEM || !(op.access & CS_AC_WRITE)) continue;
        out.Writes.push_back({op.mem.base == X86_REG_INVALID ? -1 : GprNumber(op.mem.base),
                              op.mem.index == X86_REG_INVALID ? -1 : GprNumber(op.mem.index), op.mem.scale,
                              op.mem.disp, op.size});
      }
    }
    // Freed after the texts and operands have been copied out, since insn owns all of them.
    FCs->Free(insn, 1);
    return out;
  }

 private:
  const TCapstone* FCs;
  csh FHandle = 0;
};

// digits is a minimum width filled with zeros: 0x37f with 4 digits gives 0x037f, and a longer
// value is not cut.
std::string HexWord(std::uint64_t v, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(v));
  return text;
}

std::string SpacedBytes(const std::uint8_t* bytes, std::size_t size) {
  std::string out;
  char two[4];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    if (i) out += ' ';
    out += two;
  }
  return out;
}

// Sign and exponent first, as gdb's info float shows a register.
std::string Extended80Hex(const std::array<std::uint8_t, 10>& r) {
  std::string out = "0x";
  char two[4];
  // The register is stored with its low byte first, so the bytes are read from 9 down to 0: 1.0
  // comes out as 0x3fff8000000000000000.
  for (int i = 9; i >= 0; --i) {
    std::snprintf(two, sizeof two, "%02x", r[i]);
    out += two;
  }
  return out;
}

// Copies the 10 bytes that carry the value; the rest of a long double is padding. 21 significant
// digits are enough to tell any two 64-bit significands apart.
std::string Extended80Decimal(const std::array<std::uint8_t, 10>& r) {
  long double v = 0;
  std::memcpy(&v, r.data(), 10);
  char text[64];
  std::snprintf(text, sizeof text, "%.21Lg", v);
  return text;
}

// The order is that of the two-bit codes in the x87 tag word, so 3 is empty; DescribeTrace
// compares with that number directly.
const char* TagName(unsigned tag) {
  static const char* const names[] = {"valid", "zero", "special", "empty"};
  return names[tag & 3];
}

// The tag word is ordered by physical register, while ST(i) counts from TOP. With TOP 6, ST(3) is
// register (6 + 3) & 7 = 1, whose tag is in bits 2 and 3.
unsigned TagOfSt(const trace::TX87State& s, int i) {
  const unsigned top = (s.StatusWord >> 11) & 7;
  return (s.TagWord >> (2 * ((top + i) & 7))) & 3;
}

// sigabbrev_np gives the name without its prefix, FPE for SIGFPE, and null for a number it does
// not know.
std::string SignalName(int signal) {
  const char* name = sigabbrev_np(signal);
  return name ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

// Reads as many bytes as the precision has: 4 for single, 8 for double, and for extended 8 of
// significand plus 2 of sign and exponent.
verify::TBits ArgumentBits(TPrecision precision, const std::array<std::uint8_t, 16>& argument) {
  verify::TBits bits;
  if (precision == TPrecision::Single) {
    std::uint32_t lo;
    std::memcpy(&lo, argument.data(), 4);
    bits.Lo = lo;
  } else {
    std::memcpy(&bits.Lo, argument.data(), 8);
    if (precision == TPrecision::Extended) std::memcpy(&bits.Hi, argument.data() + 8, 2);
  }
  return bits;
}

// An empty register shows no value, since the bits left in it mean nothing.
std::string StLine(const TTraceStRegister& r) {
  const std::string st = "\t    ST(" + std::to_string(r.Index) + ") = ";
  return r.Tag == "empty" ? st + "empty" : st + r.Decimal + " (" + r.Hex + ", " + r.Tag + ")";
}

// The report pane's format: the label, a tab, the text; a step's lines are continuation lines.
std::vector<std::string> Lines(const TTraceRecord& r) {
  std::vector<std::string> lines;
  lines.push_back(r.Label + "\ttrace of " + r.ArgumentDecimal + " (" + r.ArgumentHex + ") under control word " +
                  HexWord(r.Request.ControlWord, 4) + " (" + ControlWordFields(r.Request.ControlWord) + ")");
  for (const TTraceStep& s : r.Steps) {
    char head[320], offset[32];
    // The sign is written by hand because %llx takes an unsigned number; an address below the
    // entry shows as -0x10 and not as a long row of f digits.
    std::snprintf(offset, sizeof offset, "%s0x%llx", s.Offset < 0 ? "-" : "+",
                  static_cast<unsigned long long>(s.Offset < 0 ? -s.Offset : s.Offset));
    std::snprintf(head, sizeof head, "\t%4d  %-8s %-24s %s", s.Number, offset, s.Bytes.c_str(), s.Text.c_str());
    lines.push_back(head);
    for (const TTraceStRegister& st : s.St) lines.push_back(StLine(st));
    if (s.ControlChanged) lines.push_back("\t    CW " + HexWord(s.ControlWord, 4) + " (" + s.ControlText + ")");
    // The status word is shown when something moved: a register, a flag, the control word or the
    // word itself. Step n sits at index n - 1, so n - 2 is the step before it, and Number > 1
    // guards the first. The search depends on StatusWordFields writing "flags" when one was
    // raised.
    if (!s.St.empty() || s.StatusText.find("flags") != std::string::npos || s.ControlChanged ||
        (s.Number > 1 && s.StatusWord != r.Steps[s.Number - 2].StatusWord))
      lines.push_back("\t    SW " + HexWord(s.StatusWord, 4) + " (" + s.StatusText + ")");
    for (const auto& [name, value] : s.Registers) lines.push_back("\t    " + name + " = " + HexWord(value, 16));
    for (const TTraceMemory& m : s.Memory) {
      char offset[32];
      std::snprintf(offset, sizeof offset, "%s0x%llx", m.Offset < 0 ? "-" : "",
                    static_cast<unsigned long long>(m.Offset < 0 ? -m.Offset : m.Offset));
      lines.push_back("\t    [" + std::string(offset) + "(entry %rsp)] = " + m.Bytes);
    }
  }
  if (!r.Fault.empty()) lines.push_back(r.Label + "\tstopped by " + r.Fault);
  std::string expected = r.Reference.InDomain ? RTLIntToStr(r.Reference.Floor) : "the invalid-operation fault";
  lines.push_back(r.Label + "\tresult " + (r.Result ? RTLIntToStr(*r.Result) : "none") + ", floor " + expected +
                  ", " + std::to_string(r.Steps.size()) + " steps");
  lines.push_back(r.Label + "\t" + (r.Passed ? "Passed" : "Failed" + (r.Why.empty() ? "" : " (" + r.Why + ")")));
  return lines;
}

// The argument at the kernel's width under the request's word, here, before any child: a value
// the width cannot hold faults as the floor verb's narrowing does (behind a call, so that the
// fault unwinds), instead of leaving the exception pending for the kernel's first x87 step.
template <typename T>
[[gnu::noinline]] long double NarrowedUnder(long double x, std::uint16_t word) {
  std::uint16_t saved;
  asm volatile("fnstcw %0" : "=m"(saved));
  // The flags are cleared before the new word is loaded, because one left over from earlier work
  // would raise its exception as soon as the word unmasks it.
  asm volatile("fnclex\n\tfldcw %0" : : "m"(word));
  // The conversion rounds by the control word now loaded; volatile makes the store really happen
  // at this place, between the two loads of the word.
  volatile T narrowed = static_cast<T>(x);
  // The x87 reports an unmasked exception at the next waiting instruction, so this wait brings it
  // out here.
  asm volatile("fwait");
  asm volatile("fldcw %0" : : "m"(saved));
  return narrowed;
}

}  // namespace

std::uint16_t SettingControlWord(verify::TSetting setting) {
  // Clears both fields before setting them, so the exception masks stay those of the startup word.
  // Setting {2, 1} gives 53-bit precision and rounding down, by the tables in ControlWordFields.
  return static_cast<std::uint16_t>((X87_CW_STARTUP & ~(X87_CW_PC_FIELD | X87_CW_RC_FIELD)) |
                                    (setting.PrecisionControl << X87_CW_PC_SHIFT) |
                                    (setting.RoundingControl << X87_CW_RC_SHIFT));
}

// Bits 0 to 5 are the exception masks, and a set bit means masked. 0x0332 reads "PC 64-bit, RC
// nearest, masked PM UM DM, unmasked OM ZM IM": the highest bit comes first.
std::string ControlWordFields(std::uint16_t word) {
  static const char* const pc[] = {"24-bit", "reserved", "53-bit", "64-bit"};
  static const char* const rc[] = {"nearest", "down", "up", "toward zero"};
  static const char* const masks[] = {"IM", "DM", "ZM", "OM", "UM", "PM"};
  std::string masked, unmasked;
  for (int bit = 5; bit >= 0; --bit) {
    std::string& into = (word >> bit) & 1 ? masked : unmasked;
    into += std::string(into.empty() ? "" : " ") + masks[bit];
  }
  std::string out = std::string("PC ") + pc[(word >> X87_CW_PC_SHIFT) & 3] + ", RC " + rc[(word >> X87_CW_RC_SHIFT) & 3];
  if (!masked.empty()) out += ", masked " + masked;
  if (!unmasked.empty()) out += ", unmasked " + unmasked;
  return out;
}

// The exception flags stay set until cleared, so only those absent from before are listed as
// raised. For 0x3821 after 0x3801 the text is TOP 7, all condition codes 0, and "flags PE",
// although IE is set in both.
std::string StatusWordFields(std::uint16_t word, std::uint16_t before) {
  static const char* const flags[] = {"IE", "DE", "ZE", "OE", "UE", "PE", "SF"};
  char head[64];
  std::snprintf(head, sizeof head, "TOP %u, C3 %u C2 %u C1 %u C0 %u", (word >> 11) & 7u, (word >> 14) & 1u,
                (word >> 10) & 1u, (word >> 9) & 1u, (word >> 8) & 1u);
  std::string raised;
  for (int bit = 0; bit < 7; ++bit)
    if (((word >> bit) & 1) && !((before >> bit) & 1)) raised += std::string(raised.empty() ? "" : " ") + flags[bit];
  return raised.empty() ? std::string(head) : std::string(head) + ", flags " + raised;
}

// Replays the raw steps against a running copy of the state, so that each step lists what it
// changed. Returns a whole record for every kind of end; the verdict is in Passed and Why, and a
// failed kernel raises no exception here.
TTraceRecord DescribeTrace(const TTraceRequest& request, TPrecision precision, const std::string& label, bool loaded,
                           const trace::TRawTrace& raw) {
  TTraceRecord r;
  r.Request = request;
  r.Precision = precision;
  r.Label = label;
  r.Loaded = loaded;
  r.End = raw.End;
  const verify::TBits bits = ArgumentBits(precision, raw.Argument);
  r.ArgumentDecimal = verify::DecimalText(precision, bits);
  r.ArgumentHex = verify::HexText(precision, bits);
  r.Reference = verify::ReferenceFloor(precision, bits);

  for (int i = 0; i < 8; ++i) {
    const unsigned tag = TagOfSt(raw.X87AtEntry, i);
    r.StAtEntry.push_back({i, tag == 3 ? "empty" : Extended80Decimal(raw.X87AtEntry.St[i]),
                           Extended80Hex(raw.X87AtEntry.St[i]), TagName(tag)});
  }
  const TDisassembler disassembler;
  // regs and x87 hold the state before the step being described and move on at the end of each
  // turn.
  trace::TRegisters regs = raw.AtEntry;
  trace::TX87State x87 = raw.X87AtEntry;
  // Entry 7 is rsp; stack addresses are shown as offsets from its value at entry, which stays
  // fixed while rsp moves.
  const std::uint64_t entryRsp = raw.AtEntry.Gpr[7];
  std::vector<std::uint8_t> shadow = raw.StackAtEntry;
  for (const trace::TRawStep& raw_step : raw.Steps) {
    TTraceStep s;
    s.Number = static_cast<int>(r.Steps.size()) + 1;
    s.Address = raw_step.Address;
    // The unsigned difference wraps for an address below the entry, and the cast turns it into a
    // negative offset.
    s.Offset = static_cast<std::int64_t>(raw_step.Address - raw.Entry);
    const TInstruction insn = disassembler.Read(raw_step.Code.data(), raw_step.Code.size(), raw_step.Address);
    // The step holds a fixed number of code bytes, so the size is limited to those.
    s.Bytes = SpacedBytes(raw_step.Code.data(), std::min(insn.Size, raw_step.Code.size()));
    s.Mnemonic = insn.Mnemonic;
    s.Text = insn.Text;
    const trace::TX87State& after = raw_step.X87After;
    for (int i = 0; i < 8; ++i) {
      const unsigned tag = TagOfSt(after, i);
      // A register counts as changed when its value or tag moved, ST(i) by stack position.
      if (after.St[i] == x87.St[i] && tag == TagOfSt(x87, i)) continue;
      // An empty register whose leftover bits differ is no change. A push onto a stack of one
      // value moves TOP, so it lists the new ST(0) and the old value as ST(1), and leaves out the
      // positions empty both before and after.
      if (tag == 3 && TagOfSt(x87, i) == 3) continue;
      s.St.push_back({i, tag == 3 ? "empty" : Extended80Decimal(after.St[i]), Extended80Hex(after.St[i]), TagName(tag)});
    }
    s.St0Hex = TagOfSt(after, 0) == 3 ? "empty" : Extended80Hex(after.St[0]);
    s.ControlWord = after.ControlWord;
    s.ControlText = ControlWordFields(after.ControlWord);
    s.ControlChanged = after.ControlWord != x87.ControlWord;
    s.StatusWord = after.StatusWord;
    // Passes the word before this step, so the text names the flags that this step raised.
    s.StatusText = StatusWordFields(after.StatusWord, x87.StatusWord);
    for (int i = 0; i < trace::GprCount; ++i)
      if (raw_step.After.Gpr[i] != regs.Gpr[i]) s.Registers.emplace_back(trace::GprNames[i], raw_step.After.Gpr[i]);
    if (raw_step.After.Rflags != regs.Rflags) s.Registers.emplace_back("rflags", raw_step.After.Rflags);
    // The shadow of the stack window follows every change; an operand's store shows whole, even
    // where it wrote the bytes already there, and a change no operand names (a call's push) too.
    for (const trace::TMemoryWrite& w : raw_step.Writes)
      if (w.Address >= raw.StackBase && w.Address - raw.StackBase + w.Bytes.size() <= shadow.size())
        std::copy(w.Bytes.begin(), w.Bytes.end(), shadow.begin() + static_cast<std::ptrdiff_t>(w.Address - raw.StackBase));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> stored;  // [from, to)
    for (const TMemoryOperand& op : insn.Writes) {
      const auto reg = [&](int n) -> std::uint64_t {
        // Registers are taken from before the step, as the instruction formed its address from
        // them. rip counts from the next instruction, hence the size added, and a missing base or
        // index counts as 0.
        return n == -2 ? raw_step.Address + insn.Size : n >= 0 ? regs.Gpr[n] : 0;
      };
      // Base + index * scale + displacement in unsigned arithmetic, where a negative displacement
      // wraps to the right address: 0x1000 + 2 * 4 - 8 is 0x1000.
      const std::uint64_t address = reg(op.Base) + reg(op.Index) * static_cast<std::uint64_t>(op.Scale) +
                                    static_cast<std::uint64_t>(op.Displacement);
      if (op.Size == 0 || (op.Base < 0 && op.Base != -2 && op.Index < 0 && op.Base != -1)) continue;
      stored.emplace_back(address, address + op.Size);
      TTraceMemory m{address, static_cast<std::int64_t>(address - entryRsp), "(not read)"};
      // Read from the shadow after this step's writes went in, so the bytes are the new ones. An
      // address outside the recorded stack window keeps "(not read)". The test against the base
      // comes first, as the subtraction would wrap below it.
      if (address >= raw.StackBase && address - raw.StackBase + op.Size <= shadow.size())
        m.Bytes = SpacedBytes(shadow.data() + (address - raw.StackBase), op.Size);
      s.Memory.push_back(m);
    }
    for (const trace::TMemoryWrite& w : raw_step.Writes) {
      // A write is covered when it lies wholly inside the range of one operand; otherwise it gets
      // an entry of its own, with the bytes that the trace recorded.
      const bool named = std::any_of(stored.begin(), stored.end(), [&](const auto& range) {
        return w.Address >= range.first && w.Address + w.Bytes.size() <= range.second;
      });
      if (!named)
        s.Memory.push_back({w.Address, static_cast<std::int64_t>(w.Address - entryRsp), SpacedBytes(w.Bytes.data(), w.Bytes.size())});
    }
    // Must stay after all the comparisons above, which need the state before the step.
    regs = raw_step.After;
    x87 = after;
    r.Steps.push_back(std::move(s));
  }

  if (raw.End == trace::TTraceEnd::Signal) {
    char where[64];
    const auto offset = static_cast<std::int64_t>(raw.SignalAddress - raw.Entry);
    std::snprintf(where, sizeof where, " at %s0x%llx", offset < 0 ? "-" : "+",
                  static_cast<unsigned long long>(offset < 0 ? -offset : offset));
    // Without a known entry the offset has no meaning, so the signal is named alone.
    r.Fault = SignalName(raw.Signal) + (raw.Entry ? where : "");
  } else if (raw.End == trace::TTraceEnd::NotEntered) {
    r.Fault = raw.Signal ? SignalName(raw.Signal) + " before the kernel's first instruction" : "an end before the kernel's first instruction";
  }
  if (raw.End == trace::TTraceEnd::Returned) r.Result = raw.Result;

  // The verdict for this one value, as verify judges a call.
  if (raw.End == trace::TTraceEnd::Returned) {
    // After the loop x87 holds the state after the last step, or the entry state when there were
    // no steps.
    const unsigned topIn = (raw.X87AtEntry.StatusWord >> 11) & 7, topOut = (x87.StatusWord >> 11) & 7;
    // The first reason found is the one reported: a return where a fault was due, then a wrong
    // value, then a changed control word, then the register stack. A right floor with a changed
    // control word therefore still fails.
    if (!r.Reference.InDomain) r.Why = "returned instead of raising the invalid-operation fault";
    else if (raw.Result != r.Reference.Floor) r.Why = "expected " + RTLIntToStr(r.Reference.Floor) + ", got " + RTLIntToStr(raw.Result);
    else if (x87.ControlWord != raw.X87AtEntry.ControlWord)
      r.Why = "the control word was " + HexWord(raw.X87AtEntry.ControlWord, 4) + " on entry and " + HexWord(x87.ControlWord, 4) + " on return";
    else if (topIn != topOut || x87.TagWord != raw.X87AtEntry.TagWord) r.Why = "the x87 register stack is not as on entry";
    r.Passed = r.Why.empty();
  } else if (raw.End == trace::TTraceEnd::Signal && raw.Signal == SIGFPE && !r.Reference.InDomain) {
    r.Passed = true;  // out of the domain the fault is the right answer
  } else if (raw.End == trace::TTraceEnd::StepLimit) {
    r.Why = "no return within " + std::to_string(request.MaxSteps) + " steps";
  } else {
    r.Why = "stopped by " + r.Fault;
  }
  // Comes last, as the report reads the steps, the fault, the result and the verdict.
  r.Lines = Lines(r);
  return r;
}

// Refuses a bad step limit or a kernel outside the catalogue before any work is done. The value is
// narrowed before ItemStarted, so a value that faults there does not show as a started item.
TTraceRecord RunTraceCommand(const TTraceRequest& request, TTraceObserver& observer) {
  if (request.MaxSteps < 1 || request.MaxSteps > trace::MostMaxSteps)
    throw EArgumentError("the step limit must be within 1 .. " + std::to_string(trace::MostMaxSteps));
  const TKernelTarget& target = request.Kernel;
  if (target.Index < 0 || target.Index >= KernelCount(target.Precision))
    throw EArgumentError("trace takes a catalogue kernel, not " + target.Label);
  // A value given as a number goes before the text, which is parsed only when there is none.
  long double x = request.Value ? *request.Value : RTLStrToFloat(request.ValueText);
  // Extended needs no narrowing, as long double already has its width.
  if (target.Precision == TPrecision::Double) x = NarrowedUnder<double>(x, request.ControlWord);
  if (target.Precision == TPrecision::Single) x = NarrowedUnder<float>(x, request.ControlWord);
  observer.ItemStarted(target.Precision, target.Label);
  // Null means that the kernel is not a loaded one; its function is then taken from the catalogue
  // of its precision by index.
  const TLoadedKernel* loaded = LoadedKernelNamed(target.Label);
  trace::TRawTrace raw;
  if (loaded) {
    raw = TraceLoadedKernel(*loaded, x, request.ControlWord, request.MaxSteps);
  } else {
    // Each precision has a catalogue type of its own, so the function is fetched in a generic
    // lambda and passed on as a plain address.
    const void* function = VisitPrecision(target.Precision, [&](auto traits) {
      return reinterpret_cast<const void*>(decltype(traits)::Catalogue()[target.Index].Function);
    });
    raw = trace::TraceKernel(target.Precision, function, x, request.ControlWord, request.MaxSteps);
  }
  TTraceRecord record = DescribeTrace(request, target.Precision, target.Label, loaded != nullptr, raw);
  observer.Traced(record);
  for (const std::string& line : record.Lines) observer.AppendLine(line);
  // Thrown after the observer has received the steps and the lines, so a kernel that spins still
  // leaves its trace. The record is moved here, which ends its use in this function.
  if (record.End == trace::TTraceEnd::StepLimit) throw ETraceStepLimit(std::move(record));
  return record;
}
