// A temporary file of a run, from its creation until it is renamed into
// place, kept or removed: its directory, its name, the descriptor open on
// it and its registration with the ending signals, held together so that
// no name outlives a run that ends early.
#pragma once

#include <sys/types.h>

#include <string>

#include "engine/signals.h"
#include "unique_fd.h"

/// Owns a temporary file: the descriptor open on it and, once it has one,
/// its name in a directory that the caller holds (the descriptor must stay
/// open while the TempName lives). While the name is pending, a signal that
/// ends the run removes it, and so does destroying the TempName. Move-only.
class TempName {
 public:
  TempName() = default;
  TempName(TempName&& other) noexcept;
  TempName& operator=(TempName&& other) noexcept;
  ~TempName();

  /// Creates name in dir exclusively for writing (a link planted under the
  /// name is never followed) with mode (the umask applies), registered with
  /// the ending signals in the same step. Drops what this one held first.
  /// False with errno set when it cannot be made (EEXIST: the name is
  /// taken).
  bool create(int dir, const std::string& name, mode_t mode);
  /// Creates a file without a name in dir for writing (O_TMPFILE), mode as
  /// above. Drops what this one held first. False with errno set.
  bool create_unnamed(int dir, mode_t mode);
  /// The file now also has name in the directory (the caller linked it
  /// there while it held the signals back): the name is pending from here.
  void adopt(const std::string& name);
  /// Renames the pending name to target in the same directory (flags as
  /// renameat2() takes them; 0 replaces an entry). Done, the name is no
  /// longer this one's to remove. False with errno set, the name still
  /// pending.
  bool rename_to(const std::string& target, unsigned flags = 0);
  /// The name stays as it is: the file is complete where it is.
  void keep();
  /// Removes the pending name now (nothing when there is none).
  void remove();
  /// Closes the descriptor: 0, or the error number (the name stays
  /// pending).
  int close();

  int fd() const { return fd_.get(); }
  int dir() const { return dir_; }
  /// The pending name; empty when there is none.
  const std::string& name() const { return name_; }

 private:
  void forget();

  int dir_ = -1;
  std::string name_;
  PendingName pending_ = 0;
  vxc::UniqueFd fd_;
};
