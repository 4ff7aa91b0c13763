/*
 * swapinj.c - an LD_PRELOAD library that plays another user who can write
 * to the product's directory: just before the process opens one path for
 * the Nth time, it renames another entry over that path, between whatever
 * the process checked of the path and the open itself.
 *
 * Environment:
 *   VXM_SWAP_PATH  the path, as the process spells it (required)
 *   VXM_SWAP_FROM  the entry renamed over it (required)
 *   VXM_SWAP_AT    which open of the path (1-based, default 1)
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int opens_seen;

static void before_open(const char* path) {
  const char* watched = getenv("VXM_SWAP_PATH");
  const char* from = getenv("VXM_SWAP_FROM");
  if (watched == NULL || from == NULL || path == NULL || strcmp(path, watched) != 0) return;
  const char* at = getenv("VXM_SWAP_AT");
  if (++opens_seen == (at != NULL ? atoi(at) : 1)) rename(from, watched);
}

static mode_t mode_of(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(ap, int) : 0;
}

#define WRAP_OPEN(name)                                                  \
  int name(const char* path, int flags, ...) {                           \
    va_list ap;                                                          \
    va_start(ap, flags);                                                 \
    const mode_t mode = mode_of(flags, ap);                              \
    va_end(ap);                                                          \
    before_open(path);                                                   \
    int (*real)(const char*, int, ...) =                                 \
        (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, #name);         \
    return real(path, flags, mode);                                      \
  }

#define WRAP_OPENAT(name)                                                \
  int name(int dirfd, const char* path, int flags, ...) {                \
    va_list ap;                                                          \
    va_start(ap, flags);                                                 \
    const mode_t mode = mode_of(flags, ap);                              \
    va_end(ap);                                                          \
    before_open(path);                                                   \
    int (*real)(int, const char*, int, ...) =                            \
        (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, #name);    \
    return real(dirfd, path, flags, mode);                               \
  }

WRAP_OPEN(open)
WRAP_OPEN(open64)
WRAP_OPENAT(openat)
WRAP_OPENAT(openat64)
