#include "engine/backup.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/backup_checks.h"
#include "engine/file_attrs.h"
#include "engine/file_ops.h"
#include "engine/pinned_file.h"
#include "engine/signals.h"
#include "engine/temp_name.h"
#include "vxc.h"

using vxc::UniqueFd;

namespace {

constexpr int kTempAttempts = 100;
constexpr off_t kCopyChunk = 128 * 1024;         // read/write fallback of the copy
constexpr off_t kMaxCopyRange = off_t{1} << 30;  // asked of one copy_file_range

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

// The hidden name of the temporary copy: first the one derived from the
// backup's stem (a later run finds it when this one is killed), then, when
// another file holds that name, names that are new with high probability.
// All are short and of fixed length, so that any file whose backup name
// fits the directory also gets its temporary name.
std::string temp_candidate(const std::string& base, int attempt) {
  if (attempt == 0) return temp_name_for(base);
  char name[32] = ".vxpatchinst.";
  random_suffix(name + std::strlen(name), 6, attempt);
  return name;
}

// A new named file in dir under a hidden name, mode 0400 (the umask
// applies), into *copy. False (errno set) when none can be made.
bool create_temp(int dir, const std::string& base, TempName* copy) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    if (copy->create(dir, temp_candidate(base, attempt), 0400)) return true;
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

// A new file without a name in dir, mode 0400 (the umask applies), into
// *copy. False with *unsupported set where the file system has no unnamed
// files, false alone on another failure.
bool create_unnamed(int dir, TempName* copy, bool* unsupported) {
  const bool made = copy->create_unnamed(dir, 0400);
  *unsupported = !made && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
  return made;
}

enum class Linked { kDone, kUnsupported, kFailed };

// Errors that say this way of linking is not offered here (no /proc, no
// hard links on this file system, no right to link through a descriptor):
// the caller tries the next way.
bool is_link_unsupported(int err) {
  return err == ENOENT || err == EPERM || err == EACCES || err == EOPNOTSUPP || err == EINVAL ||
         err == ENOSYS || err == EXDEV;
}

// Gives the unnamed file fd the name name in dir. A hard link never
// replaces an entry, nor follows a link planted there. The file is reached
// through /proc; without /proc, through the descriptor itself, which needs
// CAP_DAC_READ_SEARCH.
Linked link_unnamed(int fd, int dir, const std::string& name) {
  char proc[64];
  vxc_snprintf(proc, int{sizeof proc}, nullptr, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, proc, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return Linked::kDone;
  if (!is_link_unsupported(errno)) return Linked::kFailed;
  if (::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return Linked::kDone;
  return is_link_unsupported(errno) ? Linked::kUnsupported : Linked::kFailed;
}

// Gives the unnamed file of copy the name name in its directory, pending
// from then on.
Linked link_copy(TempName* copy, const std::string& name) {
  SignalBlock held;
  const Linked got = link_unnamed(copy->fd(), copy->dir(), name);
  if (got == Linked::kDone) copy->adopt(name);
  return got;
}

// Gives the unnamed file of copy a hidden name in its directory.
Linked link_unique(TempName* copy, const std::string& base) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    const Linked got = link_copy(copy, temp_candidate(base, attempt));
    if (got != Linked::kFailed || errno != EEXIST) return got;
  }
  return Linked::kFailed;
}

// Copies [in_off, end) of in to the same offsets in out (end < 0: to the
// end of in); *in_off is where it stopped.
bool copy_by_read_write(int in, int out, off_t* in_off, off_t end, int* err) {
  std::vector<char> buf(kCopyChunk);
  while (end < 0 || *in_off < end) {
    const size_t want =
        end < 0 ? buf.size() : static_cast<size_t>(std::min<off_t>(end - *in_off, kCopyChunk));
    const ssize_t got = ::pread(in, buf.data(), want, *in_off);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *err = errno;
      return false;
    }
    if (got == 0) break;
    size_t done = 0;
    if (!write_all_at(out, buf.data(), static_cast<size_t>(got), *in_off, &done, err)) return false;
    *in_off += got;
  }
  return true;
}

bool is_copy_range_unsupported(int err) {
  return err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP || err == EBADF ||
         err == EPERM;
}

// Copies [*in_off, end) of in to the same offsets in out: copy_file_range
// where the file system offers it (a reflink on copy-on-write ones, which
// then share the blocks), a read/write loop for whatever it leaves. Some
// file systems report 0 from copy_file_range early; the loop goes on there.
bool copy_range(int in, int out, off_t* in_off, off_t end, bool* kernel_copy, int* err) {
  while (*kernel_copy && *in_off < end) {
    off_t out_off = *in_off;
    const ssize_t done =
        ::copy_file_range(in, in_off, out, &out_off,
                          static_cast<size_t>(std::min<off_t>(end - *in_off, kMaxCopyRange)), 0);
    if (done > 0) continue;
    if (done == 0) break;
    if (errno == EINTR) continue;
    if (!is_copy_range_unsupported(errno)) {
      *err = errno;
      return false;
    }
    *kernel_copy = false;
  }
  return copy_by_read_write(in, out, in_off, end, err);
}

// The next range of data in in from off on, [*data, *hole): holes (never
// written parts of a sparse file) are left out, since they read as zeros in
// the copy too. Where the file system cannot tell, all of the rest is data.
// false when no data follows off.
bool next_data(int in, off_t off, off_t size, off_t* data, off_t* hole) {
  *data = ::lseek(in, off, SEEK_DATA);
  if (*data < 0) {
    if (errno == ENXIO) return false;
    *data = off;
    *hole = size;
    return off < size;
  }
  *hole = ::lseek(in, *data, SEEK_HOLE);
  if (*hole < *data) *hole = size;
  return true;
}

// Copies the contents of in into the new, empty file out: only its data,
// so that a sparse file stays sparse and a copy-on-write file system can
// share the blocks. Reads go on past the size seen at the start, so that
// the copy ends where the file does when read.
bool copy_contents(int in, int out, int* err) {
  struct stat st;
  if (::fstat(in, &st) != 0) {
    *err = errno;
    return false;
  }
  const off_t size = S_ISREG(st.st_mode) ? st.st_size : 0;
  bool kernel_copy = true;
  off_t written = 0;  // the copy's size so far
  for (off_t off = 0, data, hole; off < size && next_data(in, off, size, &data, &hole);
       off = hole) {
    const off_t stop = std::min(hole, size);
    off = data;
    if (!copy_range(in, out, &off, stop, &kernel_copy, err)) return false;
    if (off > data) written = off;
    if (off < stop) return true;  // the file ended early: it was cut short meanwhile
  }
  off_t off = size;
  if (!copy_by_read_write(in, out, &off, -1, err)) return false;
  // A hole at the end is given by the copy's size alone.
  if (off == size && written < size && ::ftruncate(out, size) != 0) {
    *err = errno;
    return false;
  }
  return true;
}

// Puts the finished named copy temp in place under backup, both in dir:
// ".bak" replaces whatever entry is there (a link is replaced, not
// followed), ".orig" never replaces one. A rename leaves no second name
// behind, whatever fails after it; a hard link (which never replaces
// either) serves file systems without RENAME_NOREPLACE. Where neither
// works, *unsupported is set and *causes names why (the copy stays).
bool place_backup(TempName* copy, const std::string& backup, bool keep_existing, bool* unsupported,
                  std::string* causes) {
  SignalBlock held;
  if (!keep_existing) return copy->rename_to(backup);
  if (copy->rename_to(backup, RENAME_NOREPLACE)) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  const int noreplace_err = errno;
  if (::linkat(copy->dir(), copy->name().c_str(), copy->dir(), backup.c_str(), 0) == 0) {
    copy->remove();
    return true;
  }
  if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK) {
    *unsupported = true;
    *causes = std::string("RENAME_NOREPLACE (") + std::strerror(noreplace_err) +
              ") nor hard links (" + std::strerror(errno) + ")";
  }
  return false;
}

// Makes the new directory entry durable; 0 or the error number. File
// systems that cannot sync a directory say so with EINVAL; that is no
// failure of the backup. A directory that cannot be opened for reading
// (write and search rights only) is made durable with its whole file
// system, through on_same_fs, a descriptor of a file in it.
int sync_directory(int dir, int on_same_fs) {
  UniqueFd fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return ::syncfs(on_same_fs) == 0 ? 0 : errno;
  return flush_directory(fd.get());
}

// True when the copy out holds exactly the bytes of source.
bool same_contents(int source, int out, int* err) {
  struct stat a;
  struct stat b;
  if (::fstat(source, &a) != 0 || ::fstat(out, &b) != 0) {
    *err = errno;
    return false;
  }
  if (a.st_size != b.st_size) return false;
  std::vector<char> x(kCopyChunk);
  std::vector<char> y(kCopyChunk);
  for (off_t off = 0; off < a.st_size;) {
    const size_t want = static_cast<size_t>(std::min<off_t>(kCopyChunk, a.st_size - off));
    if (!read_all_at(source, x.data(), want, off, err) ||
        !read_all_at(out, y.data(), want, off, err)) {
      return false;
    }
    if (std::memcmp(x.data(), y.data(), want) != 0) return false;
    off += static_cast<off_t>(want);
  }
  return true;
}

}  // namespace

int file_exists(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0 ? 1 : 0;
}

// A failure of the backup, with the system's reason.
Status Backup::fail(int err) {
  return Status::bare_failure(err, "Can't create backup file %s", visible(backup_).c_str());
}

// The same where the preferred way was not offered: causes says why.
Status Backup::fail_because(int err, const std::string& causes) {
  return Status::bare_failure(0,
                              "Can't create backup file %s: %s (this file system takes neither %s)",
                              visible(backup_).c_str(), std::strerror(err), causes.c_str());
}

BackupDestination BackupDestination::beside(const char* path) {
  BackupDestination dest;
  dest.stem_ = path;
  return dest;
}

BackupDestination BackupDestination::in(std::string_view dir, std::string_view base) {
  BackupDestination dest;
  dest.stem_.assign(dir);
  if (dest.stem_.empty() || dest.stem_.back() != '/') dest.stem_ += '/';
  dest.stem_ += base;
  return dest;
}

std::string BackupDestination::dir() const {
  return split_path(stem_).dir;
}

std::string BackupDestination::base() const {
  return split_path(stem_).base;
}

const char* BackupDestination::suffix() const {
  return file_exists(name(".orig").c_str()) ? ".bak" : ".orig";
}

const char* BackupDestination::suffix_at(int dir_fd) const {
  struct stat st;
  const std::string orig = base() + ".orig";
  return ::fstatat(dir_fd, orig.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? ".bak" : ".orig";
}

Status Backup::check_possible(const std::string& name) {
  // The copy is made beside its name, then put there (replacing a ".bak",
  // never an ".orig"); only a directory in the way stops the rename.
  const PathParts parts = split_path(name);
  if (::faccessat(AT_FDCWD, parts.dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return Status::bare_failure(errno, "Can't create backup file %s", visible(name).c_str());
  }
  struct stat st;
  if (::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return Status::bare_failure(EISDIR, "Can't create backup file %s", visible(name).c_str());
  }
  return Status();
}

Status Backup::begin(int fd, const BackupDestination& dest) {
  return begin(fd, dest, dest.suffix());
}

Status Backup::begin(int fd, const BackupDestination& dest, const char* suffix) {
  UniqueFd dir(::open(dest.dir().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    backup_ = dest.name(suffix);
    return fail(errno);
  }
  return begin(fd, dest, suffix, dir.get());
}

Status Backup::begin(int fd, const BackupDestination& dest, const char* suffix, int dir_fd) {
  assert(backup_.empty() && "a Backup is begun once");
  backup_ = dest.name(suffix);
  name_ = dest.base() + suffix;
  base_ = dest.base();
  keep_existing_ = std::strcmp(suffix, ".orig") == 0;
  source_ = fd;
  dir_.reset(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  if (dir_.get() < 0) return fail(errno);
  int err = 0;
  if (!capture_attrs(fd, &attrs_, &err)) return fail(err);
  bool unsupported = false;
  if (!create_unnamed(dir_.get(), &copy_, &unsupported)) {
    if (!unsupported) return fail(errno);
    if (!create_temp(dir_.get(), base_, &copy_)) return fail(errno);
  }
  VXP_TRY(write_copy());
  if (::lseek(fd, 0, SEEK_SET) != 0) return Status::bare_failure(errno, "Can't seek back in file");
  return Status();
}

// Copies the source into the copy, gives it the source's user.* attributes and
// ACL (cut down to the copy's mode) and has the kernel flush it.
Status Backup::write_copy() {
  int err = 0;
  if (!copy_contents(source_, copy_.fd(), &err)) return fail(err);
  struct stat st;
  if (::fstat(copy_.fd(), &st) != 0) return fail(errno);
  if (!copy_attrs_to_backup(copy_.fd(), attrs_, st.st_mode & 07777, &err)) return fail(err);
  flush_.emplace();
  flush_->start(copy_.fd());
  return Status();
}

// Names the complete unnamed copy: ".orig" straight away (the link fails
// when an entry of that name exists), ".bak" through a hidden name that
// then replaces it, so that ".bak" is never missing. *named stays false
// (nothing done) where the file system cannot name an unnamed file.
Status Backup::name_unnamed(bool* named) {
  const Linked got = keep_existing_ ? link_copy(&copy_, name_) : link_unique(&copy_, base_);
  if (got == Linked::kUnsupported) return Status();
  if (got == Linked::kFailed) return fail(errno);
  // The name is removed on a failure from here on.
  if (const int err = copy_.close(); err != 0) return fail(err);
  if (keep_existing_) {
    copy_.keep();
  } else if (!copy_.rename_to(name_)) {
    return fail(errno);
  }
  *named = true;
  return Status();
}

// A file system without unnamed files may be one whose reads through the
// descriptor that wrote a file do not show what was written (some FUSE
// ones): the named copy, flushed, is read back through a new descriptor of
// its name and counts only when it holds exactly the file's bytes.
Status Backup::check_copy(const std::string& name) {
  UniqueFd again(::openat(dir_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (again.get() < 0) return fail(errno);
  int err = 0;
  if (!same_contents(source_, again.get(), &err)) return fail(err != 0 ? err : EIO);
  return Status();
}

Status Backup::place_named() {
  VXP_TRY(check_copy(copy_.name()));
  if (const int err = copy_.close(); err != 0) return fail(err);
  bool unsupported = false;
  std::string causes;
  if (place_backup(&copy_, name_, keep_existing_, &unsupported, &causes)) return Status();
  if (!unsupported) return fail(errno);
  // Neither way that never replaces an entry works here: the first backup
  // is made under its own name, created exclusively, and counts only once
  // it is complete and on disk.
  const Status made = create_in_place(causes);
  return made;
}

// The first backup made where it is to stay: an exclusive create of its
// name (a signal that ends the run removes it until it is complete), the
// copy, a flush and a comparison with the file.
Status Backup::create_in_place(const std::string& causes) {
  // Removed on a failure until it is complete.
  if (!copy_.create(dir_.get(), name_, 0400)) return fail_because(errno, causes);
  const Status copied = write_copy();
  if (!copied.ok()) return fail_because(copied.error_number(), causes);
  if (const int flushed = flush_->wait(); flushed != 0) return fail_because(flushed, causes);
  if (const Status checked = check_copy(name_); !checked.ok()) {
    return fail_because(checked.error_number(), causes);
  }
  if (const int err = copy_.close(); err != 0) return fail_because(err, causes);
  copy_.keep();
  return Status();
}

// Where the unnamed copy cannot be named, the copy is made again under a
// temporary name (the source is still as it was: nothing writes it before
// the backup is in place).
Status Backup::finish() {
  if (backup_.empty()) return Status();
  if (const int flushed = flush_->wait(); flushed != 0) return fail(flushed);
  bool named = false;
  if (copy_.name().empty()) {
    VXP_TRY(name_unnamed(&named));
    if (!named) {
      if (!create_temp(dir_.get(), base_, &copy_)) return fail(errno);
      VXP_TRY(write_copy());
      if (const int flushed = flush_->wait(); flushed != 0) return fail(flushed);
    }
  }
  if (!named) VXP_TRY(place_named());
  if (const int err = sync_directory(dir_.get(), source_); err != 0) return fail(err);
  made_ = true;
  // A run that backs up many files before it writes holds none of their
  // backups' descriptors from here on.
  flush_.reset();
  dir_.reset();
  return Status();
}

Status copy_file(int fd, const char* path, const char* suffix) {
  Backup backup;
  VXP_TRY(backup.begin(fd, BackupDestination::beside(path), suffix));
  return backup.finish();
}
