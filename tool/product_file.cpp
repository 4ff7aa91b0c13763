#include "product_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Status open_product(const char* prog, const char* path, bool read_only, UniqueFd* fd) {
  UniqueFd got(::open(path, (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC));
  if (got.get() < 0) return Status::failure(0, "%s: can't open file '%s'", prog, path);
  if (!read_only) {
    while (::flock(got.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return Status::failure(errno, "%s: can't lock %s", prog, path);
    }
  }
  *fd = std::move(got);
  return Status();
}

Status find_block(PlaceholderSearch* search, int fd, const char* prog, const char* file,
                  int64_t* offset) {
  *offset = search->find(fd);
  return block_found(prog, file, *offset);
}

Status block_found(const char* prog, const char* file, int64_t offset) {
  if (offset == -1) return Status::failure(0, "%s: Can't find pattern in %s.", prog, file);
  return Status();
}

Status read_record(int fd, const char* prog, const char* file, int64_t offset,
                   CurrentRecord* record) {
  VXP_TRY(seek_to(fd, file, offset));
  ssize_t got;
  do {
    got = ::read(fd, record->area, sizeof record->area);
  } while (got < 0 && errno == EINTR);
  if (got != kRecordAreaSize) {
    return Status::failure(0, "%s: Can't read %d bytes in %s", prog, kRecordAreaSize, file);
  }
  if (vxc_get_instance_info(record->area, &record->info, 0) != 0) {
    return Status::failure(0, "%s: cannot extract patched info from %s", prog, file);
  }
  return Status();
}

Status seek_to(int fd, const char* path, int64_t offset) {
  if (offset < 0 || ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return Status::failure(0, "Can't seek to %lld in %s", static_cast<long long>(offset), path);
  }
  return Status();
}

Status close_file(UniqueFd fd) {
  if (::close(fd.release()) != 0) return Status::failure(errno, "Error closing file");
  return Status();
}
