/*
 * faultinj.c - an LD_PRELOAD library that makes one chosen file-system
 * call of a process fail, come up short, or end the process with a
 * signal, and optionally makes calls after it fail too.
 *
 * Environment:
 *   VXC_FAULT_DIR   only calls on paths under this directory, and on
 *                   descriptors opened there, are counted (required).
 *   VXC_FAULT_KIND  eio | enospc: the call fails with that errno;
 *                   short: a read, write or copy of n >= 2 bytes moves
 *                   only n / 2 of them (only such calls are counted);
 *                   kill: the process gets SIGKILL before the call;
 *                   term | int | hup: the process gets SIGTERM, SIGINT
 *                   or SIGHUP before the call, which is carried out
 *                   when the process lives on (the signal held back);
 *                   term-after: the process gets SIGTERM once the call
 *                   is carried out, before its caller sees the result;
 *                   replace: another program renames VXC_FAULT_SPARE over
 *                   VXC_FAULT_TARGET just before the call;
 *                   truncate: another program cuts VXC_FAULT_TARGET to 31
 *                   bytes just before the call.
 *   VXC_FAULT_CALL  only calls of this name (pwrite, fsync, ...) are
 *                   counted (unset: every call): a call of a run whose
 *                   threads make the other calls in varying order.
 *   VXC_FAULT_AT    1-based number of the counted call to hit; 0 or
 *                   unset only counts.
 *   VXC_FAULT_THEN  what follows the hit (unset: nothing):
 *                   next: the next counted call fails with EIO;
 *                   all: from then on every call that writes or flushes
 *                   a watched descriptor (write, pwrite, copy_file_range,
 *                   sendfile, ftruncate, fsync, fdatasync, syncfs) fails
 *                   with EIO, counted or not, as on a disk that stopped
 *                   taking writes;
 *                   every: from then on every watched call (reads, status
 *                   queries, names and closes too) fails with EIO,
 *                   counted or not, as on a disk that stopped answering.
 *   VXC_FAULT_LOG   file that receives one line per counted call:
 *                   "<n> <call> <path or fd>", "<n> FAULT <kind>" for
 *                   the one that was hit and "<n> THEN <call>" for each
 *                   call that VXC_FAULT_THEN makes fail.
 *   VXC_FAULT_FS    comma-separated features that the file system (or
 *                   the system) lacks, for every call, uncounted:
 *                   notmpfile: open with O_TMPFILE fails with EOPNOTSUPP;
 *                   noproc: linkat from a /proc/self/fd/ path, and any
 *                   open under /proc, fail with ENOENT, as without /proc;
 *                   nolinkfd: linkat with AT_EMPTY_PATH fails with ENOENT,
 *                   as without CAP_DAC_READ_SEARCH;
 *                   nodirread: opening a directory with O_DIRECTORY (not
 *                   O_TMPFILE) fails with EACCES, as for a directory with
 *                   write and search rights only.
 *
 * Failed calls are not carried out, except close, which releases the
 * descriptor as Linux does before it reports an error.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#define MAX_TRACKED_FD 4096

enum kind {
  KIND_NONE,
  KIND_EIO,
  KIND_ENOSPC,
  KIND_SHORT,
  KIND_KILL,
  KIND_TERM,
  KIND_INT,
  KIND_HUP,
  KIND_TERM_AFTER,
  KIND_REPLACE,
  KIND_TRUNCATE
};
static const char* const kind_names[] = {"none", "eio", "enospc",     "short",   "kill",    "term",
                                         "int",  "hup", "term-after", "replace", "truncate"};
static const int kind_signal[] = {0, 0, 0, 0, SIGKILL, SIGTERM, SIGINT, SIGHUP, SIGTERM, 0, 0};

enum then { THEN_NONE, THEN_NEXT, THEN_ALL, THEN_EVERY };

/* What a watched call does: its bytes can come up short, it writes or
 * flushes a descriptor. */
enum { CALL_SHORTABLE = 1, CALL_WRITES = 2 };

static struct {
  int ready;
  enum kind kind;
  enum then then;
  long at;
  long count;
  int hit;          /* the chosen call has been reached */
  int err;          /* errno of the last call made to fail */
  int signal_after; /* sent once the call being made is carried out */
  int no_tmpfile, no_proc, no_linkfd, no_dirread;
  char dir[PATH_MAX];
  size_t dir_len;
  char call[32]; /* the only call counted, or empty */
  int log_fd;
  unsigned char tracked[MAX_TRACKED_FD];
} fi;

static void* real(const char* name) {
  void* fn = dlsym(RTLD_NEXT, name);
  if (fn == NULL) {
    static const char msg[] = "faultinj: missing symbol\n";
    (void)!write(2, msg, sizeof msg - 1);
    abort();
  }
  return fn;
}

/* Looks up the C library's own function of the same name, once. */
#define REAL(name)                             \
  static __typeof__(name)* real_##name = NULL; \
  if (real_##name == NULL) real_##name = (__typeof__(name)*)real(#name)

/* True when the comma-separated list holds word. */
static int has_word(const char* list, const char* word) {
  size_t len = strlen(word);
  for (const char* at = list; (at = strstr(at, word)) != NULL; at += len) {
    if ((at == list || at[-1] == ',') && (at[len] == ',' || at[len] == '\0')) return 1;
  }
  return 0;
}

static void setup(void) {
  if (fi.ready) return;
  fi.ready = 1;
  fi.log_fd = -1;
  const char* dir = getenv("VXC_FAULT_DIR");
  const char* kind = getenv("VXC_FAULT_KIND");
  const char* at = getenv("VXC_FAULT_AT");
  const char* log = getenv("VXC_FAULT_LOG");
  const char* then = getenv("VXC_FAULT_THEN");
  const char* only = getenv("VXC_FAULT_CALL");
  if (only != NULL && strlen(only) < sizeof fi.call) memcpy(fi.call, only, strlen(only) + 1);
  if (dir != NULL && strlen(dir) < sizeof fi.dir) {
    fi.dir_len = strlen(dir);
    memcpy(fi.dir, dir, fi.dir_len + 1);
    while (fi.dir_len > 1 && fi.dir[fi.dir_len - 1] == '/') fi.dir[--fi.dir_len] = '\0';
  }
  fi.kind = KIND_NONE;
  for (size_t k = 0; kind != NULL && k < sizeof kind_names / sizeof kind_names[0]; ++k)
    if (strcmp(kind, kind_names[k]) == 0) fi.kind = (enum kind)k;
  fi.then = THEN_NONE;
  if (then != NULL && strcmp(then, "next") == 0) fi.then = THEN_NEXT;
  if (then != NULL && strcmp(then, "all") == 0) fi.then = THEN_ALL;
  if (then != NULL && strcmp(then, "every") == 0) fi.then = THEN_EVERY;
  fi.at = at != NULL ? strtol(at, NULL, 10) : 0;
  const char* fs = getenv("VXC_FAULT_FS");
  if (fs != NULL) {
    fi.no_tmpfile = has_word(fs, "notmpfile");
    fi.no_proc = has_word(fs, "noproc");
    fi.no_linkfd = has_word(fs, "nolinkfd");
    fi.no_dirread = has_word(fs, "nodirread");
  }
  if (log != NULL) {
    REAL(open);
    fi.log_fd = real_open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
}

/* True when path (absolute, or relative to the working directory) lies
 * under the watched directory. Symbolic links are not resolved. */
static int under_dir(const char* path) {
  setup();
  if (fi.dir_len == 0 || path == NULL) return 0;
  char full[PATH_MAX];
  if (path[0] != '/') {
    if (getcwd(full, sizeof full) == NULL) return 0;
    size_t n = strlen(full);
    if (n + 1 + strlen(path) >= sizeof full) return 0;
    full[n] = '/';
    memcpy(full + n + 1, path, strlen(path) + 1);
    path = full;
  }
  return strncmp(path, fi.dir, fi.dir_len) == 0 &&
         (path[fi.dir_len] == '/' || path[fi.dir_len] == '\0');
}

static int under_dir_at(int dirfd, const char* path) {
  if (path != NULL && path[0] != '/' && dirfd != AT_FDCWD)
    return dirfd >= 0 && dirfd < MAX_TRACKED_FD && fi.tracked[dirfd];
  return under_dir(path);
}

static int fd_watched(int fd) {
  setup();
  return fd >= 0 && fd < MAX_TRACKED_FD && fi.tracked[fd];
}

static void track(int fd, int watched) {
  if (fd >= 0 && fd < MAX_TRACKED_FD) fi.tracked[fd] = (unsigned char)(watched ? 1 : 0);
}

static void log_line(const char* call, const char* what, int fd) {
  if (fi.log_fd < 0) return;
  char line[PATH_MAX + 64];
  int n = what != NULL ? snprintf(line, sizeof line, "%ld %s %s\n", fi.count, call, what)
                       : snprintf(line, sizeof line, "%ld %s fd=%d\n", fi.count, call, fd);
  if (n > 0) {
    REAL(write);
    (void)!real_write(fi.log_fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
  }
}

/* Makes a call fail with EIO, as the effect of VXC_FAULT_THEN. */
static int then_fail(const char* call) {
  log_line("THEN", call, -1);
  fi.err = EIO;
  errno = EIO;
  return 1;
}

/* Counts a watched call and decides its fate: 0 carry it out, 1 make it
 * fail (errno set), 2 shorten it. A kill does not return; the other
 * signals return when the process lives on. what says whether the call
 * moves bytes that can come up short and whether it writes. */
static int decide(const char* call, const char* path, int fd, int what) {
  const int counted = (fi.kind != KIND_SHORT || (what & CALL_SHORTABLE) != 0) &&
                      (fi.call[0] == '\0' || strcmp(call, fi.call) == 0);
  if (counted) {
    ++fi.count;
    log_line(call, path, fd);
  }
  if (fi.hit && (fi.then == THEN_EVERY || (fi.then == THEN_ALL && (what & CALL_WRITES) != 0))) {
    if (!counted) log_line(call, path, fd);
    return then_fail(call);
  }
  if (!counted || fi.at <= 0) return 0;
  if (fi.hit && fi.then == THEN_NEXT && fi.count == fi.at + 1) return then_fail(call);
  if (fi.count != fi.at) return 0;
  fi.hit = 1;
  log_line("FAULT", kind_names[fi.kind], fd);
  switch (fi.kind) {
    case KIND_EIO:
    case KIND_ENOSPC:
      fi.err = fi.kind == KIND_EIO ? EIO : ENOSPC;
      errno = fi.err;
      return 1;
    case KIND_SHORT:
      return 2;
    case KIND_KILL:
    case KIND_TERM:
    case KIND_INT:
    case KIND_HUP:
      raise(kind_signal[fi.kind]);
      return 0;
    case KIND_TERM_AFTER:
      fi.signal_after = kind_signal[fi.kind];
      return 0;
    case KIND_REPLACE: {
      REAL(rename);
      const char* spare = getenv("VXC_FAULT_SPARE");
      const char* target = getenv("VXC_FAULT_TARGET");
      if (spare != NULL && target != NULL) (void)real_rename(spare, target);
      return 0;
    }
    case KIND_TRUNCATE: {
      REAL(truncate);
      const char* target = getenv("VXC_FAULT_TARGET");
      if (target != NULL) (void)real_truncate(target, 31);
      return 0;
    }
    default:
      return 0;
  }
}

/* Sends the signal that waits for the end of the call, keeping the call's
 * errno for its caller (a handler may change it). */
static void after_call(void) {
  if (fi.signal_after == 0) return;
  const int sig = fi.signal_after;
  fi.signal_after = 0;
  const int saved = errno;
  raise(sig);
  errno = saved;
}

/* Returns the result of the real call, once after_call() has run. */
#define RETURN_AFTER(expr)             \
  do {                                 \
    __typeof__(expr) result_ = (expr); \
    after_call();                      \
    return result_;                    \
  } while (0)

static int path_fault(const char* call, const char* path) {
  return under_dir(path) ? decide(call, path, -1, 0) : 0;
}

static int fd_fault(const char* call, int fd, int what) {
  return fd_watched(fd) ? decide(call, NULL, fd, what) : 0;
}

/* ---- opening and creating ------------------------------------------- */

/* A reopen through /proc/self/fd/N reaches the file that N holds. */
static int proc_fd_watched(const char* path) {
  if (path == NULL || strncmp(path, "/proc/self/fd/", 14) != 0) return 0;
  char* end = NULL;
  long fd = strtol(path + 14, &end, 10);
  return end != path + 14 && *end == '\0' && fd_watched((int)fd);
}

/* True when the directory open as fd is the watched one or lies under it
 * (a directory reached one name at a time from the root, relative to
 * descriptors opened outside, is watched from then on). */
static int dir_fd_under_dir(int fd) {
  char link[64], target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return 0;
  target[n] = '\0';
  return under_dir(target);
}

static int open_common(const char* call, int dirfd, const char* path, int flags, mode_t mode) {
  int watched = under_dir_at(dirfd, path) || proc_fd_watched(path);
  setup();
  if (fi.no_proc && path != NULL && strncmp(path, "/proc/", 6) == 0) {
    errno = ENOENT;
    return -1;
  }
  if (fi.no_tmpfile && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  if (fi.no_dirread && (flags & O_TMPFILE) != O_TMPFILE && (flags & O_DIRECTORY) != 0 &&
      (flags & O_PATH) == 0) {
    errno = EACCES;
    return -1;
  }
  if (watched && decide(call, path, -1, 0) == 1) return -1;
  REAL(openat);
  int fd = real_openat(dirfd, path, flags, mode);
  if (!watched && fd >= 0 && (flags & O_DIRECTORY) != 0) watched = dir_fd_under_dir(fd);
  track(fd, watched);
  after_call();
  return fd;
}

static mode_t mode_arg(int flags, va_list ap) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return open_common("open", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return open_common("open", AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return open_common("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return open_common("openat", dirfd, path, flags, mode);
}

int creat(const char* path, mode_t mode) {
  return open_common("creat", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int creat64(const char* path, mode_t mode) {
  return open_common("creat", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

/* The temp-file makers open through the C library's internal calls, so
 * they are counted here as one call each. */
#define MKTEMP_WRAPPER(name, params, args)                     \
  int name params {                                            \
    int watched = under_dir(tmpl);                             \
    if (watched && decide(#name, tmpl, -1, 0) == 1) return -1; \
    REAL(name);                                                \
    int fd = real_##name args;                                 \
    track(fd, watched);                                        \
    after_call();                                              \
    return fd;                                                 \
  }
MKTEMP_WRAPPER(mkstemp, (char* tmpl), (tmpl))
MKTEMP_WRAPPER(mkstemp64, (char* tmpl), (tmpl))
MKTEMP_WRAPPER(mkostemp, (char* tmpl, int flags), (tmpl, flags))
MKTEMP_WRAPPER(mkostemp64, (char* tmpl, int flags), (tmpl, flags))
MKTEMP_WRAPPER(mkstemps, (char* tmpl, int suffixlen), (tmpl, suffixlen))
MKTEMP_WRAPPER(mkostemps, (char* tmpl, int suffixlen, int flags), (tmpl, suffixlen, flags))

int close(int fd) {
  int watched = fd_watched(fd);
  int fate = watched ? decide("close", NULL, fd, 0) : 0;
  track(fd, 0);
  REAL(close);
  int rc = real_close(fd);
  after_call();
  if (fate == 1) {
    errno = fi.err;
    return -1;
  }
  return rc;
}

/* ---- moving bytes ---------------------------------------------------- */

static size_t shortened(size_t n, int fate) {
  return fate == 2 && n >= 2 ? n / 2 : n;
}

ssize_t read(int fd, void* buf, size_t n) {
  int fate = fd_fault("read", fd, n >= 2 ? CALL_SHORTABLE : 0);
  if (fate == 1) return -1;
  REAL(read);
  RETURN_AFTER(real_read(fd, buf, shortened(n, fate)));
}

ssize_t pread(int fd, void* buf, size_t n, off_t off) {
  int fate = fd_fault("pread", fd, n >= 2 ? CALL_SHORTABLE : 0);
  if (fate == 1) return -1;
  REAL(pread);
  RETURN_AFTER(real_pread(fd, buf, shortened(n, fate), off));
}

ssize_t pread64(int fd, void* buf, size_t n, off64_t off) {
  int fate = fd_fault("pread", fd, n >= 2 ? CALL_SHORTABLE : 0);
  if (fate == 1) return -1;
  REAL(pread64);
  RETURN_AFTER(real_pread64(fd, buf, shortened(n, fate), off));
}

ssize_t write(int fd, const void* buf, size_t n) {
  int fate = fd_fault("write", fd, CALL_WRITES | (n >= 2 ? CALL_SHORTABLE : 0));
  if (fate == 1) return -1;
  REAL(write);
  RETURN_AFTER(real_write(fd, buf, shortened(n, fate)));
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  int fate = fd_fault("pwrite", fd, CALL_WRITES | (n >= 2 ? CALL_SHORTABLE : 0));
  if (fate == 1) return -1;
  REAL(pwrite);
  RETURN_AFTER(real_pwrite(fd, buf, shortened(n, fate), off));
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t off) {
  int fate = fd_fault("pwrite", fd, CALL_WRITES | (n >= 2 ? CALL_SHORTABLE : 0));
  if (fate == 1) return -1;
  REAL(pwrite64);
  RETURN_AFTER(real_pwrite64(fd, buf, shortened(n, fate), off));
}

ssize_t copy_file_range(int in, off_t* in_off, int out, off_t* out_off, size_t n, unsigned flags) {
  int fate = 0;
  if (fd_watched(in) || fd_watched(out))
    fate = decide("copy_file_range", NULL, out, CALL_WRITES | (n >= 2 ? CALL_SHORTABLE : 0));
  if (fate == 1) return -1;
  REAL(copy_file_range);
  RETURN_AFTER(real_copy_file_range(in, in_off, out, out_off, shortened(n, fate), flags));
}

ssize_t sendfile(int out, int in, off_t* off, size_t n) {
  int fate = 0;
  if (fd_watched(in) || fd_watched(out))
    fate = decide("sendfile", NULL, out, CALL_WRITES | (n >= 2 ? CALL_SHORTABLE : 0));
  if (fate == 1) return -1;
  REAL(sendfile);
  RETURN_AFTER(real_sendfile(out, in, off, shortened(n, fate)));
}

/* ---- descriptors: position, sync, size, locks, status ---------------- */

#define FD_WRAPPER(ret, name, params, args, label, what) \
  ret name params {                                      \
    if (fd_fault(label, fd, what) == 1) return -1;       \
    REAL(name);                                          \
    RETURN_AFTER(real_##name args);                      \
  }
FD_WRAPPER(off_t, lseek, (int fd, off_t off, int whence), (fd, off, whence), "lseek", 0)
FD_WRAPPER(off64_t, lseek64, (int fd, off64_t off, int whence), (fd, off, whence), "lseek", 0)
FD_WRAPPER(int, fsync, (int fd), (fd), "fsync", CALL_WRITES)
FD_WRAPPER(int, fdatasync, (int fd), (fd), "fdatasync", CALL_WRITES)
FD_WRAPPER(int, syncfs, (int fd), (fd), "syncfs", CALL_WRITES)
FD_WRAPPER(int, ftruncate, (int fd, off_t len), (fd, len), "ftruncate", CALL_WRITES)
FD_WRAPPER(int, ftruncate64, (int fd, off64_t len), (fd, len), "ftruncate", CALL_WRITES)
FD_WRAPPER(int, flock, (int fd, int op), (fd, op), "flock", 0)
FD_WRAPPER(int, fchmod, (int fd, mode_t mode), (fd, mode), "fchmod", 0)
FD_WRAPPER(int, fstat, (int fd, struct stat* st), (fd, st), "fstat", 0)
FD_WRAPPER(int, fstat64, (int fd, struct stat64* st), (fd, st), "fstat", 0)

/* The third argument, when the command takes one, is an int or a pointer;
 * it is passed on as the C library itself reads it. A duplicate of a
 * watched descriptor is watched too. */
static int fcntl_common(const char* call, int fd, int cmd, va_list ap,
                        int (*real_fn)(int, int, ...)) {
  void* arg = va_arg(ap, void*);
  if (fd_fault(call, fd, 0) == 1) return -1;
  int rc = real_fn(fd, cmd, arg);
  if (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC) track(rc, fd_watched(fd));
  after_call();
  return rc;
}

int fcntl(int fd, int cmd, ...) {
  REAL(fcntl);
  va_list ap;
  va_start(ap, cmd);
  int rc = fcntl_common("fcntl", fd, cmd, ap, real_fcntl);
  va_end(ap);
  return rc;
}

int fcntl64(int fd, int cmd, ...) {
  REAL(fcntl64);
  va_list ap;
  va_start(ap, cmd);
  int rc = fcntl_common("fcntl", fd, cmd, ap, real_fcntl64);
  va_end(ap);
  return rc;
}

/* ---- names ----------------------------------------------------------- */

int rename(const char* from, const char* to) {
  if ((under_dir(from) || under_dir(to)) && decide("rename", to, -1, 0) == 1) return -1;
  REAL(rename);
  RETURN_AFTER(real_rename(from, to));
}

int renameat(int fd1, const char* from, int fd2, const char* to) {
  if ((under_dir_at(fd1, from) || under_dir_at(fd2, to)) && decide("renameat", to, -1, 0) == 1)
    return -1;
  REAL(renameat);
  RETURN_AFTER(real_renameat(fd1, from, fd2, to));
}

int renameat2(int fd1, const char* from, int fd2, const char* to, unsigned flags) {
  if ((under_dir_at(fd1, from) || under_dir_at(fd2, to)) && decide("renameat2", to, -1, 0) == 1)
    return -1;
  REAL(renameat2);
  RETURN_AFTER(real_renameat2(fd1, from, fd2, to, flags));
}

int link(const char* from, const char* to) {
  if ((under_dir(from) || under_dir(to)) && decide("link", to, -1, 0) == 1) return -1;
  REAL(link);
  RETURN_AFTER(real_link(from, to));
}

int linkat(int fd1, const char* from, int fd2, const char* to, int flags) {
  int watched = under_dir_at(fd2, to) || (from[0] != '\0' && under_dir_at(fd1, from)) ||
                ((flags & AT_EMPTY_PATH) != 0 && fd_watched(fd1));
  setup();
  if ((fi.no_proc && strncmp(from, "/proc/self/fd/", 14) == 0) ||
      (fi.no_linkfd && (flags & AT_EMPTY_PATH) != 0)) {
    errno = ENOENT;
    return -1;
  }
  if (watched && decide("linkat", to, -1, 0) == 1) return -1;
  REAL(linkat);
  RETURN_AFTER(real_linkat(fd1, from, fd2, to, flags));
}

int unlink(const char* path) {
  if (path_fault("unlink", path) == 1) return -1;
  REAL(unlink);
  RETURN_AFTER(real_unlink(path));
}

int unlinkat(int dirfd, const char* path, int flags) {
  if (under_dir_at(dirfd, path) && decide("unlinkat", path, -1, 0) == 1) return -1;
  REAL(unlinkat);
  RETURN_AFTER(real_unlinkat(dirfd, path, flags));
}

int access(const char* path, int mode) {
  if (path_fault("access", path) == 1) return -1;
  REAL(access);
  RETURN_AFTER(real_access(path, mode));
}

int stat(const char* path, struct stat* st) {
  if (path_fault("stat", path) == 1) return -1;
  REAL(stat);
  RETURN_AFTER(real_stat(path, st));
}

int stat64(const char* path, struct stat64* st) {
  if (path_fault("stat", path) == 1) return -1;
  REAL(stat64);
  RETURN_AFTER(real_stat64(path, st));
}

int lstat(const char* path, struct stat* st) {
  if (path_fault("lstat", path) == 1) return -1;
  REAL(lstat);
  RETURN_AFTER(real_lstat(path, st));
}

int lstat64(const char* path, struct stat64* st) {
  if (path_fault("lstat", path) == 1) return -1;
  REAL(lstat64);
  RETURN_AFTER(real_lstat64(path, st));
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  if (under_dir_at(dirfd, path) && decide("fstatat", path, -1, 0) == 1) return -1;
  REAL(fstatat);
  RETURN_AFTER(real_fstatat(dirfd, path, st, flags));
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  if (under_dir_at(dirfd, path) && decide("fstatat", path, -1, 0) == 1) return -1;
  REAL(fstatat64);
  RETURN_AFTER(real_fstatat64(dirfd, path, st, flags));
}
