/* The least a reopen from a settings text does on this machine, to set
 * flv3 info --settings against: the settings file read at its size into
 * the upper half of a fresh UTF-16 string of its length and widened in
 * place (what the host must hand over); with "all" also a fresh buffer of
 * three quarters of the text filled from that string (the decoded archive,
 * at memory speed) and a fresh index of 0.8 times the text written from it
 * (the restored entries); with "index" the index alone, written from the
 * string (an archive restored as it is decoded). No parsing, no checks, no
 * library start-up.
 *
 *     reopen_floor SETTINGS.xml [all|index]
 *
 * Time it as a whole process beside flv3 info FILE --settings SETTINGS.xml,
 * the scan (flv3 info FILE) and flv3 --version (bench/paired_runs.py). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

/* Fresh memory in large pages, as the component's long strings and indexes. */
static void* Fresh(size_t n) {
  void* p = NULL;
  if (posix_memalign(&p, 2u << 20, n) != 0) exit(1);
  madvise(p, n, MADV_HUGEPAGE);
  return p;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: reopen_floor SETTINGS.xml [all|index]\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    perror(argv[1]);
    return 1;
  }
  const size_t n = (size_t)st.st_size;
  uint16_t* wide = Fresh(2 * n + 64);
  unsigned char* bytes = (unsigned char*)wide + n;
  for (size_t got = 0; got < n;) {
    const ssize_t r = pread(fd, bytes + got, n - got, (off_t)got);
    if (r <= 0) return 1;
    got += (size_t)r;
  }
  /* Front to back, a block at a time: each block is read before the
   * widened units overwrite it. */
  for (size_t i = 0; i < n; i += 32) {
    unsigned char block[32];
    memcpy(block, bytes + i, 32);
    for (int k = 0; k < 32; ++k) wide[i + k] = block[k];
  }
  unsigned sum = wide[n / 2];
  const int all = argc > 2 && strcmp(argv[2], "all") == 0;
  const int indexOnly = argc > 2 && strcmp(argv[2], "index") == 0;
  if (all || indexOnly) {
    const size_t m = n / 4 * 3;
    const unsigned char* from = bytes;  /* index only: straight from the text's memory */
    if (all) {
      unsigned char* archive = Fresh(m);
      for (size_t i = 0, j = 0; j + 3 <= m; i += 4, j += 3) {
        archive[j] = (unsigned char)wide[i];
        archive[j + 1] = (unsigned char)wide[i + 1];
        archive[j + 2] = (unsigned char)wide[i + 2];
      }
      from = archive;
    }
    const size_t x = n / 5 * 4;
    unsigned char* index = Fresh(x);
    for (size_t i = 0; i + 64 <= x && i / 8 * 7 + 64 <= m; i += 64) memcpy(index + i, from + i / 8 * 7, 64);
    sum += index[x / 2] + from[m / 2];
  }
  printf("%u\n", sum & 1);
  return 0;
}
