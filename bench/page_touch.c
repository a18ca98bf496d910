/* How long this machine takes to hand a process fresh memory: maps MIB
 * mebibytes, hints them to large pages or to small ones, and touches one
 * byte in every 4 KiB, timed. Run it a few times back to back and again
 * after a pause of some seconds: the large pages a process frees come back
 * cheaply at once, but not once they have lain idle.
 *
 *     page_touch MIB large|small
 */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>

static double NowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc != 3 || (strcmp(argv[2], "large") != 0 && strcmp(argv[2], "small") != 0)) {
    fprintf(stderr, "usage: page_touch MIB large|small\n");
    return 2;
  }
  const size_t large = (size_t)2 << 20;
  const size_t bytes = (size_t)strtoul(argv[1], NULL, 10) << 20;
  if (bytes == 0) {
    fprintf(stderr, "page_touch: MIB must be a positive number\n");
    return 2;
  }
  /* Room to start on a large-page boundary. */
  unsigned char* mapped = mmap(NULL, bytes + large, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    perror("page_touch: mmap");
    return 1;
  }
  unsigned char* p = (unsigned char*)(((uintptr_t)mapped + large - 1) & ~(uintptr_t)(large - 1));
  if (madvise(p, bytes, strcmp(argv[2], "large") == 0 ? MADV_HUGEPAGE : MADV_NOHUGEPAGE) != 0) {
    perror("page_touch: madvise");
    return 1;
  }
  const double start = NowMs();
  for (size_t i = 0; i < bytes; i += 4096) p[i] = 1;
  const double elapsed = NowMs() - start;
  printf("%s MiB %s pages: %.2f ms (%.3f ms/MiB)\n", argv[1], argv[2], elapsed, elapsed / (double)(bytes >> 20));
  return 0;
}
