// SPDX-License-Identifier: MIT
#include "command/Tracer.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "rtl/Exceptions.h"

namespace trace {

// Entry i names slot i of the Gpr array that RegistersOf fills, so the two lists must keep the
// same order. It is not the hardware's encoding order, where rcx comes before rbx.
const std::array<const char*, GprCount> GprNames = {"rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rbp", "rsp",
                                                     "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};

namespace {

// The child's whole life: stopped until the tracer is ready, then the one call. Nothing here
// allocates: the parent may have had other threads when it forked.
template <typename T>
[[gnu::noinline]] void CallKernel(const void* function, long double x) {
  const T narrowed = static_cast<T>(x);  // under the loaded word, as the slot's callers narrow
  // The cast gives the call the System V convention for T: a long double travels on the stack, a
  // double or float in xmm0. TraceKernel reads the argument back from those same places. The
  // volatile result keeps the store after the call.
  volatile std::int64_t result = reinterpret_cast<std::int64_t (*)(T)>(const_cast<void*>(function))(narrowed);
  (void)result;
}

// PTRACE_TRACEME comes before the SIGSTOP so that the parent's first wait reports a stop. If
// either early check fails, the child exits with 126 instead, and TraceKernel turns the missing
// stop into an exception. Leaving through _exit skips the exit handlers and stdio buffers
// inherited from the parent.
[[noreturn]] void RunChild(TPrecision precision, const void* function, long double x, std::uint16_t controlWord,
                          bool (*inChild)()) {
  if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
  if (inChild && !inChild()) _exit(126);
  raise(SIGSTOP);
  // Pending exception flags are cleared first: if the new control word unmasks one that is already
  // raised, the next waiting x87 instruction would fault before the kernel has done anything.
  asm volatile("fnclex\n\tfldcw %0" : : "m"(controlWord));
  switch (precision) {
    case TPrecision::Extended: CallKernel<long double>(function, x); break;
    case TPrecision::Double: CallKernel<double>(function, x); break;
    case TPrecision::Single: CallKernel<float>(function, x); break;
  }
  _exit(0);
}

TRegisters RegistersOf(const user_regs_struct& r) {
  TRegisters out;
  out.Gpr = {r.rax, r.rbx, r.rcx, r.rdx, r.rsi, r.rdi, r.rbp, r.rsp, r.r8, r.r9, r.r10, r.r11, r.r12, r.r13, r.r14, r.r15};
  out.Rip = r.rip;
  out.Rflags = r.eflags;
  return out;
}

// 0 valid, 1 zero, 2 special, 3 empty; FXSAVE keeps only "empty or not", per physical register.
std::uint16_t FullTagWord(const user_fpregs_struct& f) {
  // TOP, the physical number of the register that is ST(0), sits in bits 11 to 13 of the status
  // word.
  const unsigned top = (f.swd >> 11) & 7;
  std::uint16_t tags = 0;
  for (unsigned physical = 0; physical < 8; ++physical) {
    unsigned tag = 3;
    if (f.ftw & (1u << physical)) {
      // The save area is in stack order, 16 bytes a slot with ST(0) first, while the tags go by
      // physical register. With TOP 7, physical 7 is slot 0 and physical 0 is slot (0 - 7) & 7 =
      // 1, that is ST(1).
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(f.st_space) + 16 * ((physical - top) & 7);
      std::uint64_t significand;
      std::memcpy(&significand, bytes, 8);
      const unsigned exponent = (bytes[8] | (bytes[9] << 8)) & 0x7FFF;
      // Infinities and NaNs have the highest exponent and are special. Exponent 0 is zero or a
      // denormal, by the significand. Otherwise the explicit integer bit, bit 63, must be set:
      // 1.0, with exponent 0x3FFF and that bit set, is valid.
      if (exponent == 0x7FFF) tag = 2;
      else if (exponent == 0) tag = significand == 0 ? 1 : 2;
      else tag = (significand >> 63) ? 0 : 2;
    }
    // Two bits a register, physical 0 lowest, so an empty stack gives 0xFFFF.
    tags |= static_cast<std::uint16_t>(tag << (2 * physical));
  }
  return tags;
}

TX87State X87Of(const user_fpregs_struct& f) {
  TX87State out;
  out.ControlWord = f.cwd;
  out.StatusWord = f.swd;
  out.TagWord = FullTagWord(f);
  // Only the first 10 bytes of each 16-byte slot belong to the register; St keeps stack order,
  // St[0] being ST(0).
  for (int i = 0; i < 8; ++i) std::memcpy(out.St[i].data(), reinterpret_cast<const std::uint8_t*>(f.st_space) + 16 * i, 10);
  return out;
}

// As much of [address, address + size) as is mapped; the rest stays zero.
void ReadChild(pid_t pid, std::uint64_t address, std::uint8_t* into, std::size_t size) {
  // Zeroing first is what makes a partial read well defined: whatever is not copied below reads as
  // zero, including after an early return.
  std::memset(into, 0, size);
  iovec local{into, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  if (process_vm_readv(pid, &local, 1, &remote, 1, 0) >= 0) return;
  // Across an unmapped page: word by word, as far as it goes.
  for (std::size_t at = 0; at < size; at += sizeof(long)) {
    // The peeked word is the return value itself, so -1 can be real data; only errno, cleared
    // beforehand, tells a failure from it.
    errno = 0;
    const long word = ptrace(PTRACE_PEEKDATA, pid, reinterpret_cast<void*>(address + at), nullptr);
    if (errno != 0) return;
    // The last word may reach past the buffer, so the copy is cut: for a size of 15, the word at 8
    // gives only 7 bytes.
    std::memcpy(into + at, &word, std::min(sizeof word, size - at));
  }
}

// Owns the forked process: leaving TraceKernel by any return or exception kills the child and
// reaps it, so no stopped process or zombie is left. Copying is deleted because two owners would
// each kill and wait for the same pid.
class TChild {
 public:
  explicit TChild(pid_t pid) : FPid(pid) {}
  ~TChild() {
    kill(FPid, SIGKILL);
    int status;
    while (waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  pid_t Pid() const { return FPid; }
  // Returns the raw wait status, to be decoded with the WIF macros. An interrupted wait is
  // repeated; any other failure throws.
  int Wait() {
    int status = 0;
    while (waitpid(FPid, &status, 0) < 0)
      if (errno != EINTR) throw Exception(std::string("trace: cannot wait for the kernel's process: ") + std::strerror(errno));
    return status;
  }

 private:
  pid_t FPid;
};

// Reads errno, so it has to be called directly after the call that failed.
[[noreturn]] void Refused(const char* what) {
  throw Exception(std::string("trace: ") + what + ": " + std::strerror(errno));
}

// The register requests work only on a stopped child, so callers reach this and GetFpRegs only
// after a Wait that reported a stop.
user_regs_struct GetRegs(pid_t pid) {
  user_regs_struct r{};
  if (ptrace(PTRACE_GETREGS, pid, nullptr, &r) != 0) Refused("cannot read the kernel's registers");
  return r;
}
user_fpregs_struct GetFpRegs(pid_t pid) {
  user_fpregs_struct f{};
  if (ptrace(PTRACE_GETFPREGS, pid, nullptr, &f) != 0) Refused("cannot read the kernel's x87 registers");
  return f;
}

// The changed bytes of the stack window, run by run.
std::vector<TMemoryWrite> Changes(std::uint64_t base, const std::vector<std::uint8_t>& before,
                                  const std::vector<std::uint8_t>& after) {
  // Both snapshots must have the same size. If bytes 1 and 2 of a window differ and 0 and 3 do
  // not, the result is one write at base + 1 with two bytes. An unchanged byte splits a run, and a
  // store of the value already there leaves no trace.
  std::vector<TMemoryWrite> writes;
  for (std::size_t at = 0; at < before.size();) {
    if (before[at] == after[at]) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < before.size() && before[end] != after[end]) ++end;
    writes.push_back({base + at, std::vector<std::uint8_t>(after.begin() + at, after.begin() + end)});
    at = end;
  }
  return writes;
}

}  // namespace

// Forks a child, meets it at its SIGSTOP, lets it run to a breakpoint on the kernel's entry, takes
// the entry state, then single-steps and records until the kernel returns, a signal stops it or
// maxSteps is used up. Those outcomes come back in End and Signal; a failure of the tracing itself
// throws.
TRawTrace TraceKernel(TPrecision precision, const void* function, long double x, std::uint16_t controlWord,
                      std::uint64_t maxSteps, bool (*inChild)()) {
  const pid_t pid = fork();
  if (pid < 0) Refused("cannot start the kernel's process");
  if (pid == 0) RunChild(precision, function, x, controlWord, inChild);
  TChild child(pid);
  TRawTrace trace;
  int status = child.Wait();
  if (!WIFSTOPPED(status) || WSTOPSIG(status) != SIGSTOP)
    throw Exception("trace: the kernel's process could not be traced (ptrace refused)");
  // Ties the child's life to the tracer's: if this process dies, the system kills the child too.
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_EXITKILL));

  // A breakpoint on the kernel's first byte: the call's set-up runs at full speed.
  const auto entry = reinterpret_cast<std::uint64_t>(function);
  errno = 0;
  const long original = ptrace(PTRACE_PEEKTEXT, pid, reinterpret_cast<void*>(entry), nullptr);
  if (errno != 0) Refused("cannot read the kernel's code");
  // 0xCC is int3. The machine is little-endian, so the low byte of the word is the byte at entry,
  // and the seven bytes after it are written back unchanged.
  const long trapped = (original & ~0xFFL) | 0xCC;
  if (ptrace(PTRACE_POKETEXT, pid, reinterpret_cast<void*>(entry), reinterpret_cast<void*>(trapped)) != 0)
    Refused("cannot place a breakpoint");
  if (ptrace(PTRACE_CONT, pid, nullptr, nullptr) != 0) Refused("cannot run the kernel's process");
  status = child.Wait();
  if (!WIFSTOPPED(status)) return trace;  // ended before the kernel: NotEntered
  user_regs_struct regs = GetRegs(pid);
  // After int3 the instruction pointer is one past the breakpoint, hence entry + 1. Any other stop
  // happened before the kernel was reached; its signal and address are kept and End stays as it
  // was initialised.
  if (WSTOPSIG(status) != SIGTRAP || regs.rip != entry + 1) {
    trace.Signal = WSTOPSIG(status);
    trace.SignalAddress = regs.rip;
    return trace;
  }
  if (ptrace(PTRACE_POKETEXT, pid, reinterpret_cast<void*>(entry), reinterpret_cast<void*>(original)) != 0)
    Refused("cannot remove the breakpoint");
  // With the original byte back in place, execution has to go back to it; otherwise the child
  // would resume at the second byte of the first instruction.
  regs.rip = entry;
  if (ptrace(PTRACE_SETREGS, pid, nullptr, &regs) != 0) Refused("cannot set the kernel's registers");

  trace.Entry = entry;
  trace.AtEntry = RegistersOf(regs);
  const user_fpregs_struct fp = GetFpRegs(pid);
  trace.X87AtEntry = X87Of(fp);
  // At entry the return address is at rsp, so a long double argument starts at rsp + 8; a double
  // or float is in the low bytes of xmm0, the first register of the saved block.
  if (precision == TPrecision::Extended) ReadChild(pid, regs.rsp + 8, trace.Argument.data(), trace.Argument.size());
  else std::memcpy(trace.Argument.data(), fp.xmm_space, trace.Argument.size());

  std::uint64_t returnAddress = 0;
  ReadChild(pid, regs.rsp, reinterpret_cast<std::uint8_t*>(&returnAddress), sizeof returnAddress);
  // The value of rsp once ret has popped the 8-byte return address.
  const std::uint64_t callerRsp = regs.rsp + 8;
  // The window is fixed from here on, StackBelow bytes under the entry rsp and StackAbove from it
  // upward; stores outside it are not recorded.
  const std::uint64_t base = regs.rsp - StackBelow;
  std::vector<std::uint8_t> before(StackBelow + StackAbove), after(before.size());
  ReadChild(pid, base, before.data(), before.size());
  trace.StackBase = base;
  trace.StackAtEntry = before;

  // Holds unless the loop ends by a return or a signal, which overwrite it.
  trace.End = TTraceEnd::StepLimit;
  std::uint64_t rip = entry;
  for (std::uint64_t n = 0; n < maxSteps; ++n) {
    TRawStep step;
    step.Address = rip;
    // Read before the step, while rip still points at the instruction about to run. A full-size
    // block is taken, so it can include bytes of the instructions that follow.
    ReadChild(pid, rip, step.Code.data(), step.Code.size());
    if (ptrace(PTRACE_SINGLESTEP, pid, nullptr, nullptr) != 0) Refused("cannot step the kernel");
    status = child.Wait();
    if (!WIFSTOPPED(status)) {
      trace.End = TTraceEnd::Signal;
      // The child is gone: the signal that killed it, or 0 when it exited by itself.
      trace.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      trace.SignalAddress = rip;
      return trace;
    }
    regs = GetRegs(pid);
    if (WSTOPSIG(status) != SIGTRAP) {
      // A fault stops the child before its handler runs, at the faulting instruction.
      trace.End = TTraceEnd::Signal;
      // The faulting instruction did not complete, so it gets no entry in Steps; SignalAddress is
      // what identifies it.
      trace.Signal = WSTOPSIG(status);
      trace.SignalAddress = regs.rip;
      return trace;
    }
    step.After = RegistersOf(regs);
    step.X87After = X87Of(GetFpRegs(pid));
    ReadChild(pid, base, after.data(), after.size());
    step.Writes = Changes(base, before, after);
    // This snapshot becomes the baseline for the next step, and the old buffer is reused, since
    // ReadChild overwrites all of it.
    before.swap(after);
    trace.Steps.push_back(std::move(step));
    rip = regs.rip;
    // Both conditions are needed: code may pass the return address at a deeper stack level, for
    // instance in a recursive call. The ret itself has already been recorded as the last step.
    if (rip == returnAddress && regs.rsp == callerRsp) {
      trace.End = TTraceEnd::Returned;
      trace.Result = static_cast<std::int64_t>(regs.rax);
      return trace;
    }
  }
  return trace;
}

// ---- as data ----

namespace {

// Two lowercase digits a byte, in memory order: db 6c becomes "db6c". FromHex accepts only this
// form.
std::string Hex(const std::uint8_t* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// The limit is in bytes, not digits, and is checked before anything is decoded. Odd lengths and
// uppercase digits are refused; an empty string gives an empty vector.
std::vector<std::uint8_t> FromHex(const nlohmann::json& j, std::size_t most) {
  if (!j.is_string()) throw Exception("trace: malformed trace (bytes)");
  const std::string& s = j.get_ref<const std::string&>();
  if (s.size() % 2 != 0 || s.size() / 2 > most) throw Exception("trace: malformed trace (bytes)");
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      throw Exception("trace: malformed trace (bytes)");
    };
    out.push_back(static_cast<std::uint8_t>(nibble(s[i]) * 16 + nibble(s[i + 1])));
  }
  return out;
}

// FromHex only sets an upper limit; here a shorter string is refused too, so no array is left
// partly filled.
template <std::size_t N>
std::array<std::uint8_t, N> FixedFromHex(const nlohmann::json& j) {
  const std::vector<std::uint8_t> v = FromHex(j, N);
  if (v.size() != N) throw Exception("trace: malformed trace (bytes)");
  std::array<std::uint8_t, N> out{};
  std::copy(v.begin(), v.end(), out.begin());
  return out;
}

// Negative numbers, fractions and absent fields are all refused, with the field's name in the
// message.
std::uint64_t Unsigned(const nlohmann::json& j, const char* name) {
  if (!j.is_object() || !j.contains(name) || !j[name].is_number_unsigned())
    throw Exception(std::string("trace: malformed trace (") + name + ")");
  return j[name].get<std::uint64_t>();
}

nlohmann::json RegistersJson(const TRegisters& r) {
  return {{"gpr", r.Gpr}, {"rip", r.Rip}, {"rflags", r.Rflags}};
}
// The count is checked first, so a list of another length cannot leave registers unset or run past
// Gpr.
TRegisters RegistersFromJson(const nlohmann::json& j) {
  TRegisters r;
  if (!j.is_object() || !j.contains("gpr") || !j["gpr"].is_array() || j["gpr"].size() != GprCount)
    throw Exception("trace: malformed trace (gpr)");
  for (int i = 0; i < GprCount; ++i) {
    if (!j["gpr"][i].is_number_unsigned()) throw Exception("trace: malformed trace (gpr)");
    r.Gpr[i] = j["gpr"][i].get<std::uint64_t>();
  }
  r.Rip = Unsigned(j, "rip");
  r.Rflags = Unsigned(j, "rflags");
  return r;
}

nlohmann::json X87Json(const TX87State& s) {
  nlohmann::json st = nlohmann::json::array();
  for (const auto& r : s.St) st.push_back(Hex(r.data(), r.size()));
  return {{"cw", s.ControlWord}, {"sw", s.StatusWord}, {"tw", s.TagWord}, {"st", st}};
}
TX87State X87FromJson(const nlohmann::json& j) {
  TX87State s;
  auto word = [&](const char* name) {
    // Checked at full width before narrowing: 0x10000 would otherwise be cut to 0 and pass for a
    // real word.
    const std::uint64_t v = Unsigned(j, name);
    if (v > 0xFFFF) throw Exception("trace: malformed trace (x87)");
    return static_cast<std::uint16_t>(v);
  };
  s.ControlWord = word("cw");
  s.StatusWord = word("sw");
  s.TagWord = word("tw");
  if (!j.contains("st") || !j["st"].is_array() || j["st"].size() != 8) throw Exception("trace: malformed trace (st)");
  for (int i = 0; i < 8; ++i) s.St[i] = FixedFromHex<10>(j["st"][i]);
  return s;
}

}  // namespace

// The keys and value forms here are the ones RawTraceFromJson requires, so the two must change
// together. End is written as its number, which makes the order of the enumerators part of the
// format.
nlohmann::json RawTraceJson(const TRawTrace& t) {
  nlohmann::json steps = nlohmann::json::array();
  for (const TRawStep& s : t.Steps) {
    nlohmann::json writes = nlohmann::json::array();
    for (const TMemoryWrite& w : s.Writes) writes.push_back({{"address", w.Address}, {"bytes", Hex(w.Bytes.data(), w.Bytes.size())}});
    steps.push_back({{"address", s.Address},
                     {"code", Hex(s.Code.data(), s.Code.size())},
                     {"after", RegistersJson(s.After)},
                     {"x87", X87Json(s.X87After)},
                     {"writes", writes}});
  }
  return {{"entry", t.Entry},
          {"at_entry", RegistersJson(t.AtEntry)},
          {"x87_at_entry", X87Json(t.X87AtEntry)},
          {"argument", Hex(t.Argument.data(), t.Argument.size())},
          {"stack_base", t.StackBase},
          {"stack", Hex(t.StackAtEntry.data(), t.StackAtEntry.size())},
          {"steps", steps},
          {"end", static_cast<unsigned>(t.End)},
          {"signal", t.Signal},
          {"signal_address", t.SignalAddress},
          {"result", t.Result}};
}

// The try covers the whole function: a missing key in at() or a wrong type raises a JSON
// exception, which is rethrown as Exception, so callers meet one error type. The step count is
// held to maxSteps before any step is decoded.
TRawTrace RawTraceFromJson(const nlohmann::json& j, std::uint64_t maxSteps) try {
  TRawTrace t;
  t.Entry = Unsigned(j, "entry");
  t.AtEntry = RegistersFromJson(j.at("at_entry"));
  t.X87AtEntry = X87FromJson(j.at("x87_at_entry"));
  t.Argument = FixedFromHex<16>(j.at("argument"));
  t.StackBase = Unsigned(j, "stack_base");
  t.StackAtEntry = FromHex(j.at("stack"), StackBelow + StackAbove);
  // An empty stack is accepted because a trace that never entered the kernel has no snapshot;
  // otherwise the window must be complete.
  if (!t.StackAtEntry.empty() && t.StackAtEntry.size() != StackBelow + StackAbove) throw Exception("trace: malformed trace (stack)");
  const nlohmann::json& steps = j.at("steps");
  if (!steps.is_array() || steps.size() > maxSteps) throw Exception("trace: malformed trace (steps)");
  for (const nlohmann::json& s : steps) {
    TRawStep step;
    step.Address = Unsigned(s, "address");
    step.Code = FixedFromHex<MaxInstructionBytes>(s.at("code"));
    step.After = RegistersFromJson(s.at("after"));
    step.X87After = X87FromJson(s.at("x87"));
    const nlohmann::json& writes = s.at("writes");
    if (!writes.is_array() || writes.size() > StackBelow + StackAbove) throw Exception("trace: malformed trace (writes)");
    for (const nlohmann::json& w : writes)
      step.Writes.push_back({Unsigned(w, "address"), FromHex(w.at("bytes"), StackBelow + StackAbove)});
    t.Steps.push_back(std::move(step));
  }
  const std::uint64_t end = Unsigned(j, "end");
  // Tested before the cast so that no value beyond the enumerators gets in; it takes NotEntered to
  // be the highest one.
  if (end > static_cast<std::uint64_t>(TTraceEnd::NotEntered)) throw Exception("trace: malformed trace (end)");
  t.End = static_cast<TTraceEnd>(end);
  if (!j.contains("signal") || !j["signal"].is_number_integer()) throw Exception("trace: malformed trace (signal)");
  t.Signal = j["signal"].get<int>();
  t.SignalAddress = Unsigned(j, "signal_address");
  // The result is signed, so any integer is accepted here, unlike the fields read through
  // Unsigned.
  if (!j.contains("result") || !j["result"].is_number_integer()) throw Exception("trace: malformed trace (result)");
  t.Result = j["result"].get<std::int64_t>();
  return t;
} catch (const nlohmann::json::exception& e) {
  throw Exception(std::string("trace: malformed trace (") + e.what() + ")");
}

}  // namespace trace
