/*
 * truncinj.c - an LD_PRELOAD library that has another program cut a file
 * short at a chosen point of a process: just after its N-th call of mmap
 * (private mappings of a file) or of madvise(MADV_DONTNEED), the process
 * runs truncate(1) on the file and waits for it before the call returns.
 *
 * Environment:
 *   VXC_TRUNC_PATH  the file to cut short (required)
 *   VXC_TRUNC_SIZE  its new size in bytes
 *   VXC_TRUNC_CALL  mmap | madvise
 *   VXC_TRUNC_AT    1-based number of the call after which it is cut
 *   VXC_TRUNC_LOG   file that receives one line per counted call
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

static long counts[2];

static void note(int which, const char* call) {
  const char* want = getenv("VXC_TRUNC_CALL");
  const char* at = getenv("VXC_TRUNC_AT");
  const char* path = getenv("VXC_TRUNC_PATH");
  const char* size = getenv("VXC_TRUNC_SIZE");
  const char* log = getenv("VXC_TRUNC_LOG");
  const long n = ++counts[which];
  if (log != NULL) {
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      char line[64];
      int len = snprintf(line, sizeof line, "%ld %s\n", n, call);
      if (len > 0) (void)!write(fd, line, (size_t)len);
      close(fd);
    }
  }
  if (want == NULL || at == NULL || path == NULL || size == NULL) return;
  if (strcmp(want, call) != 0 || atol(at) != n) return;
  /* The child must not inherit the preload: it would count its own calls. */
  char* argv[] = {"truncate", "-s", (char*)size, (char*)path, NULL};
  char* envp[] = {NULL};
  pid_t pid;
  if (posix_spawn(&pid, "/usr/bin/truncate", NULL, NULL, argv, envp) != 0) return;
  int status;
  while (waitpid(pid, &status, 0) < 0) {
  }
}

static void* (*real_mmap)(void*, size_t, int, int, int, off_t);

void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t off) {
  if (real_mmap == NULL)
    real_mmap = (void* (*)(void*, size_t, int, int, int, off_t))dlsym(RTLD_NEXT, "mmap");
  void* p = real_mmap(addr, len, prot, flags, fd, off);
  if (p != MAP_FAILED && fd >= 0 && (flags & MAP_PRIVATE) != 0) note(0, "mmap");
  return p;
}

/* The same function under its large-file name (one and the same on 64-bit systems). */
void* mmap64(void* addr, size_t len, int prot, int flags, int fd, off_t off) {
  return mmap(addr, len, prot, flags, fd, off);
}

int madvise(void* addr, size_t len, int advice) {
  static int (*real_madvise)(void*, size_t, int) = NULL;
  if (real_madvise == NULL) real_madvise = (int (*)(void*, size_t, int))dlsym(RTLD_NEXT, "madvise");
  int rc = real_madvise(addr, len, advice);
  if (advice == MADV_DONTNEED) note(1, "madvise");
  return rc;
}
