#include "engine/pinned_file.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "engine/in_use.h"

namespace {

Status cannot_open(const char* path, int err) {
  return Status::failure(err, "can't open file '%s'", visible(path).c_str());
}

Status not_regular(const char* path) {
  return Status::failure(0, "can't open file '%s': not a regular file", visible(path).c_str());
}

Status replaced(const char* path) {
  return Status::failure(0, "%s was replaced by another program; nothing was written",
                         visible(path).c_str())
      .because(Cause::kChangedMeanwhile);
}

std::string proc_fd_path(int fd) {
  char name[64];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  return name;
}

// Opens the file held by the O_PATH descriptor held for reading or
// writing. Through /proc the open reaches exactly that inode; without
// /proc the path is opened again, never blocking, and must lead to it.
int reopen(int held, const struct stat& st, const char* path, int flags) {
  const std::string proc = proc_fd_path(held);
  const int fd = open_retrying_busy([&] { return ::open(proc.c_str(), flags); });
  if (fd >= 0 || errno != ENOENT) return fd;
  vxc::UniqueFd again(open_retrying_busy([&] { return ::open(path, flags | O_NONBLOCK); }));
  if (again.get() < 0) return -1;
  struct stat now;
  if (::fstat(again.get(), &now) != 0) return -1;
  if (!same_file(now, st)) {
    errno = ESTALE;
    return -1;
  }
  const int fl = ::fcntl(again.get(), F_GETFL);
  if (fl == -1 || ::fcntl(again.get(), F_SETFL, fl & ~O_NONBLOCK) == -1) return -1;
  return again.release();
}

std::string resolved_name(int fd) {
  char buf[PATH_MAX + 1];
  const ssize_t got = ::readlink(proc_fd_path(fd).c_str(), buf, PATH_MAX);
  return got > 0 ? std::string(buf, static_cast<size_t>(got)) : std::string();
}

}  // namespace

PathParts split_path(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;  // "dir/name/" names name
  const size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return {".", path.substr(0, end)};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1, end - slash - 1)};
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Status PinnedFile::open(const char* path, bool read_only, PinnedFile* out) {
  PinnedFile pinned;
  pinned.parts_ = split_path(path);
  pinned.dir_.reset(::open(pinned.parts_.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (pinned.dir_.get() < 0) return cannot_open(path, errno);
  vxc::UniqueFd held(::openat(pinned.dir_.get(), pinned.parts_.base.c_str(), O_PATH | O_CLOEXEC));
  if (held.get() < 0) return cannot_open(path, errno);
  if (::fstat(held.get(), &pinned.st_) != 0 || ::fstat(pinned.dir_.get(), &pinned.dir_st_) != 0) {
    return cannot_open(path, errno);
  }
  if (!S_ISREG(pinned.st_.st_mode)) return not_regular(path);
  const int flags = (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY;
  pinned.file_.reset(reopen(held.get(), pinned.st_, path, flags));
  if (pinned.file_.get() < 0) {
    if (errno == ESTALE) return replaced(path);
    if (errno == ETXTBSY) {
      return cannot_open(path, errno)
          .with_line("%s is being run by a process; stop it and try again", visible(path).c_str())
          .because(Cause::kInUse);
    }
    return cannot_open(path, errno);
  }
  pinned.resolved_ = resolved_name(pinned.file_.get());
  *out = std::move(pinned);
  return Status();
}

namespace {

// A look-up that failed because the name is gone: another program took
// it away. Any other error says nothing of one.
bool name_gone(int looked_up) {
  return looked_up != 0 && (errno == ENOENT || errno == ENOTDIR);
}

Status cannot_check(const char* path) {
  return Status::failure(errno, "can't check %s", visible(path).c_str());
}

}  // namespace

Status PinnedFile::check(const char* path) const {
  struct stat now;
  int looked_up = ::stat(parts_.dir.c_str(), &now);
  if (looked_up != 0 && !name_gone(looked_up)) return cannot_check(path);
  if (looked_up != 0 || !same_file(now, dir_st_)) {
    return Status::failure(0, "%s's directory was replaced by another program; nothing was written",
                           visible(path).c_str())
        .because(Cause::kChangedMeanwhile);
  }
  looked_up = ::fstatat(dir_.get(), parts_.base.c_str(), &now, 0);
  if (looked_up != 0 && !name_gone(looked_up)) return cannot_check(path);
  if (looked_up != 0 || !same_file(now, st_)) return replaced(path);
  return Status();
}
