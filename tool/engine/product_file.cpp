#include "engine/product_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>

#include "engine/file_ops.h"
#include "engine/lock_wait.h"
#include "engine/pinned_file.h"

Status lock_product(int fd, const char* path, const LockWait& wait,
                    const std::function<void()>& notice) {
  int err = 0;
  switch (lock_within(fd, wait, notice, &err)) {
    case LockOutcome::kLocked:
      break;
    case LockOutcome::kTimedOut:
      return Status::failure(0, "%s is locked by another program; nothing was written",
                             visible(path).c_str())
          .because(Cause::kLocked)
          .concerning(path);
    case LockOutcome::kFailed:
      return Status::failure(err, "can't lock %s", visible(path).c_str());
  }
  return Status();
}

Status open_product(const char* path, bool read_only, UniqueFd* fd) {
  PinnedFile pinned;
  VXP_TRY(PinnedFile::open(path, read_only, &pinned));
  if (!read_only) {
    VXP_TRY(lock_product(pinned.fd(), path, LockWait{}, nullptr));
    VXP_TRY(pinned.check(path));
  }
  *fd = pinned.release_file();
  return Status();
}

Status still_the_file(const char* path, int fd, int64_t min_size) {
  struct stat named;
  struct stat held;
  if (::fstat(fd, &held) != 0) {
    return Status::failure(errno, "can't check %s", visible(path).c_str());
  }
  const bool looked_up = ::stat(path, &named) == 0;
  // A name that is gone was taken away; any other error says nothing of
  // another program.
  if (!looked_up && errno != ENOENT && errno != ENOTDIR) {
    return Status::failure(errno, "can't check %s", visible(path).c_str());
  }
  if (!looked_up || named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
    return Status::failure(0, "%s was replaced by another program; nothing was written",
                           visible(path).c_str())
        .because(Cause::kChangedMeanwhile);
  }
  if (held.st_size < min_size) {
    return Status::failure(0,
                           "%s was changed by another program (it no longer holds the block);"
                           " nothing was written",
                           visible(path).c_str())
        .because(Cause::kChangedMeanwhile);
  }
  return Status();
}

Status find_blocks(PlaceholderSearch* search, int fd, const char* file,
                   std::vector<int64_t>* offsets) {
  VXP_TRY(search_blocks(search, fd, file, offsets));
  if (offsets->empty()) {
    return Status::failure(0, "Can't find pattern in %s.", visible(file).c_str());
  }
  return Status();
}

Status search_blocks(PlaceholderSearch* search, int fd, const char* file,
                     std::vector<int64_t>* offsets) {
  offsets->clear();
  for (int64_t at; (at = search->find(fd)) != -1;) offsets->push_back(at);
  if (search->truncated()) {
    return Status::failure(
        0, "%s was truncated by another program while it was read; nothing was written",
        visible(file).c_str());
  }
  if (search->read_error() != 0) {
    return Status::failure(search->read_error(), "Can't read %s", visible(file).c_str());
  }
  return Status();
}

Status read_areas(int fd, const char* file, const std::vector<int64_t>& offsets,
                  std::vector<std::string>* areas) {
  areas->clear();
  for (const int64_t offset : offsets) {
    if (offset < 0) {
      return Status::bare_failure(0, "Can't seek to %lld in %s", static_cast<long long>(offset),
                                  visible(file).c_str());
    }
    std::string area(kRecordAreaSize, '\0');
    int err = 0;
    if (!read_all_at(fd, area.data(), area.size(), offset, &err)) {
      return Status::failure(err, "Can't read %d bytes in %s", kRecordAreaSize,
                             visible(file).c_str());
    }
    areas->push_back(std::move(area));
  }
  return Status();
}

Status close_file(UniqueFd fd, const char* path) {
  if (::close(fd.release()) != 0) {
    return Status::bare_failure(errno, "Error closing file %s", visible(path).c_str());
  }
  return Status();
}

namespace {

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

int64_t nanoseconds(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The coarsest granularity a time stamp t is consistent with: the largest
// power of ten of nanoseconds that divides its fraction, or 2 s for a
// whole second (file systems with 1 s and 2 s stamps).
int64_t coarsest_granularity(const timespec& t) {
  if (t.tv_nsec == 0) return int64_t{2000000000};
  int64_t g = 1;
  while (t.tv_nsec % (g * 10) == 0) g *= 10;
  return g;
}

}  // namespace

bool SearchedFile::matches(const struct stat& st) const {
  return st.st_dev == dev && st.st_ino == ino && st.st_size == size &&
         same_time(st.st_mtim, mtime) && same_time(st.st_ctim, ctime);
}

timespec file_clock_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

std::optional<SearchedFile> searched_unchanged(int fd, const struct stat& before,
                                               const timespec& clock_after_before) {
  const SearchedFile file{before.st_dev, before.st_ino, before.st_size, before.st_mtim,
                          before.st_ctim};
  struct stat now;
  if (::fstat(fd, &now) != 0 || !file.matches(now)) return std::nullopt;
  // A change stamps the file with this clock (or later), cut to the file
  // system's granularity: only a change time more than that behind it is
  // sure to move on a write.
  if (nanoseconds(clock_after_before) - nanoseconds(before.st_ctim) <=
      coarsest_granularity(before.st_ctim)) {
    return std::nullopt;
  }
  return file;
}
