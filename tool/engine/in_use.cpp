#include "engine/in_use.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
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
    const ssize_t got = ::read(fd.get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

// One line of maps: "start-end perms offset major:minor inode   name".
struct MapsLine {
  uintmax_t inode = 0;
  bool has_dev = false;
  dev_t dev = 0;
  std::string_view name;  // into the line; empty when there is none
};

bool parse_maps_line(std::string_view line, std::string* copy, MapsLine* out) {
  char dev[32] = "";
  int name_at = 0;
  copy->assign(line);
  *out = MapsLine();
  if (std::sscanf(copy->c_str(), "%*s %*s %*s %31s %" SCNuMAX " %n", dev, &out->inode, &name_at) <
      2) {
    return false;
  }
  unsigned major_no = 0;
  unsigned minor_no = 0;
  if (std::sscanf(dev, "%x:%x", &major_no, &minor_no) == 2) {
    out->has_dev = true;
    out->dev = makedev(major_no, minor_no);
  }
  if (name_at > 0) out->name = std::string_view(*copy).substr(static_cast<size_t>(name_at));
  return true;
}

// Same inode, and the same device or, where the maps show another device,
// the same name.
bool line_maps(const MapsLine& line, const MappedQuery& file) {
  if (line.inode != static_cast<uintmax_t>(file.st->st_ino)) return false;
  if (line.has_dev && line.dev == file.st->st_dev) return true;
  return !line.name.empty() && line.name == *file.resolved;
}

// The lowest index below *best of a file that maps lists; *best stays
// when there is none.
bool maps_any(const std::string& maps, std::span<const MappedQuery> files, size_t* best) {
  std::string copy;
  MapsLine line;
  bool found = false;
  for (size_t at = 0; at < maps.size() && *best > 0;) {
    size_t end = maps.find('\n', at);
    if (end == std::string::npos) end = maps.size();
    if (parse_maps_line(std::string_view(maps).substr(at, end - at), &copy, &line)) {
      for (size_t i = 0; i < *best && i < files.size(); ++i) {
        if (!line_maps(line, files[i])) continue;
        *best = i;
        found = true;
        break;
      }
    }
    at = end + 1;
  }
  return found;
}

bool is_pid_name(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c)
    if (*c < '0' || *c > '9') return false;
  return true;
}

}  // namespace

size_t find_first_mapped(std::span<const MappedQuery> files, FileUser* user,
                         const char* proc_root) {
  size_t best = files.size();
  if (files.empty()) return kNoneMapped;
  DIR* proc = ::opendir(proc_root);
  if (proc == nullptr) return kNoneMapped;
  const pid_t self = ::getpid();
  while (best > 0) {
    const dirent* entry = ::readdir(proc);
    if (entry == nullptr) break;
    if (!is_pid_name(entry->d_name)) continue;
    const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
    if (pid == self) continue;
    UniqueFd dir(::openat(::dirfd(proc), entry->d_name, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) continue;
    if (!maps_any(read_small(dir.get(), "maps"), files, &best)) continue;
    std::string name = read_small(dir.get(), "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    *user = {pid, std::move(name)};
  }
  ::closedir(proc);
  return best < files.size() ? best : kNoneMapped;
}

bool find_mapping_process(const struct stat& st, const std::string& resolved, FileUser* user,
                          const char* proc_root) {
  const MappedQuery one{&st, &resolved};
  return find_first_mapped(std::span<const MappedQuery>(&one, 1), user, proc_root) == 0;
}

int open_retrying_busy(const std::function<int()>& open_once, const BusyRetry& retry) {
  const auto deadline = std::chrono::steady_clock::now() + retry.limit;
  for (;;) {
    const int fd = open_once();
    if (fd >= 0 || errno != ETXTBSY || std::chrono::steady_clock::now() >= deadline) return fd;
    std::this_thread::sleep_for(retry.pause);
  }
}
