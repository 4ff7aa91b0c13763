#include "vxmodinstall/state_dir.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "engine/file_ops.h"
#include "engine/paths.h"
#include "engine/product_file.h"

namespace {

constexpr const char* kStateDirName = ".vxmodinstall";
constexpr const char* kBackupDirName = "backup";

// Follows links, so a link to a directory counts as one; a path that stat cannot read counts as
// none.
bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directories from below dir down to base's parent, in order of
// creation; empty when base lies outside dir.
std::vector<std::string> mirror_dirs(const std::string& dir, const std::string& base) {
  const std::string parent = parent_of(base);
  std::vector<std::string> dirs;
  // With dir "/p/.vxmodinstall" and base "/p/.vxmodinstall/backup/opt/x.so", the parent ends in
  // "backup/opt". The loop starts at the slash after dir and yields ".../backup", then
  // ".../backup/opt", where no further slash is found and substr takes the whole text.
  if (parent.compare(0, dir.size(), dir) != 0) return dirs;
  for (size_t at = dir.size(); at != std::string::npos;) {
    const size_t next = parent.find('/', at + 1);
    dirs.push_back(parent.substr(0, next));
    at = next;
  }
  return dirs;
}

Status outside(const std::string& dir, const std::string& base) {
  return Status::failure(0, "backup %s lies outside %s", visible(base).c_str(),
                         visible(dir).c_str());
}

// The checks of check_state_dir() on what stat or fstat said of dir.
Status check_state_dir_stat(const std::string& dir, const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) {
    return Status::failure(0, "%s is not a directory", visible(dir).c_str());
  }
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Status::failure(0,
                           "%s is not owned by this user or is writable by others; "
                           "it is not used",
                           visible(dir).c_str());
  }
  return Status();
}

// An entry opened as a directory without following a link, as a step
// of the state directory opens it.
Status open_dir_at(int at, const char* name, const std::string& shown, vxc::UniqueFd* fd) {
  fd->reset(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd->get() >= 0) return Status();
  if (errno == ELOOP || errno == ENOTDIR) {
    return Status::failure(0, "%s is not a directory", visible(shown).c_str());
  }
  return Status::failure(errno, "can't open directory %s", visible(shown).c_str());
}

// The same for a directory of the state directory's tree, which must then
// be as the state directory is (check_state_dir_stat()).
Status open_state_dir_at(int at, const char* name, const std::string& shown, vxc::UniqueFd* fd) {
  VXP_TRY(open_dir_at(at, name, shown, fd));
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) {
    return Status::failure(errno, "can't check directory %s", visible(shown).c_str());
  }
  return check_state_dir_stat(shown, st);
}

// Whether the directory held by at lets this user create dir in it
// (shown as dir): what a mkdir there needs.
Status check_may_create(int at, const std::string& dir) {
  if (::faccessat(at, ".", W_OK | X_OK, AT_EACCESS) == 0) return Status();
  return Status::failure(errno, "can't create directory %s", visible(dir).c_str());
}

}  // namespace

int sync_dir(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  return flush_directory(fd.get());
}

std::string state_dir_of(const std::string& first_operand) {
  std::string dir = is_directory(first_operand) ? first_operand : parent_of(first_operand);
  // Keeps "/opt/p/" from getting a second slash; an operand "libx.so" that is no directory gives
  // "./.vxmodinstall".
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir + kStateDirName;
}

Status check_state_dir(const std::string& dir) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) {
    return Status::failure(errno, "can't check directory %s", visible(dir).c_str());
  }
  return check_state_dir_stat(dir, st);
}

Status hold_state_parent(const std::string& dir, vxc::UniqueFd* parent) {
  const std::string up = parent_of(dir);
  std::unique_ptr<char, void (*)(void*)> real(::realpath(up.c_str(), nullptr), ::free);
  if (!real) return Status::failure(errno, "can't open directory %s", visible(up).c_str());
  // The resolved path one name at a time, no link followed: the names on
  // the way only searched (O_PATH), the last one opened to be read, locked
  // and flushed.
  const std::string path = real.get();
  vxc::UniqueFd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  size_t from = 1;
  while (at.get() >= 0 && from < path.size()) {
    size_t end = path.find('/', from);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(from, end - from);
    from = end + 1;
    const int how = from >= path.size() ? O_RDONLY : O_PATH;
    at.reset(::openat(at.get(), name.c_str(), how | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (at.get() >= 0 && path == "/") at.reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (at.get() < 0) {
    if (errno == ELOOP || errno == ENOTDIR) {
      return Status::failure(0, "%s is not a directory", visible(up).c_str());
    }
    return Status::failure(errno, "can't open directory %s", visible(up).c_str());
  }
  *parent = std::move(at);
  return Status();
}

Status open_state_dir_in(int parent_fd, const std::string& dir, StateStep step, vxc::UniqueFd* held,
                         bool* missing) {
  if (missing != nullptr) *missing = false;
  const std::string name = dir.substr(dir.rfind('/') + 1);
  if (step == StateStep::kDo) {
    if (::mkdirat(parent_fd, name.c_str(), 0700) == 0) {
      if (const int err = flush_directory(parent_fd); err != 0) {
        return Status::failure(err, "can't flush the directory holding %s", visible(dir).c_str());
      }
    } else if (errno != EEXIST) {
      return Status::failure(errno, "can't create directory %s", visible(dir).c_str());
    }
  } else {
    struct stat st;
    if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        return Status::failure(errno, "can't create directory %s", visible(dir).c_str());
      }
      VXP_TRY(check_may_create(parent_fd, dir));
      vxc::UniqueFd at(::fcntl(parent_fd, F_DUPFD_CLOEXEC, 0));
      if (at.get() < 0) {
        return Status::failure(errno, "can't create directory %s", visible(dir).c_str());
      }
      if (missing != nullptr) *missing = true;
      *held = std::move(at);
      return Status();
    }
  }
  vxc::UniqueFd fd;
  VXP_TRY(open_state_dir_at(parent_fd, name.c_str(), dir, &fd));
  *held = std::move(fd);
  return Status();
}

Status open_state_dir(const std::string& dir, StateStep step, vxc::UniqueFd* held, bool* missing) {
  // The way to the parent is followed, as the operands are.
  const std::string up = parent_of(dir);
  vxc::UniqueFd parent(::open(up.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) {
    return Status::failure(errno, "can't create directory %s", visible(dir).c_str());
  }
  return open_state_dir_in(parent.get(), dir, step, held, missing);
}

Status make_state_dir(const std::string& dir) {
  vxc::UniqueFd held;
  return open_state_dir(dir, StateStep::kDo, &held);
}

Status mirror_base(const std::string& dir, const std::string& file, std::string* base) {
  std::unique_ptr<char, void (*)(void*)> resolved(::realpath(file.c_str(), nullptr), ::free);
  if (!resolved) {
    return Status::failure(errno, "can't resolve the path of %s", visible(file).c_str());
  }
  *base = dir + "/" + kBackupDirName + resolved.get();
  return Status();
}

Status open_mirror_dirs(const std::string& dir, int dir_fd, const std::string& base, StateStep step,
                        vxc::UniqueFd* held, bool* missing) {
  *missing = false;
  const std::vector<std::string> dirs = mirror_dirs(dir, base);
  if (dirs.empty()) return outside(dir, base);
  vxc::UniqueFd at(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  if (at.get() < 0) {
    return Status::failure(errno, "can't open directory %s", visible(dir).c_str());
  }
  for (const std::string& d : dirs) {
    const std::string name = d.substr(d.rfind('/') + 1);
    if (step == StateStep::kDo) {
      if (::mkdirat(at.get(), name.c_str(), 0700) == 0) {
        if (const int err = flush_directory(at.get()); err != 0) {
          return Status::failure(err, "can't flush the directory holding %s", visible(d).c_str());
        }
      } else if (errno != EEXIST) {
        return Status::failure(errno, "can't create directory %s", visible(d).c_str());
      }
    } else {
      struct stat st;
      if (::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
          return Status::failure(errno, "can't create directory %s", visible(d).c_str());
        }
        // This one and the ones below it would be new.
        VXP_TRY(check_may_create(at.get(), d));
        *missing = true;
        break;
      }
    }
    vxc::UniqueFd next;
    VXP_TRY(open_dir_at(at.get(), name.c_str(), d, &next));
    at = std::move(next);
  }
  *held = std::move(at);
  return Status();
}

Status open_dir_path(const std::string& path, vxc::UniqueFd* out) {
  const bool absolute = !path.empty() && path[0] == '/';
  vxc::UniqueFd at(::open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (at.get() < 0) {
    return Status::failure(errno, "can't open directory %s", visible(path).c_str());
  }
  size_t from = 0;
  while (from < path.size()) {
    size_t end = path.find('/', from);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(from, end - from);
    from = end + 1;
    if (name.empty() || name == ".") continue;
    vxc::UniqueFd next(
        ::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      if (errno == ELOOP || errno == ENOTDIR) {
        return Status::failure(0, "%s is not a directory", visible(path.substr(0, end)).c_str());
      }
      return Status::failure(errno, "can't open directory %s",
                             visible(path.substr(0, end)).c_str());
    }
    at = std::move(next);
  }
  *out = std::move(at);
  return Status();
}

Status hold_state_dir(const std::string& dir, vxc::UniqueFd* held) {
  const std::string parent = parent_of(dir);
  vxc::UniqueFd up(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (up.get() < 0) {
    return Status::failure(errno, "can't open directory %s", visible(parent).c_str());
  }
  const std::string name = dir.substr(dir.rfind('/') + 1);
  vxc::UniqueFd fd;
  VXP_TRY(open_state_dir_at(up.get(), name.c_str(), dir, &fd));
  *held = std::move(fd);
  return Status();
}

Status open_backup(const std::string& dir, int dir_fd, const std::string& name, vxc::UniqueFd* out,
                   bool* missing) {
  *missing = false;
  const std::vector<std::string> dirs = mirror_dirs(dir, name);
  if (dirs.empty()) return outside(dir, name);
  vxc::UniqueFd at(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  if (at.get() < 0) {
    return Status::failure(errno, "can't open directory %s", visible(dir).c_str());
  }
  for (const std::string& d : dirs) {
    vxc::UniqueFd next;
    const Status opened = open_state_dir_at(at.get(), d.substr(d.rfind('/') + 1).c_str(), d, &next);
    if (next.get() < 0 && opened.error_number() == ENOENT) {
      *missing = true;
      return Status();
    }
    VXP_TRY(opened);
    at = std::move(next);
  }
  const std::string base = name.substr(name.rfind('/') + 1);
  vxc::UniqueFd fd(
      ::openat(at.get(), base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0 && errno == ENOENT) {
    *missing = true;
    return Status();
  }
  if (fd.get() < 0) {
    if (errno == ELOOP)
      return Status::failure(0, "backup %s is a symbolic link", visible(name).c_str());
    return Status::failure(errno, "can't open backup %s", visible(name).c_str());
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    return Status::failure(errno, "can't check backup %s", visible(name).c_str());
  }
  if (!S_ISREG(st.st_mode)) {
    return Status::failure(0, "backup %s is not a regular file", visible(name).c_str());
  }
  *out = std::move(fd);
  return Status();
}
