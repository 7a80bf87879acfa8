#include "rtl/FaultBridge.h"

#include <csignal>
#include <ucontext.h>

#include "rtl/ControlWord.h"
#include "rtl/Exceptions.h"

namespace {
[[noreturn]] void RaiseFault(int code) {
  switch (code) {
    case FPE_INTDIV: throw EDivByZero(msg::DivByZero);
    case FPE_FLTDIV: throw EZeroDivide(msg::ZeroDivide);
    case FPE_FLTOVF: throw EOverflow(msg::Overflow);
    case FPE_FLTUND: throw EUnderflow(msg::Underflow);
    case FPE_FLTRES: throw EInexactResult(msg::InexactResult);
    default: throw EInvalidOp(msg::InvalidOp);
  }
}

std::uint16_t FaultControlWord = 0;

void OnFloatingPointFault(int, siginfo_t* info, void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
  if (uc->uc_mcontext.fpregs) FaultControlWord = uc->uc_mcontext.fpregs->cwd;
  // The handler runs on a fresh x87 state that stays in force after the throw (no sigreturn):
  // give it the user's word. SA_NODEFER keeps SIGFPE unblocked for the next fault.
  RTLResetFPU();
  RaiseFault(info->si_code);
}
}  // namespace

void RTLInstallFaultBridge() {
  struct sigaction action {};
  action.sa_sigaction = OnFloatingPointFault;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(SIGFPE, &action, nullptr);
}

std::uint16_t RTLFaultControlWord() { return FaultControlWord; }

namespace {
// Only marks the thread for now: the handler is process-wide and already throws on any thread.
thread_local bool KernelThread = false;
}  // namespace

void RTLEnterKernelThread() { KernelThread = true; }

bool RTLInKernelThread() { return KernelThread; }
