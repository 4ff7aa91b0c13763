#include "product_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

Status not_regular(const char* prog, const char* path) {
  return Status::failure(0, "%s: can't open file '%s': not a regular file", prog,
                         visible(path).c_str());
}

Status cannot_open(const char* prog, const char* path, int err) {
  return Status::failure(err, "%s: can't open file '%s'", prog, visible(path).c_str());
}

}  // namespace

Status open_product(const char* prog, const char* path, bool read_only, UniqueFd* fd) {
  // The type is known before the open, which could block (a FIFO) or act
  // on a device; fstat confirms it for what was opened.
  struct stat st;
  if (::stat(path, &st) != 0) return cannot_open(prog, path, errno);
  if (!S_ISREG(st.st_mode)) return not_regular(prog, path);
  UniqueFd got(::open(path, (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (got.get() < 0) return cannot_open(prog, path, errno);
  if (::fstat(got.get(), &st) != 0) return cannot_open(prog, path, errno);
  if (!S_ISREG(st.st_mode)) return not_regular(prog, path);
  const int flags = ::fcntl(got.get(), F_GETFL);
  if (flags == -1 || ::fcntl(got.get(), F_SETFL, flags & ~O_NONBLOCK) == -1) {
    return cannot_open(prog, path, errno);
  }
  if (!read_only) {
    while (::flock(got.get(), LOCK_EX) != 0) {
      if (errno != EINTR) {
        return Status::failure(errno, "%s: can't lock %s", prog, visible(path).c_str());
      }
    }
    VXP_TRY(still_the_file(prog, path, got.get(), 0));
  }
  *fd = std::move(got);
  return Status();
}

Status still_the_file(const char* prog, const char* path, int fd, int64_t min_size) {
  struct stat named;
  struct stat held;
  if (::fstat(fd, &held) != 0) {
    return Status::failure(errno, "%s: can't check %s", prog, visible(path).c_str());
  }
  if (::stat(path, &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
    return Status::failure(0, "%s: %s was replaced by another program; nothing was written", prog,
                           visible(path).c_str());
  }
  if (held.st_size < min_size) {
    return Status::failure(0,
                           "%s: %s was changed by another program (it no longer holds the block);"
                           " nothing was written",
                           prog, visible(path).c_str());
  }
  return Status();
}

bool read_all_at(int fd, char* buf, size_t size, int64_t offset, int* err) {
  size_t have = 0;
  while (have < size) {
    const ssize_t got = ::pread(fd, buf + have, size - have, static_cast<off_t>(offset + have));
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
// follows. A write that stores nothing counts as a full disk. *done
// counts the bytes stored.
bool write_all_at(int fd, const char* buf, size_t size, int64_t offset, size_t* done, int* err) {
  *done = 0;
  while (*done < size) {
    const ssize_t put = ::pwrite(fd, buf + *done, size - *done, static_cast<off_t>(offset + *done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      *err = put < 0 ? errno : ENOSPC;
      return false;
    }
    *done += static_cast<size_t>(put);
  }
  return true;
}

Status find_blocks(PlaceholderSearch* search, int fd, const char* prog, const char* file,
                   std::vector<int64_t>* offsets) {
  offsets->clear();
  // find() returns -1 at the end of the file but also when it stopped early, so truncation and
  // read errors are ruled out below before an empty list may mean "no pattern".
  for (int64_t at; (at = search->find(fd)) != -1;) offsets->push_back(at);
  if (search->truncated()) {
    return Status::failure(
        0, "%s: %s was truncated by another program while it was read; nothing was written", prog,
        visible(file).c_str());
  }
  if (search->read_error() != 0) {
    return Status::failure(search->read_error(), "%s: Can't read %s", prog, visible(file).c_str());
  }
  if (offsets->empty()) {
    return Status::failure(0, "%s: Can't find pattern in %s.", prog, visible(file).c_str());
  }
  return Status();
}

Status read_areas(int fd, const char* prog, const char* file, const std::vector<int64_t>& offsets,
                  std::vector<std::string>* areas) {
  areas->clear();
  for (const int64_t offset : offsets) {
    if (offset < 0) {
      return Status::failure(0, "Can't seek to %lld in %s", static_cast<long long>(offset),
                             visible(file).c_str());
    }
    std::string area(kRecordAreaSize, '\0');
    int err = 0;
    if (!read_all_at(fd, area.data(), area.size(), offset, &err)) {
      return Status::failure(err, "%s: Can't read %d bytes in %s", prog, kRecordAreaSize,
                             visible(file).c_str());
    }
    areas->push_back(std::move(area));
  }
  return Status();
}

bool is_pristine(std::string_view area) {
  return area == placeholder_text().substr(0, kRecordAreaSize);
}

size_t first_installed(const std::vector<std::string>& areas) {
  for (size_t i = 0; i < areas.size(); ++i)
    if (!is_pristine(areas[i])) return i;
  return 0;
}

Status parse_record(const char* prog, const char* file, std::string_view area,
                    CurrentRecord* record) {
  std::memcpy(record->area, area.data(), sizeof record->area);
  if (vxc_get_instance_info(record->area, &record->info, 0) != 0) {
    return Status::failure(0, "%s: cannot extract patched info from %s", prog,
                           visible(file).c_str());
  }
  return Status();
}

Status close_file(UniqueFd fd, const char* path) {
  if (::close(fd.release()) != 0) {
    return Status::failure(errno, "Error closing file %s", visible(path).c_str());
  }
  return Status();
}
