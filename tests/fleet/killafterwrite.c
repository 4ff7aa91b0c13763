/*
 * killafterwrite.c - an LD_PRELOAD library that kills its process with
 * SIGKILL right after the first write into a file under a given directory:
 * a run cut short after its first write into the product, with the journal
 * and the other files as the kill found them.
 *
 * Environment:
 *   VXF_KILL_UNDER  the directory (as /proc/self/fd shows the path, a
 *                   trailing "/" included); files in a ".vxmodinstall"
 *                   directory under it do not count
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static int in_product(int fd) {
  const char* root = getenv("VXF_KILL_UNDER");
  if (root == NULL || *root == '\0') return 0;
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return 0;
  path[n] = '\0';
  return strncmp(path, root, strlen(root)) == 0 && strstr(path, "/.vxmodinstall/") == NULL;
}

static void after_write(int fd, ssize_t written) {
  if (written > 0 && in_product(fd)) raise(SIGKILL);
}

ssize_t pwrite(int fd, const void* buf, size_t size, off_t offset) {
  ssize_t (*real)(int, const void*, size_t, off_t) =
      (ssize_t(*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
  const ssize_t written = real(fd, buf, size, offset);
  after_write(fd, written);
  return written;
}

ssize_t pwrite64(int fd, const void* buf, size_t size, off_t offset) {
  ssize_t (*real)(int, const void*, size_t, off_t) =
      (ssize_t(*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite64");
  const ssize_t written = real(fd, buf, size, offset);
  after_write(fd, written);
  return written;
}

ssize_t write(int fd, const void* buf, size_t size) {
  ssize_t (*real)(int, const void*, size_t) =
      (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  const ssize_t written = real(fd, buf, size);
  after_write(fd, written);
  return written;
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
  ssize_t (*real)(int, const struct iovec*, int, off_t) =
      (ssize_t(*)(int, const struct iovec*, int, off_t))dlsym(RTLD_NEXT, "pwritev");
  const ssize_t written = real(fd, iov, count, offset);
  after_write(fd, written);
  return written;
}
