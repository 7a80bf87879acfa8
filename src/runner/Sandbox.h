// SPDX-License-Identifier: MIT
// The runner's sandbox: namespaces of its own (user, PID, mount, IPC, network), a /proc that
// shows only them, and a seccomp filter, all set up before the file's code runs.
//
// EnterSandbox splits the runner in two. The process the program started stays outside the new
// PID namespace: it watches the program, waits for the inner one and ends as it ended, status or
// signal. The inner one is PID 1 of the namespace and runs the command: it sees neither the
// program's processes nor its descriptors, cannot signal it, and everything it starts dies with
// it, setsid() or not.
#pragma once

#include <sys/types.h>

#include <string>

namespace sandbox {

// Ends the runner's whole process group when the program ends, or ends the runner now when the
// program already has. For the runner that the program started: the outer one in the sandbox.
void WatchTheProgram(pid_t program);

// Returns in the inner process, sandboxed but without the seccomp filter yet (the runner still
// maps its page); never returns in the outer one. On a refusal (a locked-down container) returns
// false in the one runner, nothing split, with the reason in why.
bool EnterSandbox(pid_t program, std::string& why);

// The system-call filter: no tracing or reading of other processes, no mounts, no new namespaces,
// no sockets, no kernel modules or keys. Last thing before the file's code; false on a failure.
// A tracer (the trace command) keeps ptrace and process_vm_readv: in its PID namespace they reach
// only its own children, and the child that runs the file's code loads LoadTraceeFilter.
bool LoadFilter(std::string& why, bool tracer = false);

// On top of LoadFilter's, in a traced child: no ptrace or reading of other processes at all, so
// the file's code cannot reach its tracer.
bool LoadTraceeFilter(std::string& why);

}  // namespace sandbox
