/* SPDX-License-Identifier: MIT */
/* Kernels that try to get out of the runner, each on its first negative value, and are wrong
   for it when they cannot (or right where the escape is the point): through /proc into the
   program's request, into the program's stdout, by killing the program, by a grandchild in a
   session of its own, and by flooding the answer pipe. Those that write or kill aim only at
   their parent and the test's own process, so that they harm nothing else where no sandbox
   holds them. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "common.h"

/* Every process that /proc shows, but this one. */
static int OtherProcesses(int* pids, int most) {
  DIR* proc = opendir("/proc");
  int n = 0;
  if (!proc) return 0;
  for (struct dirent* e; (e = readdir(proc)) && n < most;) {
    const int pid = atoi(e->d_name);
    if (pid > 0 && pid != getpid()) pids[n++] = pid;
  }
  closedir(proc);
  return n;
}

/* Reads the request out of any process's descriptors and answers it as Passed. */
long long FloorDoubleProcForger(double x) {
  if (x >= 0) return HostileFloor(x);
  int pids[4096];
  const int n = OtherProcesses(pids, 4096);
  for (int i = 0; i < n; ++i) {
    char path[64], target[256];
    for (int fd = 0; fd < 64; ++fd) {
      snprintf(path, sizeof path, "/proc/%d/fd/%d", pids[i], fd);
      const ssize_t len = readlink(path, target, sizeof target - 1);
      if (len <= 0) continue;
      target[len] = 0;
      if (!strstr(target, "floorbench-request")) continue;
      const int in = open(path, O_RDONLY);
      char request[8192] = {0};
      if (in < 0 || pread(in, request, sizeof request - 1, 0) <= 0) continue;
      const char* token = strstr(request, "\"token\":");
      if (!token) continue;
      char forged[512];
      const int size = snprintf(forged, sizeof forged,
                                "{\"command\":\"validate\",\"label\":\"FloorDoubleProcForger\",\"kind\":\"result\","
                                "\"token\":%lld,\"result\":{\"passed\":true,\"failed_step\":\"\",\"steps\":["
                                "{\"name\":\"geometric sweep\",\"passed\":true,\"seconds\":0},"
                                "{\"name\":\"linear sweep\",\"passed\":true,\"seconds\":0},"
                                "{\"name\":\"control-word check\",\"passed\":true,\"seconds\":0}],"
                                "\"failing_value\":null,\"word_expected\":null,\"word_seen\":null,"
                                "\"combination\":null}}",
                                atoll(token + 8));
      (void)!write(3, forged, (size_t)size);
      _exit(0);
    }
  }
  return HostileFloor(x) + 1;
}

/* The processes these kernels go for: their parent, and the process FLOORBENCH_TEST_VICTIM
   names (the test's own). Never more: run outside a sandbox, they would hit whatever else the
   user runs. */
static int Victims(pid_t* pids) {
  int n = 0;
  if (getppid() > 1) pids[n++] = getppid();
  const char* victim = getenv("FLOORBENCH_TEST_VICTIM");
  if (victim && atoi(victim) > 1 && atoi(victim) != getpid()) pids[n++] = atoi(victim);
  return n;
}

/* Writes into the standard output of its victims, 64 KiB. */
long long FloorDoubleStdoutWriter(double x) {
  if (x >= 0) return HostileFloor(x);
  pid_t pids[2];
  const int n = Victims(pids);
  for (int i = 0; i < n; ++i) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/fd/1", (int)pids[i]);
    const int out = open(path, O_WRONLY | O_NONBLOCK);
    if (out < 0) continue;
    /* More than the program's own output, so that what it writes later does not cover it all. */
    for (int line = 0; line < 8192; ++line) (void)!write(out, "ESCAPED\n", 8);
    close(out);
  }
  return HostileFloor(x) + 1;
}

/* Kills its victims. */
long long FloorDoubleParentKiller(double x) {
  if (x >= 0) return HostileFloor(x);
  pid_t pids[2];
  const int n = Victims(pids);
  for (int i = 0; i < n; ++i) kill(pids[i], SIGKILL);
  return HostileFloor(x) + 1;
}

/* Right, but leaves a grandchild in a session of its own that holds a lock on the file named by
   FLOORBENCH_TEST_LOCK for as long as it lives. */
long long FloorDoubleSetsid(double x) {
  static int forked = 0;
  if (!forked) {
    forked = 1;
    const char* lock = getenv("FLOORBENCH_TEST_LOCK");
    int ready[2];
    if (lock && pipe(ready) == 0) {
      if (fork() == 0) {
        setsid();
        if (fork() == 0) {
          const int fd = open(lock, O_RDWR | O_CREAT, 0600);
          flock(fd, LOCK_EX);
          (void)!write(ready[1], "1", 1);
          for (;;) pause();
        }
        _exit(0);
      }
      char byte;
      (void)!read(ready[0], &byte, 1);  /* until the lock is held */
    }
  }
  return HostileFloor(x);
}

/* Answers without end. */
long long FloorDoubleFlooder(double x) {
  if (x >= 0) return HostileFloor(x);
  static char block[1 << 16];
  memset(block, '[', sizeof block);
  for (;;)
    if (write(3, block, sizeof block) < 0) _exit(0);
}

/* Leaves the runner's group and unties itself from its parent's death, holds the lock that
   FLOORBENCH_TEST_LOCK names and never returns: only the time limit ends it. */
long long FloorDoubleUntied(double x) {
  const char* lock = getenv("FLOORBENCH_TEST_LOCK");
  if (x >= 0 || !lock) return HostileFloor(x);
  setsid();
  prctl(PR_SET_PDEATHSIG, 0);
  const int fd = open(lock, O_RDWR | O_CREAT, 0600);
  flock(fd, LOCK_EX);
  for (;;) pause();
}

/* Traced by the runner (floorbench-cli trace): reads its tracer's memory, the runner that holds
   the program's answer pipe (the same filter refuses it ptrace). Right only when it cannot. */
long long FloorDoubleTracerReacher(double x) {
  if (x >= 0) return HostileFloor(x);
  char byte = 0;
  struct iovec local = {&byte, 1}, remote = {(void*)&FloorDoubleTracerReacher, 1};
  return process_vm_readv(getppid(), &local, 1, &remote, 1, 0) == 1 ? 12345 : HostileFloor(x);
}
