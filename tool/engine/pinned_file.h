// A product file held by descriptors that do not move: its directory and
// the file itself, opened once, so that every later step beside the file
// (the backup's temporary file, its link and rename, the cleanup) works
// relative to the directory that held the file, and a directory or file
// swapped under the path is seen instead of followed.
#pragma once

#include <sys/stat.h>

#include <string>

#include "engine/status.h"
#include "unique_fd.h"

/// Where path's last name lies: its directory ("." for a bare name, "/"
/// for a name in the root) and the name itself (links are not followed).
struct PathParts {
  std::string dir;
  std::string base;
};
PathParts split_path(const std::string& path);

/// A file and its directory, each held by a descriptor.
class PinnedFile {
 public:
  PinnedFile() = default;
  PinnedFile(PinnedFile&&) = default;
  PinnedFile& operator=(PinnedFile&&) = default;

  /// Opens the directory of path (O_PATH), then path itself without
  /// reading or writing it (O_PATH, links followed), checks with fstat that
  /// it is a regular file, and only then opens it for reading (read_only)
  /// or reading and writing through that descriptor, so that a FIFO or a
  /// device swapped in meanwhile is never opened. The directory must hold
  /// the file under its name. An open for writing that fails with "Text
  /// file busy" is tried again for up to a second. Messages: "can't
  /// open file '%s'" with the reason; "...: not a regular file".
  static Status open(const char* path, bool read_only, PinnedFile* out);

  /// Succeeds while path's directory is still the held directory and the
  /// name in it still the held file: "%s's directory was replaced by
  /// another program; nothing was written", "%s was replaced by
  /// another program; nothing was written".
  Status check(const char* path) const;

  int fd() const { return file_.get(); }
  int dir() const { return dir_.get(); }
  const std::string& dir_path() const { return parts_.dir; }
  const std::string& base() const { return parts_.base; }
  /// The file as fstat saw it at the open.
  const struct stat& opened() const { return st_; }
  /// The directory as fstat saw it at the open.
  const struct stat& dir_opened() const { return dir_st_; }
  /// The file's absolute name as the system resolves it (for matching
  /// /proc/PID/maps), or empty.
  const std::string& resolved() const { return resolved_; }

  /// Closes both descriptors and keeps what was seen at the open.
  void let_go() {
    dir_.reset();
    file_.reset();
  }

  /// Gives up the file's descriptor to the caller.
  vxc::UniqueFd release_file() { return std::move(file_); }

 private:
  vxc::UniqueFd dir_;
  vxc::UniqueFd file_;
  PathParts parts_;
  struct stat st_ {};
  struct stat dir_st_ {};
  std::string resolved_;
};

/// True when a and b describe the same file (device and inode).
bool same_file(const struct stat& a, const struct stat& b);
