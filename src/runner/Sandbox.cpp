// SPDX-License-Identifier: MIT
#include "runner/Sandbox.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "load/RunnerProtocol.h"

namespace sandbox {
namespace {

constexpr int RunnerError = 120;

std::string Failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool WriteFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool whole = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return whole;
}

// The runner's own user and group inside, and no other: files keep their owners, and the
// capabilities the new namespace gives are dropped before the file's code runs.
bool MapIdentity(uid_t uid, gid_t gid, std::string& why) {
  if (!WriteFile("/proc/self/setgroups", "deny") && errno != ENOENT) return why = Failed("setgroups"), false;
  if (!WriteFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1"))
    return why = Failed("uid_map"), false;
  if (!WriteFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
    return why = Failed("gid_map"), false;
  return true;
}

// Waits for the program's end, then ends the runner's whole process group, grandchildren with
// it. A thread of its own with every signal blocked: a kernel that blocks signals, ignores them or
// never returns does not hold it back.
void* EndGroupWithTheProgram(void* pidfd) {
  pollfd ended{static_cast<int>(reinterpret_cast<std::intptr_t>(pidfd)), POLLIN, 0};
  while (poll(&ended, 1, -1) < 0 && errno == EINTR) {
  }
  kill(0, SIGKILL);
  return nullptr;
}

}  // namespace

void WatchTheProgram(pid_t parent) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, parent, 0));
  // The program ended before the line above (and its number may be another's now).
  if (getppid() != parent) _exit(RunnerError);
  if (pidfd >= 0) {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, std::size_t{64} << 10);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t watcher;
    const int made = pthread_create(&watcher, &attributes, EndGroupWithTheProgram,
                                    reinterpret_cast<void*>(static_cast<std::intptr_t>(pidfd)));
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (made == 0) return;
    close(pidfd);
  }
  // No pidfd (a kernel before 5.3) or no thread: the runner at least dies with the program.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(RunnerError);
}

namespace {

// The outer runner: ends as the inner one ended, so the program judges the run by it alone.
[[noreturn]] void EndAsTheInnerEnds(pid_t inner, pid_t program) {
  // The program's Ctrl-C reaches the inner runner through the group; this one only waits.
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(s, SIG_IGN);
  for (int fd = runner::AnswerFd; fd < runner::FirstFreeFd; ++fd) close(fd);
  WatchTheProgram(program);
  int status = 0;
  while (waitpid(inner, &status, 0) < 0)
    if (errno != EINTR) _exit(RunnerError);
  if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
  const int death = WTERMSIG(status);
  signal(death, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, death);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(death);
  _exit(128 + death);
}

// Every capability out of reach for good, the bounding set first (it needs one of them).
bool DropCapabilities(std::string& why) {
  // Numbered from 0 without gaps: the first unknown one ends them.
  for (int cap = 0; cap <= 63; ++cap) {
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) == 0) continue;
    if (errno == EINVAL) break;
    return why = Failed("capability bounding set"), false;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[2]{};
  if (syscall(SYS_capset, &header, none) != 0) return why = Failed("capabilities"), false;
  return true;
}

}  // namespace

bool EnterSandbox(pid_t program, std::string& why) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWIPC | CLONE_NEWNET | CLONE_NEWPID) != 0)
    return why = Failed("new namespaces"), false;
  // Past this point the runner is in a user namespace of its own: a failure is no refusal to
  // fall back on but the end of the run.
  if (!MapIdentity(uid, gid, why)) return false;
  // Above the runner's fixed descriptors, which the outer runner closes.
  int made[2];
  if (pipe2(made, O_CLOEXEC) != 0) return why = Failed("pipe"), false;
  const int alive[2] = {fcntl(made[0], F_DUPFD_CLOEXEC, runner::FirstFreeFd),
                        fcntl(made[1], F_DUPFD_CLOEXEC, runner::FirstFreeFd)};
  close(made[0]);
  close(made[1]);
  if (alive[0] < 0 || alive[1] < 0) return why = Failed("pipe"), false;
  const pid_t inner = fork();
  if (inner < 0) return why = Failed("fork"), false;
  if (inner > 0) {
    close(alive[0]);  // the write end stays open as long as this process lives
    EndAsTheInnerEnds(inner, program);
  }
  // PID 1 of the new namespace: it dies with the outer runner, and all in it die with it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  close(alive[1]);
  pollfd outer{alive[0], POLLIN, 0};
  if (poll(&outer, 1, 0) > 0) _exit(RunnerError);  // the outer runner died before the line above
  close(alive[0]);
  // A /proc of the new PID namespace over the program's: /proc/<pid> names only the runner's own.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return why = Failed("private mounts"), false;
  if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    return why = Failed("a /proc of its own"), false;
  return DropCapabilities(why);
}

bool LoadFilter(std::string& why, bool tracer) {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (!filter) return why = "cannot build the system-call filter", false;
  const int refused[] = {
      SCMP_SYS(ptrace),          SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev), SCMP_SYS(kcmp),
      SCMP_SYS(pidfd_getfd),     SCMP_SYS(mount),            SCMP_SYS(umount2),           SCMP_SYS(pivot_root),
      SCMP_SYS(chroot),          SCMP_SYS(unshare),          SCMP_SYS(setns),             SCMP_SYS(open_tree),
      SCMP_SYS(move_mount),      SCMP_SYS(fsopen),           SCMP_SYS(fsmount),           SCMP_SYS(fsconfig),
      SCMP_SYS(fspick),          SCMP_SYS(mount_setattr),    SCMP_SYS(socket),            SCMP_SYS(bpf),
      SCMP_SYS(perf_event_open), SCMP_SYS(userfaultfd),      SCMP_SYS(keyctl),            SCMP_SYS(add_key),
      SCMP_SYS(request_key),     SCMP_SYS(init_module),      SCMP_SYS(finit_module),      SCMP_SYS(delete_module),
      SCMP_SYS(kexec_load),      SCMP_SYS(kexec_file_load),  SCMP_SYS(reboot),            SCMP_SYS(swapon),
      SCMP_SYS(swapoff),         SCMP_SYS(acct),             SCMP_SYS(quotactl),          SCMP_SYS(open_by_handle_at),
      SCMP_SYS(name_to_handle_at), SCMP_SYS(syslog),         SCMP_SYS(iopl),              SCMP_SYS(ioperm),
      SCMP_SYS(settimeofday),    SCMP_SYS(clock_settime),    SCMP_SYS(clock_adjtime),     SCMP_SYS(adjtimex),
      SCMP_SYS(fanotify_init),   SCMP_SYS(lookup_dcookie),   SCMP_SYS(vhangup),
  };
  bool built = true;
  for (int call : refused) {
    if (call < 0) continue;  // a call this libseccomp does not know, so no kernel it knows has it either
    if (tracer && (call == SCMP_SYS(ptrace) || call == SCMP_SYS(process_vm_readv))) continue;
#if defined(__SANITIZE_ADDRESS__)
    // The leak checker stops the runner's threads by tracing them at exit; a sanitizer build only.
    if (call == SCMP_SYS(ptrace)) continue;
#endif
    built = built && seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 0) == 0;
  }
  // clone with a namespace flag is refused; clone3 hides its flags in memory, so it is "not
  // there" and the C library falls back on clone.
  for (const scmp_datum_t flag : {CLONE_NEWUSER, CLONE_NEWNS, CLONE_NEWPID, CLONE_NEWNET, CLONE_NEWIPC,
                                  CLONE_NEWUTS, CLONE_NEWCGROUP, CLONE_NEWTIME})
    built = built && seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                                      SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag)) == 0;
  built = built && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
  // The inner runner's tie to the outer one stays: without it, a kernel out of the group
  // (setsid) would outlive the run.
  built = built && seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(prctl), 1,
                                    SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(PR_SET_PDEATHSIG))) == 0;
  const int loaded = built ? seccomp_load(filter) : -1;
  seccomp_release(filter);
  if (!built) return why = "cannot build the system-call filter", false;
  if (loaded != 0) return why = std::string("cannot load the system-call filter: ") + std::strerror(-loaded), false;
  return true;
}

bool LoadTraceeFilter(std::string& why) {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (!filter) return why = "cannot build the traced child's filter", false;
  bool built = true;
  for (const int call : {SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev)})
    built = built && seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 0) == 0;
  const int loaded = built ? seccomp_load(filter) : -1;
  seccomp_release(filter);
  if (!built || loaded != 0) return why = "cannot load the traced child's filter", false;
  return true;
}

}  // namespace sandbox
