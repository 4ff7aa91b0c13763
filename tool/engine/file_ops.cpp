#include "engine/file_ops.h"

#include <unistd.h>

#include <cerrno>

namespace {

class PosixFileOps final : public FileOps {
 public:
  ssize_t pread(int fd, void* buf, size_t size, int64_t offset) override {
    return ::pread(fd, buf, size, static_cast<off_t>(offset));
  }
  ssize_t pwrite(int fd, const void* buf, size_t size, int64_t offset) override {
    return ::pwrite(fd, buf, size, static_cast<off_t>(offset));
  }
  int fsync(int fd) override { return ::fsync(fd); }
  int fstat(int fd, struct stat* st) override { return ::fstat(fd, st); }
  int stat(const char* path, struct stat* st) override { return ::stat(path, st); }
  int close(int fd) override { return ::close(fd); }
};

// Never destroyed: the sanitizer checks a destructor call at exit like any
// member call (see is_posix()).
PosixFileOps& posix_ops = *new PosixFileOps;

// The check of a call on a polymorphic object needs a free descriptor in
// sanitizer builds, and a run may have none left; the plain calls make none.
bool is_posix(const FileOps& ops) {
  return &ops == &posix_ops;
}

}  // namespace

FileOps& posix_file_ops() {
  return posix_ops;
}

ssize_t call_pread(FileOps& ops, int fd, void* buf, size_t size, int64_t offset) {
  if (is_posix(ops)) return ::pread(fd, buf, size, static_cast<off_t>(offset));
  return ops.pread(fd, buf, size, offset);
}

ssize_t call_pwrite(FileOps& ops, int fd, const void* buf, size_t size, int64_t offset) {
  if (is_posix(ops)) return ::pwrite(fd, buf, size, static_cast<off_t>(offset));
  return ops.pwrite(fd, buf, size, offset);
}

int call_fsync(FileOps& ops, int fd) {
  return is_posix(ops) ? ::fsync(fd) : ops.fsync(fd);
}

int call_fstat(FileOps& ops, int fd, struct stat* st) {
  return is_posix(ops) ? ::fstat(fd, st) : ops.fstat(fd, st);
}

int call_stat(FileOps& ops, const char* path, struct stat* st) {
  return is_posix(ops) ? ::stat(path, st) : ops.stat(path, st);
}

int call_close(FileOps& ops, int fd) {
  return is_posix(ops) ? ::close(fd) : ops.close(fd);
}

bool read_all_at(int fd, char* buf, size_t size, int64_t offset, int* err, FileOps& ops) {
  size_t have = 0;
  while (have < size) {
    const ssize_t got =
        call_pread(ops, fd, buf + have, size - have, offset + static_cast<int64_t>(have));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      *err = got < 0 ? errno : 0;
      return false;
    }
    have += static_cast<size_t>(got);
  }
  return true;
}

// A write may store fewer bytes than asked without failing; the rest
// follows. A write that stores nothing counts as a full disk.
bool write_all_at(int fd, const char* buf, size_t size, int64_t offset, size_t* done, int* err,
                  FileOps& ops) {
  *done = 0;
  while (*done < size) {
    const ssize_t put =
        call_pwrite(ops, fd, buf + *done, size - *done, offset + static_cast<int64_t>(*done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      *err = put < 0 ? errno : ENOSPC;
      return false;
    }
    *done += static_cast<size_t>(put);
  }
  return true;
}

int flush_directory(int dir_fd) {
  if (::fsync(dir_fd) != 0 && errno != EINVAL && errno != EROFS) return errno;
  return 0;
}
