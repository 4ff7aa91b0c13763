// The backup copy of install and modify: written to a new file beside
// the target, flushed to disk, then put under its ".orig" or ".bak" name.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "async_flush.h"
#include "vxpatchinst.h"

namespace {

constexpr int kTempAttempts = 100;
constexpr size_t kCopyChunk = 128 * 1024;
unsigned char copy_buf[kCopyChunk];  // read/write fallback of the backup copy

// The backup this run put in place, named when a later step fails.
TextPtr backup_made;

// ---- the backup copy ---------------------------------------------------

// A backup copy written to its file but not yet in place. The file has
// no name (O_TMPFILE) until it is complete and on disk, so that a run that
// is killed leaves nothing behind; temp names it where the file system
// offers no unnamed files.
struct PendingBackup {
  TextPtr backup;  // null when no backup is made
  TextPtr temp;    // null while the copy has no name
  int source = -1;
  ToolFd out;
  bool keep_existing = false;
  std::optional<AsyncFlush> flush;  // of out
};

void random_suffix(char* out, int len, int attempt) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char rnd[16];
  if (getrandom(rnd, static_cast<size_t>(len), GRND_NONBLOCK) != len) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long mix = static_cast<unsigned long>(now.tv_nsec) ^
                        (static_cast<unsigned long>(getpid()) << 16) ^
                        static_cast<unsigned long>(attempt) * 2654435761UL;
    for (int i = 0; i < len; ++i) {
      mix = mix * 6364136223846793005UL + 1442695040888963407UL;
      rnd[i] = static_cast<unsigned char>(mix >> 33);
    }
  }
  for (int i = 0; i < len; ++i) out[i] = kChars[rnd[i] % (sizeof kChars - 1)];
  out[len] = '\0';
}

// The directory that holds path: "." for a bare name.
TextPtr directory_of(const char* path) {
  TextPtr dir = concat_str(path, "");
  char* slash = std::strrchr(dir.get(), '/');
  if (slash == nullptr) return concat_str(".", "");
  slash[slash == dir.get() ? 1 : 0] = '\0';
  return dir;
}

// A hidden name beside backup that is new with high probability. It is
// short and fixed in length, so that any file whose backup name fits the
// directory also gets its temporary name.
TextPtr temp_candidate(const char* backup, int attempt) {
  TextPtr dir = concat_str(backup, "");
  char* slash = std::strrchr(dir.get(), '/');
  if (slash != nullptr) {
    slash[1] = '\0';
  } else {
    dir.get()[0] = '\0';
  }
  char base[32] = ".vxpatchinst.";
  random_suffix(base + std::strlen(base), 6, attempt);
  return concat_str(dir.get(), base);
}

// A new named file beside backup, created exclusively with mode 0400 (the
// umask applies); a link planted under the chosen name is never followed.
int create_temp(const char* backup, TextPtr* name) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    TextPtr candidate = temp_candidate(backup, attempt);
    const int fd =
        ::open(candidate.get(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0400);
    if (fd >= 0) {
      *name = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) break;
  }
  die("Can't create backup file %s", backup);
}

// A new file without a name in backup's directory, mode 0400 (the umask
// applies), or -1 where the file system has no unnamed files.
int create_unnamed(const char* backup) {
  TextPtr dir = directory_of(backup);
  const int fd = ::open(dir.get(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0400);
  if (fd >= 0) return fd;
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return -1;
  die("Can't create backup file %s", backup);
}

enum class Linked { kDone, kUnsupported, kFailed };

bool is_link_unsupported(int err) {
  return err == ENOENT || err == EPERM || err == EACCES || err == EOPNOTSUPP || err == EINVAL ||
         err == ENOSYS || err == EXDEV;
}

// Gives the unnamed file fd the name name. A hard link never replaces an
// entry, nor follows a link planted there. The file is reached through
// /proc; without /proc, through the descriptor itself, which needs
// CAP_DAC_READ_SEARCH.
Linked link_unnamed(int fd, const char* name) {
  char proc[64];
  vxc_snprintf(proc, int{sizeof proc}, nullptr, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, proc, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) return Linked::kDone;
  if (!is_link_unsupported(errno)) return Linked::kFailed;
  if (::linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return Linked::kDone;
  return is_link_unsupported(errno) ? Linked::kUnsupported : Linked::kFailed;
}

// Gives the unnamed file fd a new hidden name beside backup.
Linked link_unique(int fd, const char* backup, TextPtr* name) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    TextPtr candidate = temp_candidate(backup, attempt);
    const Linked got = link_unnamed(fd, candidate.get());
    if (got == Linked::kDone) *name = std::move(candidate);
    if (got != Linked::kFailed || errno != EEXIST) return got;
  }
  return Linked::kFailed;
}

bool write_all_at(int fd, const unsigned char* buf, size_t size, off_t offset, int* err) {
  while (size > 0) {
    const ssize_t put = ::pwrite(fd, buf, size, offset);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      *err = put < 0 ? errno : ENOSPC;
      return false;
    }
    buf += put;
    size -= static_cast<size_t>(put);
    offset += put;
  }
  return true;
}

// Copies from offset *in_off to the end of in, at *out_off in out.
bool copy_by_read_write(int in, int out, off_t in_off, off_t out_off, int* err) {
  for (;;) {
    const ssize_t got = ::pread(in, copy_buf, sizeof copy_buf, in_off);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *err = errno;
      return false;
    }
    if (got == 0) return true;
    if (!write_all_at(out, copy_buf, static_cast<size_t>(got), out_off, err)) return false;
    in_off += got;
    out_off += got;
  }
}

bool is_copy_range_unsupported(int err) {
  return err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP || err == EBADF ||
         err == EPERM;
}

// copy_file_range where the file system offers it (a reflink on some), a
// read/write loop otherwise. The loop also confirms the end of the file,
// since some file systems report 0 from copy_file_range early.
bool copy_contents(int in, int out, int* err) {
  off_t in_off = 0;
  off_t out_off = 0;
  for (;;) {
    const ssize_t done = ::copy_file_range(in, &in_off, out, &out_off, size_t{1} << 30, 0);
    if (done > 0) continue;
    if (done == 0) break;
    if (errno == EINTR) continue;
    if (in_off == 0 && is_copy_range_unsupported(errno)) break;
    *err = errno;
    return false;
  }
  return copy_by_read_write(in, out, in_off, out_off, err);
}

[[noreturn]] void fail_backup(const char* temp, const char* backup, int err) {
  if (temp != nullptr) remove_file(temp);
  die("Can't create backup file %s: %s", backup, std::strerror(err));
}

// Puts the finished named copy in place: ".bak" replaces whatever entry is
// there (a link is replaced, not followed), ".orig" never replaces one. A
// rename leaves no second name behind, whatever fails after it; a hard link
// (which never replaces either) serves file systems without RENAME_NOREPLACE.
bool place_backup(const char* temp, const char* backup, bool keep_existing) {
  if (!keep_existing) return ::rename(temp, backup) == 0;
  if (::renameat2(AT_FDCWD, temp, AT_FDCWD, backup, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(temp, backup) != 0) return false;
  remove_file(temp);
  return true;
}

// Names the complete unnamed copy: ".orig" straight away (the link fails
// when an entry of that name exists), ".bak" through a hidden name that
// then replaces it, so that ".bak" is never missing. False (nothing done)
// where the file system cannot name an unnamed file.
bool name_unnamed(PendingBackup* pending) {
  const char* backup = pending->backup.get();
  TextPtr hidden;
  const Linked got = pending->keep_existing ? link_unnamed(pending->out.get(), backup)
                                            : link_unique(pending->out.get(), backup, &hidden);
  if (got == Linked::kUnsupported) return false;
  if (got == Linked::kFailed) die("Can't create backup file %s", backup);
  const char* named = hidden ? hidden.get() : backup;
  if (::close(pending->out.release()) != 0) fail_backup(named, backup, errno);
  if (hidden && ::rename(hidden.get(), backup) != 0) {
    remove_file(hidden.get());
    die("Can't create backup file %s", backup);
  }
  return true;
}

// Makes the new directory entry durable. File systems that cannot sync a
// directory say so with EINVAL; that is no failure of the backup.
void sync_directory_of(const char* path, const char* backup) {
  TextPtr dir = directory_of(path);
  ToolFd fd(::open(dir.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return;
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) {
    die("Can't create backup file %s: %s", backup, std::strerror(errno));
  }
}

// Copies the source into pending->out and has the kernel flush it.
void write_copy(PendingBackup* pending) {
  int err = 0;
  if (!copy_contents(pending->source, pending->out.get(), &err)) {
    fail_backup(pending->temp.get(), pending->backup.get(), err);
  }
  pending->flush.emplace();
  pending->flush->start(pending->out.get());
}

void await_flush(PendingBackup* pending) {
  const int flushed = pending->flush->wait();
  if (flushed != 0) fail_backup(pending->temp.get(), pending->backup.get(), flushed);
}

// The backup copy in two halves, so that the search can run while the
// copy is being written out to disk: begin_copy writes it to a new file
// beside the target and has the kernel flush it (AsyncFlush); finish_copy
// waits for the data to be on disk and puts the file under its name.
// Nothing touches the target in between, so the outcome is that of
// copying, then searching.
void begin_copy(int fd, const char* path, const char* suffix, PendingBackup* pending) {
  pending->backup = concat_str(path, suffix);
  pending->keep_existing = std::strcmp(suffix, ".orig") == 0;
  pending->source = fd;
  pending->out = ToolFd(create_unnamed(pending->backup.get()));
  if (pending->out.get() < 0) {
    pending->out = ToolFd(create_temp(pending->backup.get(), &pending->temp));
  }
  write_copy(pending);
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    if (pending->temp) remove_file(pending->temp.get());
    die("Can't seek back in file");
  }
}

// Where the unnamed copy cannot be named, the copy is made again under a
// temporary name (the target is still as it was: nothing writes it before
// the backup is in place).
void finish_copy(PendingBackup* pending) {
  if (!pending->backup) return;
  const char* backup = pending->backup.get();
  await_flush(pending);
  if (!pending->temp) {
    if (name_unnamed(pending)) {
      sync_directory_of(backup, backup);
      backup_made = std::move(pending->backup);
      return;
    }
    pending->out = ToolFd(create_temp(backup, &pending->temp));
    write_copy(pending);
    await_flush(pending);
  }
  const char* temp = pending->temp.get();
  if (::close(pending->out.release()) != 0) fail_backup(temp, backup, errno);
  if (!place_backup(temp, backup, pending->keep_existing)) {
    remove_file(temp);
    die("Can't create backup file %s", backup);
  }
  sync_directory_of(backup, backup);
  backup_made = std::move(pending->backup);
}

// Starts the backup of the run: ".orig" the first time, ".bak" after.
void begin_backup(int fd, const char* file, PendingBackup* pending) {
  if (!make_backup) return;
  TextPtr orig = concat_str(file, ".orig");
  begin_copy(fd, file, file_exists(orig.get()) ? ".bak" : ".orig", pending);
}

}  // namespace

const char* backup_made_name() {
  return backup_made.get();
}

[[noreturn]] void die_no_block(int fd, const char* file) {
  ::close(fd);
  kmp_cleanup();
  die("%s: Can't find pattern in %s.", prog_name, file);
}

// The backup is in place before the search result counts: it stays when
// the block is not found.
int64_t back_up_and_find_block(int fd, const char* file, int start) {
  PendingBackup pending;
  begin_backup(fd, file, &pending);
  kmp_setup(pattern + start);
  const int64_t offset = kmp_match(fd, pattern, start);
  finish_copy(&pending);
  if (offset == -1) die_no_block(fd, file);
  return offset;
}

void copy_file(int fd, const char* path, const char* suffix) {
  PendingBackup pending;
  begin_copy(fd, path, suffix, &pending);
  finish_copy(&pending);
}
