/*
 * swapinj.c - an LD_PRELOAD library that plays another user who can write
 * to the product's directory: just before the process opens one path for
 * the Nth time, it renames another entry over that path, between whatever
 * the process checked of the path and the open itself.
 *
 * Environment:
 *   VXM_SWAP_PATH  the path, as the process spells it (or its last
 *                  component, opened relative to a directory descriptor)
 *   VXM_SWAP_FROM  the entry renamed over it
 *   VXM_SWAP_AT    which open of the path (1-based, default 1)
 *   VXM_SWAP_WHEN  the open that counts, when it is not of the path itself
 *                  (a file in a directory that is swapped)
 *   VXM_SWAP_ASIDE where the path is renamed first (so that a directory
 *                  can be replaced)
 *   VXM_SWAP_BACK_WHEN  once swapped, just before the first open of this
 *                  path (or its last component, relative; "*": of any
 *                  path, the next open) the swap is undone: the path goes
 *                  back to VXM_SWAP_FROM and the entry set aside back to
 *                  the path
 *
 *   VXM_WRITE_PATH instead of the rename (or with it), one byte of this
 *                  file is written over in place (the byte at
 *                  VXM_WRITE_OFFSET, default 0, flipped): the file stays the
 *                  same inode and size and is changed
 *
 * It can also hold the process up, so that another run goes on meanwhile:
 * it sleeps VXM_PAUSE_MS milliseconds
 *   VXM_PAUSE_OPEN, VXM_PAUSE_AT  before the VXM_PAUSE_AT-th open
 *                                 (default 1) of this path (or its last
 *                                 name, relative to a directory), or
 *   VXM_PAUSE_RENAMED_TO          after a rename whose new path ends in
 *                                 this text (or, for a rename relative
 *                                 to a directory, is its last name).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int opens_seen, pause_opens_seen, swapped_now;

static void pause_now(void) {
  const char* ms = getenv("VXM_PAUSE_MS");
  const long total = ms != NULL ? atol(ms) : 0;
  struct timespec pause = {total / 1000, (total % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

// A name opened relative to a directory descriptor (the run holds the
// file's directory) is taken for the watched path when it is the path's
// last component.
static int names_watched(const char* path, const char* watched, int relative) {
  if (strcmp(path, watched) == 0) return 1;
  const char* slash = strrchr(watched, '/');
  return relative && path[0] != '/' && slash != NULL && strcmp(path, slash + 1) == 0;
}

static void write_in_place(void) {
  const char* path = getenv("VXM_WRITE_PATH");
  if (path == NULL) return;
  const char* offset = getenv("VXM_WRITE_OFFSET");
  const off_t at = offset != NULL ? atol(offset) : 0;
  int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
  const int fd = real(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  unsigned char byte;
  if (pread(fd, &byte, 1, at) == 1) {
    byte ^= 0xff;
    (void)!pwrite(fd, &byte, 1, at);
  }
  close(fd);
}

static void before_open(const char* path, int relative) {
  const char* pause_at_open = getenv("VXM_PAUSE_OPEN");
  if (pause_at_open != NULL && path != NULL && names_watched(path, pause_at_open, relative)) {
    const char* at = getenv("VXM_PAUSE_AT");
    if (++pause_opens_seen == (at != NULL ? atoi(at) : 1)) pause_now();
  }
  const char* swapped = getenv("VXM_SWAP_PATH");
  const char* from = getenv("VXM_SWAP_FROM");
  const char* when = getenv("VXM_SWAP_WHEN");
  const char* back_when = getenv("VXM_SWAP_BACK_WHEN");
  if (swapped_now == 1 && back_when != NULL && path != NULL &&
      (strcmp(back_when, "*") == 0 || names_watched(path, back_when, relative))) {
    swapped_now = 2;
    const char* aside_now = getenv("VXM_SWAP_ASIDE");
    rename(swapped, from);
    if (aside_now != NULL) rename(aside_now, swapped);
    return;
  }
  const char* watched = when != NULL ? when : swapped;
  const int writes = getenv("VXM_WRITE_PATH") != NULL;
  if (watched == NULL || (from == NULL && !writes) || path == NULL ||
      !names_watched(path, watched, relative))
    return;
  const char* at = getenv("VXM_SWAP_AT");
  if (++opens_seen != (at != NULL ? atoi(at) : 1)) return;
  write_in_place();
  if (from == NULL) return;
  const char* aside = getenv("VXM_SWAP_ASIDE");
  if (aside != NULL) rename(swapped, aside);
  rename(from, swapped);
  swapped_now = 1;
}

static mode_t mode_of(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(ap, int) : 0;
}

#define WRAP_OPEN(name)                                                                           \
  int name(const char* path, int flags, ...) {                                                    \
    va_list ap;                                                                                   \
    va_start(ap, flags);                                                                          \
    const mode_t mode = mode_of(flags, ap);                                                       \
    va_end(ap);                                                                                   \
    before_open(path, 0);                                                                         \
    int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, #name); \
    return real(path, flags, mode);                                                               \
  }

#define WRAP_OPENAT(name)                                             \
  int name(int dirfd, const char* path, int flags, ...) {             \
    va_list ap;                                                       \
    va_start(ap, flags);                                              \
    const mode_t mode = mode_of(flags, ap);                           \
    va_end(ap);                                                       \
    before_open(path, dirfd != AT_FDCWD);                             \
    int (*real)(int, const char*, int, ...) =                         \
        (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, #name); \
    return real(dirfd, path, flags, mode);                            \
  }

WRAP_OPEN(open)
WRAP_OPEN(open64)
WRAP_OPENAT(openat)
WRAP_OPENAT(openat64)

// Pauses after a rename to a path that ends in VXM_PAUSE_RENAMED_TO (or,
// relative to a directory descriptor, to that text's last component).
static void pause_after_rename(const char* to, int relative) {
  const char* suffix = getenv("VXM_PAUSE_RENAMED_TO");
  const size_t n = suffix != NULL ? strlen(suffix) : 0;
  if (n == 0 || to == NULL) return;
  const char* slash = strrchr(suffix, '/');
  const int named = strlen(to) >= n && strcmp(to + strlen(to) - n, suffix) == 0;
  if (named || (relative && to[0] != '/' && slash != NULL && strcmp(to, slash + 1) == 0)) {
    pause_now();
  }
}

int rename(const char* from, const char* to) {
  int (*real)(const char*, const char*) =
      (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  const int result = real(from, to);
  if (result == 0) pause_after_rename(to, 0);
  return result;
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
  int (*real)(int, const char*, int, const char*) =
      (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
  const int result = real(fromfd, from, tofd, to);
  if (result == 0) pause_after_rename(to, tofd != AT_FDCWD);
  return result;
}
