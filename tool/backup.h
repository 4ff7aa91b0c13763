// The backup copy that install and modify make before they write: a new
// file beside the target, flushed to disk, then put under its ".orig" or
// ".bak" name.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "async_flush.h"
#include "product_file.h"
#include "status.h"

/// One backup of one file, made in two halves so that the search can run
/// while the copy is being written out to disk: begin() copies and has the
/// kernel flush the copy, finish() waits for the data to be on disk and
/// puts the file under its name. Nothing may write the target in between.
/// A copy that is not put in place is removed when the backup is destroyed.
class Backup {
 public:
  Backup() = default;
  Backup(const Backup&) = delete;
  Backup& operator=(const Backup&) = delete;
  ~Backup();

  /// Starts the backup of fd, the open file path: path + ".orig" when no
  /// entry of that name exists, else path + ".bak". Rewinds fd to 0.
  Status begin(int fd, const char* path);
  /// The same to path + suffix; ".orig" never replaces an entry.
  Status begin(int fd, const char* path, const char* suffix);
  /// Waits for the copy to be on disk and names it; without begin() it
  /// does nothing.
  Status finish();

  /// The name that begin(fd, path) backs path up to.
  static std::string name_for(const char* path);
  /// What a dry run checks: that the backup of path could be made (its
  /// directory writable, no directory at its name), without writing.
  static Status check_possible(const char* path);

  /// The backup name put in place by finish(), or null.
  const char* made() const { return made_ ? backup_.c_str() : nullptr; }

 private:
  Status fail(int err);
  Status write_copy();
  Status name_unnamed(bool* named);
  Status place_named();

  std::string backup_;  // empty when no backup was begun
  std::string temp_;    // empty while the copy has no name
  int source_ = -1;
  UniqueFd out_;
  bool keep_existing_ = false;
  bool made_ = false;
  std::optional<AsyncFlush> flush_;  // of out_
};

/// Copies the open file fd to path + suffix at once (begin and finish).
Status copy_file(int fd, const char* path, const char* suffix);

/// 1 when a directory entry of that name exists (a dangling link counts).
int file_exists(const char* path);
