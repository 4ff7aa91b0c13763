// The backup copy that a change makes before it writes: a new file at the
// destination, flushed to disk, then put under its ".orig" or ".bak" name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/async_flush.h"
#include "engine/file_attrs.h"
#include "engine/status.h"
#include "engine/temp_name.h"
#include "unique_fd.h"

/// Where the backups of one file go: a stem to which ".orig" or ".bak" is
/// appended. The directory that holds the stem must exist.
class BackupDestination {
 public:
  BackupDestination() = default;

  /// Beside the file: path + ".orig", path + ".bak" (vxpatchinst's rule).
  static BackupDestination beside(const char* path);
  /// In the directory dir under the name base: dir/base.orig, dir/base.bak
  /// (a mirror tree in a state directory, for example).
  static BackupDestination in(std::string_view dir, std::string_view base);

  /// The stem and suffix: the name that messages show and that the backup
  /// is put under.
  std::string name(const char* suffix) const { return stem_ + suffix; }
  /// ".orig" when no entry named name(".orig") exists (a dangling link
  /// counts), else ".bak": the first backup of a file is kept for ever.
  const char* suffix() const;
  /// name(suffix()).
  std::string chosen() const { return name(suffix()); }
  const std::string& stem() const { return stem_; }
  /// The directory that holds the stem, and the stem's last name.
  std::string dir() const;
  std::string base() const;
  /// suffix() with the directory held by dir_fd (an O_PATH descriptor of
  /// dir()), not looked up again by name.
  const char* suffix_at(int dir_fd) const;

 private:
  std::string stem_;
};

/// One backup of one file, made in two halves so that the search can run
/// while the copy is being written out to disk: begin() copies and has the
/// kernel flush the copy, finish() waits for the data to be on disk and
/// puts the file under its name. Nothing may write the source in between.
/// A copy that is not put in place is removed when the backup is destroyed
/// (and by a signal that ends the run; any number of backups may be
/// pending at once). Not movable: hold it by pointer to move it.
class Backup {
 public:
  Backup() = default;
  Backup(const Backup&) = delete;
  Backup& operator=(const Backup&) = delete;

  /// Starts the backup of the open file fd to dest.chosen(). Rewinds fd to
  /// 0. Fails with "Can't create backup file %s" and the reason. Call once.
  Status begin(int fd, const BackupDestination& dest);
  /// The same to dest.name(suffix); ".orig" never replaces an entry,
  /// ".bak" replaces whatever entry is there.
  Status begin(int fd, const BackupDestination& dest, const char* suffix);
  /// The same in the directory held by dir_fd (dest.dir() as it was when
  /// the caller opened it): every step (the copy, its temporary name, the
  /// rename or link, the cleanup) is made relative to that descriptor, so
  /// that a directory swapped under the name never receives the copy. The
  /// copy carries the source's user.* attributes and its ACL (cut down to
  /// the copy's mode). Where the file system offers neither
  /// RENAME_NOREPLACE nor hard links, an ".orig" is created exclusively
  /// under its name and counts once it is complete and flushed.
  Status begin(int fd, const BackupDestination& dest, const char* suffix, int dir_fd);
  /// Waits for the copy to be on disk, names it and makes the name durable;
  /// without begin() it does nothing.
  Status finish();

  /// What a dry run checks: that a backup named name (a destination's
  /// chosen()) could be made (its directory writable, no directory at that
  /// name), without writing.
  static Status check_possible(const std::string& name);

  /// The backup name put in place by finish(), or null.
  const char* made() const { return made_ ? backup_.c_str() : nullptr; }
  /// True once begin() succeeded or was tried.
  bool begun() const { return !backup_.empty(); }

 private:
  Status fail(int err);
  Status fail_because(int err, const std::string& causes);
  Status write_copy();
  Status name_unnamed(bool* named);
  Status place_named();
  Status check_copy(const std::string& name);
  Status create_in_place(const std::string& causes);

  std::string backup_;  // empty when no backup was begun
  std::string name_;    // backup_'s name in dir_
  std::string base_;    // the destination's stem name in dir_
  vxc::UniqueFd dir_;   // the destination directory (O_PATH)
  FileAttrs attrs_;     // of the source, for the copy
  int source_ = -1;
  /// The copy in dir_ (declared after dir_, which it uses until it goes):
  /// its name, hidden or the backup's own until the backup is complete, is
  /// removed when the run fails or a signal ends it.
  TempName copy_;
  bool keep_existing_ = false;
  bool made_ = false;
  std::optional<AsyncFlush> flush_;  // of out_
};

/// Copies the open file fd to path + suffix at once (begin and finish).
Status copy_file(int fd, const char* path, const char* suffix);

/// 1 when a directory entry of that name exists (a dangling link counts).
int file_exists(const char* path);
