// The two writing modes (install, modify) and the small file functions
// that they and show share; the backup copy is in vxpatchinst_backup.cpp.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "vxpatchinst.h"

namespace {

// ---- writing the record ------------------------------------------------

void lock_file(int fd, const char* file) {
  // flock waits until no other open of the file holds the lock. A signal can interrupt that wait
  // with EINTR, so only other errors are fatal. The lock lasts until the descriptor is closed.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) die("%s: can't lock %s: %s", prog_name, file, std::strerror(errno));
  }
}

// A record of exactly kRecordAreaSize bytes still fits. commit_record relies on this check,
// because its read-back buffer has that size.
void check_record_fits(size_t size, const char* file) {
  if (size > static_cast<size_t>(kRecordAreaSize)) {
    die("%s: replacement strings too long for %s (%zu bytes, the record area holds %d)", prog_name,
        file, size, kRecordAreaSize);
  }
}

// Called once the target may already be changed, so the message names the backup to restore from,
// if this run put one in place.
[[noreturn]] void die_written_badly(const char* file, const char* what) {
  if (backup_made_name() != nullptr) {
    die("%s: %s %s; restore the file from %s", prog_name, what, file, backup_made_name());
  }
  die("%s: %s %s; no backup was made", prog_name, what, file);
}

// Writes the record, flushes the file to disk and reads the bytes back.
void commit_record(int fd, const char* file, int64_t offset, const char* record, size_t size) {
  replace_str(fd, offset, record, size);
  // The flush comes before the read-back so that a write error the kernel reports late ends the
  // run here.
  if (::fsync(fd) != 0) die_written_badly(file, "can't flush the new record to disk in");
  char check[kRecordAreaSize];
  // A read may return fewer bytes than asked; only an error or the end of
  // the file stops the read-back short.
  size_t have = 0;
  while (have < size) {
    // pread takes its own offset, so the file position that replace_str left after the record does
    // not matter.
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

// The one descriptor serves the search, the backup copy, the write and the read-back, hence
// read-write. The caller takes ownership of it, already locked.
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
  // The extra byte copies b's terminating NUL, so an empty b yields a plain duplicate of a.
  std::memcpy(joined.get() + len_a, b, len_b + 1);
  return joined;
}

// lstat does not follow links, so a dangling link named ".orig" also counts as existing, and
// begin_backup then picks ".bak".
int file_exists(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0 ? 1 : 0;
}

int remove_file(const char* path) {
  return ::unlink(path) == 0 ? 1 : 0;
}

// The search text begins start bytes into the block, yet the result is the offset of the block
// itself: with start 256, a match at file offset 5256 gives 5000.
int64_t find_block(int fd, const char* file, int start) {
  kmp_setup(pattern + start);
  const int64_t offset = kmp_match(fd, pattern, start);
  if (offset == -1) die_no_block(fd, file);
  return offset;
}

void read_record_area(int fd, const char* file, int64_t offset, InstanceInfo* info) {
  // The search reads in chunks and leaves the file position past the match, so the seek back is
  // required.
  seek_to(fd, file, offset);
  ssize_t got;
  do {
    got = ::read(fd, patch_buf, sizeof patch_buf);
  } while (got < 0 && errno == EINTR);
  if (got != kRecordAreaSize) {
    die("%s: Can't read %d bytes in %s", prog_name, kRecordAreaSize, file);
  }
  // The raw bytes stay in patch_buf after parsing; do_show splits them again for its raw listing.
  if (vxc_get_instance_info(patch_buf, info, 0) != 0) {
    die("%s: cannot extract patched info from %s", prog_name, file);
  }
}

void seek_to(int fd, const char* path, int64_t offset) {
  if (offset < 0 || ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    die("Can't seek to %lld in %s", static_cast<long long>(offset), path);
  }
}

// Each string keeps its NUL as separator: {"ab", "7", nullptr} becomes "ab\0" "7\0", size 5.
int construct_replacement_str(const char* const* strings, TextPtr* out, size_t* size) {
  size_t total = 0;
  for (const char* const* s = strings; *s != nullptr; ++s) total += std::strlen(*s) + 1;
  // malloc(0) may return null, which would pass for lack of memory, so an empty list still asks
  // for one byte.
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
    // A return of 0 counts as failure too, since retrying it could loop forever.
    if (put <= 0) die("Error writing to file");
    buf += put;
    size -= static_cast<size_t>(put);
  }
}

void close_file(int fd) {
  if (::close(fd) != 0) die("Error closing file: %s", std::strerror(errno));
}

// ---- the two writing modes -----------------------------------------------

namespace {

// Joins the fields, refuses a record larger than the record area, writes
// it at the block start and closes the file.
void write_record(ToolFd fd, const char* file, int64_t offset, const char* const* fields) {
  TextPtr record;
  size_t size = 0;
  construct_replacement_str(fields, &record, &size);
  // This must precede commit_record: a record that is too long would overwrite the block text
  // behind the record area.
  check_record_fits(size, file);
  commit_record(fd.get(), file, offset, record.get(), size);
  kmp_cleanup();
  // release gives up ownership, so the descriptor is not closed a second time when fd is
  // destroyed.
  close_file(fd.release());
}

}  // namespace

void do_install(const char* file, char** strings) {
  ToolFd fd(open_for_writing(file));
  // Start 0 matches the whole placeholder text, so a block whose record area was already changed
  // is not found.
  const int64_t offset = back_up_and_find_block(fd.get(), file, 0);
  write_record(std::move(fd), file, offset, strings);
}

void do_modify(const char* file, int force) {
  ToolFd fd(open_for_writing(file));
  // Only the text behind the record area is searched, because an earlier install has replaced what
  // stood in the area itself.
  const int64_t offset = back_up_and_find_block(fd.get(), file, kRecordAreaSize);
  InstanceInfo info{};
  read_record_area(fd.get(), file, offset, &info);
  // The probe uses the port stored in the file, not a newly given one, and runs before the target
  // is written.
  if (!force) probe(info.daemon_port, file);

  char port_text[32];
  vxc_snprintf(port_text, int{sizeof port_text}, nullptr, "%d",
               port != kNotGiven ? port : info.daemon_port);
  const int access = accctl != kNotGiven ? accctl : info.access_ctl == 1;
  // A given value wins and an empty one keeps the stored text. Entries may point into info, which
  // therefore has to outlive write_record.
  const char* const fields[] = {
      inst_name[0] != '\0' ? inst_name : info.instance_name,
      port_text,
      admin_name[0] != '\0' ? admin_name : info.admin_name,
      inst_home[0] != '\0' ? inst_home : info.instance_home,
      daemon_home[0] != '\0' ? daemon_home : info.daemon_home,
      access ? "Y" : "N",
      nullptr,
  };
  write_record(std::move(fd), file, offset, fields);
}
