/* Preloaded into a program under test: positioned reads fail with EIO once
   VOZI_FAIL_READS_AFTER of them have succeeded, so that a test reaches the
   paths where reading a file stops half-way; and fopen of the path in
   VOZI_DENY_OPEN fails with EACCES, as for a file the user may not read
   (which chmod cannot make of a file for root, who runs CI). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

typedef ssize_t (*PreadFunction)(int, void*, size_t, off_t);

static atomic_long readsDone;

static int ReadMayGoOn(void) {
  const char* limit = getenv("VOZI_FAIL_READS_AFTER");
  if (limit == NULL) return 1;
  return atomic_fetch_add(&readsDone, 1) < atol(limit);
}

static ssize_t Forward(const char* name, int fd, void* buffer, size_t count, off_t offset) {
  if (!ReadMayGoOn()) {
    errno = EIO;
    return -1;
  }
  const PreadFunction next = (PreadFunction)dlsym(RTLD_NEXT, name);
  return next(fd, buffer, count, offset);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) { return Forward("pread", fd, buffer, count, offset); }

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  return Forward("pread64", fd, buffer, count, offset);
}

typedef FILE* (*FopenFunction)(const char*, const char*);

static FILE* DenyOrOpen(const char* name, const char* path, const char* mode) {
  const char* denied = getenv("VOZI_DENY_OPEN");
  if (denied != NULL && path != NULL && strcmp(denied, path) == 0) {
    errno = EACCES;
    return NULL;
  }
  const FopenFunction next = (FopenFunction)dlsym(RTLD_NEXT, name);
  return next(path, mode);
}

FILE* fopen(const char* path, const char* mode) { return DenyOrOpen("fopen", path, mode); }

FILE* fopen64(const char* path, const char* mode) { return DenyOrOpen("fopen64", path, mode); }
