// SPDX-License-Identifier: MIT
/* Right, but its first call forks a grandchild that holds every inherited descriptor (the
   answer pipe among them) and sleeps, holding a lock on the file that FLOORBENCH_TEST_LOCK names
   for as long as it lives. */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include "common.h"

long long FloorDoubleForks(double x) {
  static int forked = 0;
  if (!forked) {
    forked = 1;
    const char* lock = getenv("FLOORBENCH_TEST_LOCK");
    int ready[2];
    if (!lock || pipe(ready) != 0) return HostileFloor(x) + 1;
    if (fork() == 0) {
      const int fd = open(lock, O_RDWR | O_CREAT, 0600);
      flock(fd, LOCK_EX);
      (void)!write(ready[1], "1", 1);
      for (;;) pause();
    }
    char byte;
    (void)!read(ready[0], &byte, 1); /* until the lock is held */
  }
  return HostileFloor(x);
}
