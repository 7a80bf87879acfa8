// SPDX-License-Identifier: MIT
/* LD_PRELOAD=libfloorbench_fresh_pages.so program ...: before the program starts, copies each of
 * its executable mappings to fresh anonymous pages and moves them over the original at the same
 * addresses. The code is byte for byte the same at the same virtual addresses; only the physical
 * frames under it are new, as if the file had been copied, without touching the file.
 * FLOORBENCH_FRESH_PAGES_VERBOSE=1 prints each move on stderr. A failure leaves the mapping as it
 * was and says so on stderr. */
#define _GNU_SOURCE
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static void Move(unsigned long lo, unsigned long hi, int verbose) {
  const size_t length = hi - lo;
  void* fresh = mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (fresh == MAP_FAILED) {
    perror("fresh-pages: mmap");
    return;
  }
  memcpy(fresh, (const void*)lo, length); /* the writes draw new physical frames */
  if (mprotect(fresh, length, PROT_READ | PROT_EXEC) != 0 ||
      mremap(fresh, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, (void*)lo) == MAP_FAILED) {
    perror("fresh-pages: mprotect/mremap");
    munmap(fresh, length);
    return;
  }
  if (verbose) fprintf(stderr, "fresh-pages: %lx-%lx (%zu pages) on fresh frames\n", lo, hi, length / 4096);
}

__attribute__((constructor)) static void MoveProgramText(void) {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return;
  exe[n] = '\0';
  const char* v = getenv("FLOORBENCH_FRESH_PAGES_VERBOSE");
  const int verbose = v != NULL && strcmp(v, "1") == 0;

  /* Collect first: the maps file changes as we move. */
  unsigned long ranges[32][2];
  int count = 0;
  FILE* maps = fopen("/proc/self/maps", "r");
  if (maps == NULL) return;
  char line[PATH_MAX + 128];
  while (count < 32 && fgets(line, sizeof line, maps) != NULL) {
    unsigned long lo, hi;
    char perms[5];
    int pathAt = 0;
    if (sscanf(line, "%lx-%lx %4s %*s %*s %*s %n", &lo, &hi, perms, &pathAt) < 3 || pathAt == 0) continue;
    char* path = line + pathAt;
    path[strcspn(path, "\n")] = '\0';
    if (perms[2] == 'x' && strcmp(path, exe) == 0) {
      ranges[count][0] = lo;
      ranges[count][1] = hi;
      ++count;
    }
  }
  fclose(maps);
  for (int i = 0; i < count; ++i) Move(ranges[i][0], ranges[i][1], verbose);
}
