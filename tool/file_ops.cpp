#include "file_ops.h"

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

}  // namespace

FileOps& posix_file_ops() {
  static PosixFileOps ops;
  return ops;
}

bool read_all_at(int fd, char* buf, size_t size, int64_t offset, int* err, FileOps& ops) {
  size_t have = 0;
  while (have < size) {
    const ssize_t got = ops.pread(fd, buf + have, size - have, offset + static_cast<int64_t>(have));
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
        ops.pwrite(fd, buf + *done, size - *done, offset + static_cast<int64_t>(*done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      *err = put < 0 ? errno : ENOSPC;
      return false;
    }
    *done += static_cast<size_t>(put);
  }
  return true;
}
