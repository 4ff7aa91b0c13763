// Whether a running process uses a product file: a process that maps it
// (a program that loaded a library, or a program running) reads its record
// while it runs, and a file being run cannot be opened for writing at all.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <string>

/// A process found using a file.
struct FileUser {
  pid_t pid = 0;
  std::string name;  // its command name (/proc/PID/comm), or empty
};

/// Looks through proc_root/PID/maps of every process but this one for a
/// mapping of the file st describes: same inode and same device, or same
/// inode and the same name (file systems such as overlayfs and btrfs show
/// another device in the maps than stat does). resolved is the file's
/// absolute name as /proc/self/fd shows it. True and the first process
/// found; processes whose maps cannot be read are passed over.
bool find_mapping_process(const struct stat& st, const std::string& resolved, FileUser* user,
                          const char* proc_root = "/proc");

/// A file looked for by find_first_mapped(): its status and its resolved
/// name, as find_mapping_process() takes them.
struct MappedQuery {
  const struct stat* st;
  const std::string* resolved;
};

inline constexpr size_t kNoneMapped = static_cast<size_t>(-1);

/// find_mapping_process() for several files in one pass over the
/// processes: the lowest index of a file that some process maps, with the
/// first process (in the order of proc_root) that maps that file; or
/// kNoneMapped. Each process's maps are read once, whatever the number of
/// files.
size_t find_first_mapped(std::span<const MappedQuery> files, FileUser* user,
                         const char* proc_root = "/proc");

/// How long an open that fails with "Text file busy" is tried again: a
/// program that has just exited can keep its file busy for a moment.
struct BusyRetry {
  std::chrono::milliseconds limit{1000};
  std::chrono::milliseconds pause{20};
};

/// Calls open_once until it returns a descriptor or fails (-1, errno) with
/// another error than ETXTBSY, or until retry.limit has passed; returns
/// its last result with its errno.
int open_retrying_busy(const std::function<int()>& open_once, const BusyRetry& retry = {});
