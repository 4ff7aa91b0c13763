// What a test sets up around a product and takes down again: small file
// systems (a tmpfs of a given size, a FUSE vfat), a file system filled to
// the last byte, inode flags.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tool_test_util.h"

namespace tooltest {

// Steps that undo a setup, taken in reverse order when it goes.
class Undo {
 public:
  Undo() = default;
  Undo(const Undo&) = delete;
  Undo& operator=(const Undo&) = delete;
  ~Undo() {
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) (*it)();
  }
  void on_end(std::function<void()> undo) { undo_.push_back(std::move(undo)); }

 private:
  std::vector<std::function<void()>> undo_;
};

// Mounts a file system of type at mount point; false when it cannot.
inline bool mount_tmpfs(const std::string& at, const char* options, Undo* setup) {
  if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options) != 0) return false;
  setup->on_end([at] { ::umount2(at.c_str(), MNT_DETACH); });
  return true;
}

inline bool mount_fuse_vfat(const TempDir& dir, const std::string& at, Undo* setup) {
  const std::string image = dir / "fat.img";
  const std::string make = "truncate -s 16M '" + image + "' && mkfs.vfat '" + image +
                           "' >/dev/null 2>&1 && fusefat -o rw+ '" + image + "' '" + at +
                           "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) return false;
  setup->on_end([at] { (void)!std::system(("fusermount -u '" + at + "'").c_str()); });
  return true;
}

// Sets or clears inode flags; false where the file system has none.
inline bool set_inode_flags(const std::string& path, unsigned set, unsigned clear) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  int flags = 0;
  bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = static_cast<int>((static_cast<unsigned>(flags) | set) & ~clear);
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// Takes the rest of the file system at dir with a file named filler (its
// last blocks byte by byte).
inline void fill_file_system(const std::string& dir) {
  const int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

}  // namespace tooltest
