#include "engine/file_ops.h"

#include <unistd.h>

#include <cerrno>

bool read_all_at(int fd, char* buf, size_t size, int64_t offset, int* err) {
  size_t have = 0;
  while (have < size) {
    const ssize_t got = ::pread(fd, buf + have, size - have,
                                static_cast<off_t>(offset + static_cast<int64_t>(have)));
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
bool write_all_at(int fd, const char* buf, size_t size, int64_t offset, size_t* done, int* err) {
  *done = 0;
  while (*done < size) {
    const ssize_t put = ::pwrite(fd, buf + *done, size - *done,
                                 static_cast<off_t>(offset + static_cast<int64_t>(*done)));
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
