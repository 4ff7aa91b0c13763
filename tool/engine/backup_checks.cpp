#include "engine/backup_checks.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/file_attrs.h"
#include "engine/pinned_file.h"
#include "unique_fd.h"

namespace {

using vxc::UniqueFd;

// A backup that cannot be made for cause, which names what stops it.
Status cannot_create(const std::string& backup, const std::string& cause) {
  return Status::bare_failure(0, "Can't create backup file %s: %s; nothing was written",
                              visible(backup).c_str(), cause.c_str());
}

// The inode flags (FS_IOC_GETFLAGS) of the entry name in dir, opened
// without following a link and only when it is a regular file or a
// directory; false when they cannot be read (no such entry, no read
// permission, a file system without flags).
bool inode_flags(int dir, const char* name, unsigned* flags) {
  UniqueFd held(::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (held.get() < 0 || ::fstat(held.get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", held.get());
  UniqueFd fd(::open(proc, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return false;
  int got = 0;
  if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &got) != 0) return false;
  *flags = static_cast<unsigned>(got);
  return true;
}

}  // namespace

std::string shown_name(const std::string& dir_path, const std::string& name) {
  if (dir_path == ".") return name;
  if (!dir_path.empty() && dir_path.back() == '/') return dir_path + name;
  return dir_path + "/" + name;
}

std::string temp_name_for(const std::string& base) {
  uint64_t hash = 1469598103934665603ULL;  // FNV-1a
  for (const char c : base) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  char name[40];
  std::snprintf(name, sizeof name, ".vxpatchinst.%016llx", static_cast<unsigned long long>(hash));
  return name;
}

void remove_stale_temp(int dir, const std::string& base) {
  const std::string name = temp_name_for(base);
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
  ::unlinkat(dir, name.c_str(), 0);
}

Status check_not_the_file(const char* path, int dir, const std::string& dir_path,
                          const std::string& base, const struct stat& file,
                          const std::string& suffix) {
  const std::string name = base + suffix;
  struct stat st;
  // Followed, a link either way leads to the file; a hard link is it.
  const bool itself =
      (::fstatat(dir, name.c_str(), &st, 0) == 0 && same_file(st, file)) ||
      (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && same_file(st, file));
  if (!itself) return Status();
  return Status::failure(0, "%s is %s itself; nothing was written",
                         visible(shown_name(dir_path, name)).c_str(), visible(path).c_str());
}

Status check_backup_possible(const char* path, int dir, const std::string& dir_path,
                             const std::string& base, const struct stat& file,
                             const std::string& suffix, BackupDir kind) {
  const std::string backup = shown_name(dir_path, base + suffix);
  const std::string name = base + suffix;
  struct statfs fs;
  if (::fstatfs(dir, &fs) == 0 && fs.f_namelen > 0 &&
      name.size() > static_cast<size_t>(fs.f_namelen)) {
    return Status::bare_failure(ENAMETOOLONG, "Can't create backup file %s",
                                visible(backup).c_str())
        .with_line(
            "its name is %zu bytes long, the file system takes at most %ld; nothing "
            "was written",
            name.size(), static_cast<long>(fs.f_namelen));
  }
  unsigned flags = 0;
  if (kind == BackupDir::kExisting && inode_flags(dir, ".", &flags)) {
    if (flags & FS_IMMUTABLE_FL) {
      return cannot_create(backup, "its directory " + visible(dir_path) + " is immutable");
    }
    if (flags & FS_APPEND_FL) {
      return cannot_create(backup, "its directory " + visible(dir_path) + " is append-only");
    }
  }
  struct stat existing;
  const bool exists = kind == BackupDir::kExisting &&
                      ::fstatat(dir, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && inode_flags(dir, name.c_str(), &flags)) {
    if (flags & FS_IMMUTABLE_FL) return cannot_create(backup, visible(backup) + " is immutable");
    if (flags & FS_APPEND_FL) return cannot_create(backup, visible(backup) + " is append-only");
  }
  struct stat dir_st {};
  const uid_t me = ::geteuid();
  if (exists && ::fstat(dir, &dir_st) == 0 && (dir_st.st_mode & S_ISVTX) && existing.st_uid != me &&
      dir_st.st_uid != me && !has_capability(CAP_FOWNER)) {
    return cannot_create(backup,
                         visible(backup) + " belongs to another user in a sticky directory");
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<uintmax_t>(file.st_size) > static_cast<uintmax_t>(limit.rlim_cur)) {
    return Status::bare_failure(EFBIG, "Can't create backup file %s", visible(backup).c_str())
        .with_line(
            "%s is %lld bytes, the file size limit of this process is %llu; nothing "
            "was written",
            visible(path).c_str(), static_cast<long long>(file.st_size),
            static_cast<unsigned long long>(limit.rlim_cur));
  }
  return Status();
}

Status check_descriptors(const char* path, int needed) {
  std::vector<UniqueFd> held;
  for (int i = 0; i < needed; ++i) {
    held.emplace_back(::fcntl(0, F_DUPFD_CLOEXEC, 0));
    if (held.back().get() >= 0) continue;
    if (errno == EBADF) held.back().reset(::open("/", O_PATH | O_CLOEXEC));  // no stdin
    if (held.back().get() >= 0) continue;
    return Status::failure(errno,
                           "can't open file '%s': too few file descriptors left (a run "
                           "needs %d)",
                           visible(path).c_str(), needed);
  }
  return Status();
}

int descriptors_free(int at_most) {
  std::vector<UniqueFd> held;
  while (static_cast<int>(held.size()) < at_most) {
    UniqueFd fd(::fcntl(0, F_DUPFD_CLOEXEC, 0));
    if (!fd && errno == EBADF) fd.reset(::open("/", O_PATH | O_CLOEXEC));  // no stdin
    if (!fd) break;
    held.push_back(std::move(fd));
  }
  return static_cast<int>(held.size());
}

off_t SpaceReservation::copy_size(const struct stat& st) {
  return std::min<off_t>(st.st_size, static_cast<off_t>(st.st_blocks) * 512);
}

int SpaceReservation::reserve(int dir, off_t bytes) {
  struct stat st;
  if (::fstat(dir, &st) != 0) return errno;
  auto held =
      std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.dev == st.st_dev; });
  if (held == held_.end()) {
    held_.push_back(
        {st.st_dev, UniqueFd(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0400))});
    held = held_.end() - 1;
  }
  unnamed_ = held->fd.get() >= 0;
  const uintmax_t wanted = held->wanted + static_cast<uintmax_t>(bytes);
  struct statvfs vfs;
  // Blocks kept for root count for a process with CAP_SYS_RESOURCE; what
  // the unnamed file took is free again once it goes.
  const bool room =
      ::fstatvfs(dir, &vfs) == 0 &&
      static_cast<uintmax_t>(has_capability(CAP_SYS_RESOURCE) ? vfs.f_bfree : vfs.f_bavail) *
                  vfs.f_frsize +
              held->allocated >=
          wanted + 4 * static_cast<uintmax_t>(vfs.f_frsize);
  if (room || bytes == 0) {
    held->wanted = wanted;
    return 0;
  }
  if (held->fd.get() >= 0) {
    const int err = ::posix_fallocate(held->fd.get(), 0, static_cast<off_t>(wanted));
    if (err == 0) {
      held->wanted = wanted;
      held->allocated = wanted;
      return 0;
    }
    if (err != EOPNOTSUPP && err != EINVAL) return err;
  }
  // The free space is all there is to go by.
  return ENOSPC;
}

Status try_backup_space(const std::string& backup, int dir, const struct stat& st,
                        std::string* way) {
  SpaceReservation room;
  const int err = room.reserve(dir, SpaceReservation::copy_size(st));
  *way = room.unnamed() ? "a copy without a name, then named"
                        : "a named temporary copy (this file system has no files without a name)";
  if (err == 0) return Status();
  return Status::bare_failure(err, "Can't create backup file %s", visible(backup).c_str());
}
