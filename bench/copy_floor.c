/* The least a stream copy of an FLV file does on this machine, to set
 * flv3 remux against: one pass over the tag headers (the scan that builds
 * the index), then every tag read once more and appended to a 10 MiB
 * buffer that goes to the output in 256 KiB writes, as the component's
 * writer does. No index, no samples, no metadata: only the reads, the one
 * copy into the buffer and the writes.
 *
 *     copy_floor IN.flv OUT.flv
 *
 * OUT is created (truncated); the number of tags goes to stderr. Time it
 * as a whole process beside flv3 remux (bench/paired_runs.py). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum {
  kHeader = 11,                  /* tag header */
  kTrailer = 4,                  /* PreviousTagSize */
  kReadAhead = 64 * 1024,        /* read while the tags are small */
  kAfterSkip = 4 * 1024,         /* read after a tag too large for the read-ahead */
  kBuffer = 10 * 1024 * 1024,    /* the writer's buffer */
  kWriteOut = 256 * 1024,        /* one system write of it */
};

static uint32_t Be24(const unsigned char* p) { return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]; }

static int WriteOut(int fd, const unsigned char* bytes, size_t n) {
  for (size_t done = 0; done < n;) {
    size_t piece = n - done < kWriteOut ? n - done : kWriteOut;
    ssize_t wrote = write(fd, bytes + done, piece);
    if (wrote <= 0) return -1;
    done += (size_t)wrote;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: copy_floor IN.flv OUT.flv\n");
    return 2;
  }
  int in = open(argv[1], O_RDONLY);
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  unsigned char* ahead = malloc(kReadAhead);
  unsigned char* buffer = malloc(kBuffer);
  size_t capacity = 1 << 16, tags = 0;
  off_t* starts = malloc(capacity * sizeof *starts);
  if (in < 0 || out < 0 || !ahead || !buffer || !starts) {
    perror("copy_floor");
    return 1;
  }
  unsigned char head[13];
  if (pread(in, head, sizeof head, 0) != (ssize_t)sizeof head) return 1;
  off_t headerEnd = (off_t)(head[5] << 24 | head[6] << 16 | head[7] << 8 | head[8]) + kTrailer;

  /* The scan: each tag's header, from the read-ahead where it lies there. */
  off_t base = 0, at = headerEnd;
  ssize_t have = 0;
  for (;;) {
    if (at < base || at + kHeader > base + have) {
      const int skipped = tags > 0 && at - starts[tags - 1] > kReadAhead;
      base = at;
      have = pread(in, ahead, skipped ? kAfterSkip : kReadAhead, at);
      if (have < kHeader) break;
    }
    if (tags == capacity) {
      capacity *= 2;
      starts = realloc(starts, capacity * sizeof *starts);
      if (!starts) return 1;
    }
    starts[tags++] = at;
    at += kHeader + Be24(ahead + (at - base) + 1) + kTrailer;
  }

  /* The copy: each tag once more, into the buffer, out in write-outs. */
  size_t buffered = (size_t)headerEnd;
  if (pread(in, buffer, buffered, 0) != (ssize_t)buffered) return 1;
  base = 0;
  have = 0;
  for (size_t i = 0; i < tags; ++i) {
    off_t tag = starts[i];
    if (tag < base || tag + kHeader > base + have) {
      base = tag;
      have = pread(in, ahead, kReadAhead, tag);
      if (have < kHeader) break;
    }
    size_t size = kHeader + Be24(ahead + (tag - base) + 1) + kTrailer;
    if (buffered + size > kBuffer) {
      if (WriteOut(out, buffer, buffered) != 0) return 1;
      buffered = 0;
    }
    if (tag + (off_t)size <= base + have) {
      memcpy(buffer + buffered, ahead + (tag - base), size);
    } else if (size > kBuffer || pread(in, buffer + buffered, size, tag) != (ssize_t)size) {
      break; /* a tag cut off by the end of the file, or larger than the buffer */
    }
    buffered += size;
  }
  if (WriteOut(out, buffer, buffered) != 0 || close(out) != 0) return 1;
  fprintf(stderr, "copy_floor: %zu tags\n", tags);
  return 0;
}
