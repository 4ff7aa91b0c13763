// The two writing modes (install, modify), the backup copy and the small
// file functions that they and show share.
#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vxpatchinst.h"

namespace {

constexpr int kTempAttempts = 100;
constexpr size_t kCopyChunk = 128 * 1024;
unsigned char copy_buf[kCopyChunk];  // read/write fallback of the backup copy

// The backup this run put in place, named when a later step fails.
TextPtr backup_made;

// ---- the backup copy ---------------------------------------------------

// Flushes a file to disk in the kernel's own workers (an fsync submitted
// through io_uring), so that the tool can go on reading meanwhile. Where
// the kernel offers no io_uring, wait() runs a plain fsync instead.
class AsyncFlush {
 public:
  AsyncFlush() = default;
  AsyncFlush(const AsyncFlush&) = delete;
  AsyncFlush& operator=(const AsyncFlush&) = delete;
  ~AsyncFlush() {
    for (auto& m : maps_)
      if (m.addr != MAP_FAILED) ::munmap(m.addr, m.size);
    if (ring_ >= 0) ::close(ring_);
  }

  void start(int fd) {
    fd_ = fd;
    io_uring_params params{};
    ring_ = static_cast<int>(::syscall(SYS_io_uring_setup, 1, &params));
    if (ring_ < 0 || !map_rings(params)) return;
    auto* sqe = static_cast<io_uring_sqe*>(maps_[2].addr);
    *sqe = io_uring_sqe{};
    sqe->opcode = IORING_OP_FSYNC;
    sqe->fd = fd;
    char* sq = static_cast<char*>(maps_[0].addr);
    auto* tail = reinterpret_cast<unsigned*>(sq + params.sq_off.tail);
    const unsigned mask = *reinterpret_cast<unsigned*>(sq + params.sq_off.ring_mask);
    reinterpret_cast<unsigned*>(sq + params.sq_off.array)[*tail & mask] = 0;
    __atomic_store_n(tail, *tail + 1, __ATOMIC_RELEASE);
    started_ = ::syscall(SYS_io_uring_enter, ring_, 1, 0, 0, nullptr, 0) == 1;
  }

  /// 0 once the file is on disk, else the flush's error number. Ends with
  /// a plain fsync in every case: the check that callers (and tests that
  /// make fsync fail) see, and cheap once the data are on disk.
  int wait() {
    const int err = started_ ? reap() : 0;
    if (err != 0) return err;
    return ::fsync(fd_) == 0 ? 0 : errno;
  }

 private:
  // Waits for the submitted fsync; its error number, or 0.
  int reap() {
    started_ = false;
    long got;
    do {
      got = ::syscall(SYS_io_uring_enter, ring_, 0, 1, IORING_ENTER_GETEVENTS, nullptr, 0);
    } while (got < 0 && errno == EINTR);
    // Without the completion the outcome is unknown (and a plain fsync
    // would not see an error that the submitted one took): a failure.
    if (got < 0) return errno;
    char* cq = static_cast<char*>(maps_[1].addr);
    auto* head = reinterpret_cast<unsigned*>(cq + cq_head_);
    const unsigned at = __atomic_load_n(head, __ATOMIC_RELAXED);
    if (at == __atomic_load_n(reinterpret_cast<unsigned*>(cq + cq_tail_), __ATOMIC_ACQUIRE))
      return EIO;
    const unsigned mask = *reinterpret_cast<unsigned*>(cq + cq_mask_);
    const int res = reinterpret_cast<io_uring_cqe*>(cq + cqes_)[at & mask].res;
    __atomic_store_n(head, at + 1, __ATOMIC_RELEASE);
    return res < 0 ? -res : 0;
  }

  struct Map {
    void* addr = MAP_FAILED;
    size_t size = 0;
  };

  bool map(Map* m, size_t size, off_t what) {
    m->size = size;
    m->addr = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, ring_, what);
    return m->addr != MAP_FAILED;
  }

  // The submission ring, the completion ring and the submission entries.
  bool map_rings(const io_uring_params& p) {
    cq_head_ = p.cq_off.head;
    cq_tail_ = p.cq_off.tail;
    cq_mask_ = p.cq_off.ring_mask;
    cqes_ = p.cq_off.cqes;
    return map(&maps_[0], p.sq_off.array + p.sq_entries * sizeof(unsigned), IORING_OFF_SQ_RING) &&
           map(&maps_[1], p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe),
               IORING_OFF_CQ_RING) &&
           map(&maps_[2], p.sq_entries * sizeof(io_uring_sqe), IORING_OFF_SQES);
  }

  int fd_ = -1;
  int ring_ = -1;
  bool started_ = false;
  Map maps_[3];
  unsigned cq_head_ = 0, cq_tail_ = 0, cq_mask_ = 0, cqes_ = 0;
};

// A backup copy written to its temporary file but not yet in place.
struct PendingBackup {
  TextPtr backup;  // null when no backup is made
  TextPtr temp;
  ToolFd out;
  bool keep_existing = false;
  AsyncFlush flush;  // of out
};

[[noreturn]] void die_no_block(int fd, const char* file) {
  ::close(fd);
  kmp_cleanup();
  die("%s: Can't find pattern in %s.", prog_name, file);
}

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

// A new file beside backup, created exclusively with mode 0400 (the umask
// applies); a link planted under the chosen name is never followed. The
// name is short and fixed in length, so that any file whose backup name
// fits the directory also gets its temporary copy.
int create_temp(const char* backup, TextPtr* name) {
  TextPtr dir = concat_str(backup, "");
  char* slash = std::strrchr(dir.get(), '/');
  if (slash != nullptr) {
    slash[1] = '\0';
  } else {
    dir.get()[0] = '\0';
  }
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    char base[32] = ".vxpatchinst.";
    random_suffix(base + std::strlen(base), 6, attempt);
    TextPtr candidate = concat_str(dir.get(), base);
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
  remove_file(temp);
  die("Can't create backup file %s: %s", backup, std::strerror(err));
}

// Puts the finished copy under its name: ".bak" replaces whatever entry is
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

// Makes the new directory entry durable. File systems that cannot sync a
// directory say so with EINVAL; that is no failure of the backup.
void sync_directory_of(const char* path, const char* backup) {
  TextPtr dir = concat_str(path, "");
  char* slash = std::strrchr(dir.get(), '/');
  const char* name = ".";
  if (slash == dir.get()) {
    name = "/";
  } else if (slash != nullptr) {
    *slash = '\0';
    name = dir.get();
  }
  ToolFd fd(::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return;
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) {
    die("Can't create backup file %s: %s", backup, std::strerror(errno));
  }
}

// The backup copy in two halves, so that the search can run while the
// copy is being written out to disk: begin_copy writes it to a new file
// beside the target and has the kernel flush it (AsyncFlush); finish_copy waits for the
// data to be on disk and puts the file under its name. Nothing touches the
// target in between, so the outcome is that of copying, then searching.
void begin_copy(int fd, const char* path, const char* suffix, PendingBackup* pending) {
  pending->backup = concat_str(path, suffix);
  pending->keep_existing = std::strcmp(suffix, ".orig") == 0;
  pending->out = ToolFd(create_temp(pending->backup.get(), &pending->temp));
  int err = 0;
  if (!copy_contents(fd, pending->out.get(), &err)) {
    fail_backup(pending->temp.get(), pending->backup.get(), err);
  }
  pending->flush.start(pending->out.get());
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    remove_file(pending->temp.get());
    die("Can't seek back in file");
  }
}

void finish_copy(PendingBackup* pending) {
  if (!pending->backup) return;
  const char* temp = pending->temp.get();
  const char* backup = pending->backup.get();
  const int flushed = pending->flush.wait();
  if (flushed != 0) fail_backup(temp, backup, flushed);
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

// ---- writing the record ------------------------------------------------

void lock_file(int fd, const char* file) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) die("%s: can't lock %s: %s", prog_name, file, std::strerror(errno));
  }
}

void check_record_fits(size_t size, const char* file) {
  if (size > static_cast<size_t>(kRecordAreaSize)) {
    die("%s: replacement strings too long for %s (%zu bytes, the record area holds %d)", prog_name,
        file, size, kRecordAreaSize);
  }
}

[[noreturn]] void die_written_badly(const char* file, const char* what) {
  if (backup_made) {
    die("%s: %s %s; restore the file from %s", prog_name, what, file, backup_made.get());
  }
  die("%s: %s %s; no backup was made", prog_name, what, file);
}

// Writes the record, flushes the file to disk and reads the bytes back.
void commit_record(int fd, const char* file, int64_t offset, const char* record, size_t size) {
  replace_str(fd, offset, record, size);
  if (::fsync(fd) != 0) die_written_badly(file, "can't flush the new record to disk in");
  char check[kRecordAreaSize];
  // A read may return fewer bytes than asked; only an error or the end of
  // the file stops the read-back short.
  size_t have = 0;
  while (have < size) {
    const ssize_t got = ::pread(fd, check + have, size - have,
                                static_cast<off_t>(offset) + static_cast<off_t>(have));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  if (have != size || std::memcmp(check, record, size) != 0) {
    die_written_badly(file, "the new record does not read back from");
  }
}

int open_for_writing(const char* file) {
  int raw = -1;
  if (!open_file(file, &raw, 0)) die("%s: can't open file '%s'", prog_name, file);
  lock_file(raw, file);
  return raw;
}

}  // namespace

// ---- file functions ------------------------------------------------------

int open_file(const char* path, int* fd, int read_only) {
  const int got = ::open(path, (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (got < 0) return 0;
  *fd = got;
  return 1;
}

TextPtr concat_str(const char* a, const char* b) {
  const size_t len_a = std::strlen(a);
  const size_t len_b = std::strlen(b);
  TextPtr joined(static_cast<char*>(std::malloc(len_a + len_b + 1)));
  if (!joined) die("out of memory");
  std::memcpy(joined.get(), a, len_a);
  std::memcpy(joined.get() + len_a, b, len_b + 1);
  return joined;
}

int file_exists(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0 ? 1 : 0;
}

int remove_file(const char* path) {
  return ::unlink(path) == 0 ? 1 : 0;
}

void copy_file(int fd, const char* path, const char* suffix) {
  PendingBackup pending;
  begin_copy(fd, path, suffix, &pending);
  finish_copy(&pending);
}

int64_t find_block(int fd, const char* file, int start) {
  kmp_setup(pattern + start);
  const int64_t offset = kmp_match(fd, pattern, start);
  if (offset == -1) die_no_block(fd, file);
  return offset;
}

void read_record_area(int fd, const char* file, int64_t offset, InstanceInfo* info) {
  seek_to(fd, file, offset);
  ssize_t got;
  do {
    got = ::read(fd, patch_buf, sizeof patch_buf);
  } while (got < 0 && errno == EINTR);
  if (got != kRecordAreaSize) {
    die("%s: Can't read %d bytes in %s", prog_name, kRecordAreaSize, file);
  }
  if (vxc_get_instance_info(patch_buf, info, 0) != 0) {
    die("%s: cannot extract patched info from %s", prog_name, file);
  }
}

void seek_to(int fd, const char* path, int64_t offset) {
  if (offset < 0 || ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    die("Can't seek to %lld in %s", static_cast<long long>(offset), path);
  }
}

int construct_replacement_str(const char* const* strings, TextPtr* out, size_t* size) {
  size_t total = 0;
  for (const char* const* s = strings; *s != nullptr; ++s) total += std::strlen(*s) + 1;
  TextPtr joined(static_cast<char*>(std::malloc(total > 0 ? total : 1)));
  if (!joined) die("out of memory");
  char* at = joined.get();
  for (const char* const* s = strings; *s != nullptr; ++s) {
    const size_t len = std::strlen(*s) + 1;
    std::memcpy(at, *s, len);
    at += len;
  }
  *out = std::move(joined);
  *size = total;
  return 1;
}

void replace_str(int fd, int64_t offset, const char* buf, size_t size) {
  if (offset < 0 || ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    die("Can't seek to %lld in file", static_cast<long long>(offset));
  }
  // A write may store fewer bytes than asked without failing; the rest
  // follows, so that a short write never leaves a half-written record.
  while (size > 0) {
    const ssize_t put = ::write(fd, buf, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) die("Error writing to file");
    buf += put;
    size -= static_cast<size_t>(put);
  }
}

void close_file(int fd) {
  if (::close(fd) != 0) die("Error closing file: %s", std::strerror(errno));
}

// ---- the two writing modes -----------------------------------------------

void do_install(const char* file, char** strings) {
  ToolFd fd(open_for_writing(file));
  const int64_t offset = back_up_and_find_block(fd.get(), file, 0);
  TextPtr record;
  size_t size = 0;
  construct_replacement_str(strings, &record, &size);
  check_record_fits(size, file);
  commit_record(fd.get(), file, offset, record.get(), size);
  kmp_cleanup();
  close_file(fd.release());
}

void do_modify(const char* file, int force) {
  ToolFd fd(open_for_writing(file));
  const int64_t offset = back_up_and_find_block(fd.get(), file, kRecordAreaSize);
  InstanceInfo info{};
  read_record_area(fd.get(), file, offset, &info);
  if (!force) probe(info.daemon_port, file);

  char port_text[32];
  vxc_snprintf(port_text, int{sizeof port_text}, nullptr, "%d",
               port != kNotGiven ? port : info.daemon_port);
  const int access = accctl != kNotGiven ? accctl : info.access_ctl == 1;
  const char* const fields[] = {
      inst_name[0] != '\0' ? inst_name : info.instance_name,
      port_text,
      admin_name[0] != '\0' ? admin_name : info.admin_name,
      inst_home[0] != '\0' ? inst_home : info.instance_home,
      daemon_home[0] != '\0' ? daemon_home : info.daemon_home,
      access ? "Y" : "N",
      nullptr,
  };
  TextPtr record;
  size_t size = 0;
  construct_replacement_str(fields, &record, &size);
  check_record_fits(size, file);
  commit_record(fd.get(), file, offset, record.get(), size);
  kmp_cleanup();
  close_file(fd.release());
}
