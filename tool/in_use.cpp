#include "in_use.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "unique_fd.h"

namespace {

using vxc::UniqueFd;

// The whole of a small /proc file; empty when it cannot be read.
std::string read_small(int dir, const char* name) {
  UniqueFd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC));
  std::string out;
  if (fd.get() < 0) return out;
  char buf[65536];
  for (;;) {
    // A read may return only part of the text, so it goes on until the end; an error midway keeps
    // what was read so far.
    const ssize_t got = ::read(fd.get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

// One line of maps: "start-end perms offset major:minor inode   name".
bool line_maps(std::string_view line, const struct stat& st, const std::string& resolved) {
  char dev[32] = "";
  uintmax_t inode = 0;
  int name_at = 0;
  const std::string copy(line);
  if (std::sscanf(copy.c_str(), "%*s %*s %*s %31s %" SCNuMAX " %n", dev, &inode, &name_at) < 2) {
    return false;
  }
  if (inode != static_cast<uintmax_t>(st.st_ino)) return false;
  unsigned major_no = 0;
  unsigned minor_no = 0;
  if (std::sscanf(dev, "%x:%x", &major_no, &minor_no) == 2 &&
      makedev(major_no, minor_no) == st.st_dev) {
    return true;
  }
  return name_at > 0 && std::string_view(copy).substr(static_cast<size_t>(name_at)) == resolved;
}

bool maps_file(const std::string& maps, const struct stat& st, const std::string& resolved) {
  for (size_t at = 0; at < maps.size();) {
    size_t end = maps.find('\n', at);
    if (end == std::string::npos) end = maps.size();
    if (line_maps(std::string_view(maps).substr(at, end - at), st, resolved)) return true;
    at = end + 1;
  }
  return false;
}

bool is_pid_name(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c)
    if (*c < '0' || *c > '9') return false;
  return true;
}

}  // namespace

bool find_mapping_process(const struct stat& st, const std::string& resolved, FileUser* user,
                          const char* proc_root) {
  DIR* proc = ::opendir(proc_root);
  if (proc == nullptr) return false;
  const pid_t self = ::getpid();
  bool found = false;
  while (!found) {
    const dirent* entry = ::readdir(proc);
    if (entry == nullptr) break;
    if (!is_pid_name(entry->d_name)) continue;
    const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
    if (pid == self) continue;
    UniqueFd dir(::openat(::dirfd(proc), entry->d_name, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) continue;
    if (!maps_file(read_small(dir.get(), "maps"), st, resolved)) continue;
    std::string name = read_small(dir.get(), "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    *user = {pid, std::move(name)};
    found = true;
  }
  ::closedir(proc);
  return found;
}

// open_once must leave errno set when it fails. The deadline is checked after each attempt, so at
// least one is made even with a limit of zero, and the last pause is followed by a final attempt.
int open_retrying_busy(const std::function<int()>& open_once, const BusyRetry& retry) {
  const auto deadline = std::chrono::steady_clock::now() + retry.limit;
  for (;;) {
    const int fd = open_once();
    if (fd >= 0 || errno != ETXTBSY || std::chrono::steady_clock::now() >= deadline) return fd;
    std::this_thread::sleep_for(retry.pause);
  }
}
