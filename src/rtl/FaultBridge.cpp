// SPDX-License-Identifier: MIT
#include "rtl/FaultBridge.h"

#include <pthread.h>
#include <unistd.h>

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

// Initial-exec and constant-initialised, so the handler reads them without touching the allocator.
__attribute__((tls_model("initial-exec"))) thread_local bool KernelThread = false;
__attribute__((tls_model("initial-exec"))) thread_local std::uint16_t FaultControlWord = 0;

// The codes the processor's own faults carry; a signal sent by a process has SI_USER, SI_QUEUE,
// SI_TKILL or another code of zero or below.
bool RaisedByAnInstruction(const siginfo_t* info) {
  switch (info->si_code) {
    case FPE_INTDIV: case FPE_INTOVF: case FPE_FLTDIV: case FPE_FLTOVF:
    case FPE_FLTUND: case FPE_FLTRES: case FPE_FLTINV: case FPE_FLTSUB:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void DefaultAction() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGFPE, &action, nullptr);
  sigset_t fpe;
  sigemptyset(&fpe);
  sigaddset(&fpe, SIGFPE);
  pthread_sigmask(SIG_UNBLOCK, &fpe, nullptr);
  raise(SIGFPE);
  _exit(128 + SIGFPE);  // not reached: the default action ends the process
}

void OnFloatingPointFault(int, siginfo_t* info, void* context) {
  if (!KernelThread || !RaisedByAnInstruction(info)) DefaultAction();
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

void RTLEnterKernelThread() { KernelThread = true; }

bool RTLInKernelThread() { return KernelThread; }

std::uint16_t RTLFaultControlWord() { return FaultControlWord; }

// Before any of the program's code, in every program that links floorcore (the link option names
// RTLInstallFaultBridge, which keeps this object in): the fault bridge on the main thread, the
// start-up word, and a file-size limit that makes a write fail rather than end the process.
__attribute__((constructor(101))) static void RTLStartup() {
  RTLInstallFaultBridge();
  RTLEnterKernelThread();
  RTLResetFPU();
  std::signal(SIGXFSZ, SIG_IGN);
}
