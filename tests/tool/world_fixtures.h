// Fixtures of the world around a product file that the unit tests and the
// end-to-end tests share: a process that maps a file, and the raw values
// of a file capability and of an access ACL.
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace tooltest {

// A child that maps path and waits until the object goes away.
class Mapper {
 public:
  explicit Mapper(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(hold_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(hold_[1]);
      ::close(ready[0]);
      const int fd = ::open(path.c_str(), O_RDONLY);
      void* map = fd < 0 ? MAP_FAILED : ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
      if (fd >= 0) ::close(fd);
      const char ok = map != MAP_FAILED ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      char c;
      (void)!::read(hold_[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold_[0]);
    char c = 'n';
    mapped_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
  }
  ~Mapper() {
    ::close(hold_[1]);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  bool mapped() const { return mapped_; }

 private:
  pid_t pid_ = -1;
  int hold_[2] = {-1, -1};
  bool mapped_ = false;
};

// A version 2 file capability granting cap in its permitted and effective
// sets.
inline std::string capability_value(int cap) {
  vfs_cap_data data{};
  data.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
  data.data[CAP_TO_INDEX(cap)].permitted = CAP_TO_MASK(cap);
  return std::string(reinterpret_cast<const char*>(&data), XATTR_CAPS_SZ_2);
}

// An access ACL: the owner, one named user, the group, the mask, others.
inline std::string acl_value(uint32_t named_uid) {
  struct Entry {
    uint16_t tag, perm;
    uint32_t id;
  };
  const uint32_t version = 2;
  const Entry entries[] = {{0x01, 7, 0xffffffff},
                           {0x02, 7, named_uid},
                           {0x04, 5, 0xffffffff},
                           {0x10, 7, 0xffffffff},
                           {0x20, 5, 0xffffffff}};
  std::string out(reinterpret_cast<const char*>(&version), sizeof version);
  out.append(reinterpret_cast<const char*>(entries), sizeof entries);
  return out;
}

}  // namespace tooltest
