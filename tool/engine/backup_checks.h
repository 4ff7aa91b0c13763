// The checks of a backup that can be made before anything is created, so
// that a run that cannot make its backup stops before it leaves anything,
// and a dry run ends as the real run would. Each is made relative to the
// held directory of the file.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/status.h"
#include "unique_fd.h"

/// The hidden name, beside the file, of the backup's temporary copy:
/// derived from the file's name (fixed length, whatever the name), so
/// that a run finds the one a killed run on the same file left.
std::string temp_name_for(const std::string& base);

/// Removes the temporary copy that a killed run on the same file left in
/// the directory dir (a regular file of this user under
/// temp_name_for(base)); leaves anything else. For the real run, before it
/// creates its own.
void remove_stale_temp(int dir, const std::string& base);

/// name in the directory dir_path as messages show it ("." shows none).
std::string shown_name(const std::string& dir_path, const std::string& name);

/// Fails when the entry base + suffix in dir (dir_path as messages show
/// it) is the file st describes, a hard or symbolic link either way:
/// "%s is %s itself; nothing was written" (path: the file as messages show
/// it). Succeeds when no entry has that name.
Status check_not_the_file(const char* path, int dir, const std::string& dir_path,
                          const std::string& base, const struct stat& st,
                          const std::string& suffix);

/// Whether the directory a backup goes to is there, or is still to be made
/// by the run (a state directory's mirror tree on its first run).
enum class BackupDir {
  kExisting,
  kToBeMade,  // dir is then the deepest directory above it that exists
};

/// The checks of the backup base + suffix in the directory dir (dir_path
/// as messages show it) of the file st describes (path): its name within
/// the file system's name limit, the directory neither append-only nor
/// immutable, an existing backup that is to be replaced neither immutable
/// nor append-only nor, in a sticky directory, another user's, and the file
/// no larger than the process may write. A directory still to be made has
/// no flags and no entries yet: only the name and the size are checked.
/// Messages begin "Can't create backup file %s" and name the cause.
Status check_backup_possible(const char* path, int dir, const std::string& dir_path,
                             const std::string& base, const struct stat& st,
                             const std::string& suffix, BackupDir kind = BackupDir::kExisting);

/// Room on file systems for what a run is going to write there (backup
/// copies, a journal), reserved as a dry run goes, so that the second
/// copy is checked against what the first one takes: the free space while
/// it is plenty, else the bytes reserved for real in an unnamed file per
/// file system that is never linked (it goes with the reservation).
class SpaceReservation {
 public:
  SpaceReservation() = default;
  SpaceReservation(const SpaceReservation&) = delete;
  SpaceReservation& operator=(const SpaceReservation&) = delete;

  /// Reserves bytes more on the file system of the directory dir; 0, or
  /// the error number (ENOSPC where the room is not there).
  int reserve(int dir, off_t bytes);
  /// Whether the last reserve() could make a file without a name there.
  bool unnamed() const { return unnamed_; }

  /// What the backup copy of the file st describes takes (a sparse file's
  /// copy takes only its data).
  static off_t copy_size(const struct stat& st);

 private:
  struct Held {
    dev_t dev;
    vxc::UniqueFd fd;         // the unnamed file, or -1
    uintmax_t wanted = 0;     // every reserve() on this file system
    uintmax_t allocated = 0;  // bytes allocated in fd
  };
  std::vector<Held> held_;
  bool unnamed_ = false;
};

/// Fails when fewer than needed descriptors can be opened: "can't
/// open file '%s': too few file descriptors left (a run needs %d)" and
/// the reason.
Status check_descriptors(const char* path, int needed);

/// How many more descriptors this process could open now, counted up to
/// at_most (opened and closed again to find out).
int descriptors_free(int at_most);

/// What only a try can tell, tried so that nothing is left: room in dir
/// for the copy named backup of the file st describes (the free space,
/// else a reservation in an unnamed file that is never linked), and how
/// the copy would be made. way receives a short description of it.
Status try_backup_space(const std::string& backup, int dir, const struct stat& st,
                        std::string* way);
