// The checks of a backup that can be made before anything is created, so
// that a run that cannot make its backup stops before it leaves anything,
// and a dry run ends as the real run would. Each is made relative to the
// held directory of the file.
#pragma once

#include <sys/stat.h>

#include <string>

#include "engine/status.h"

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

/// The checks of the backup base + suffix in the directory dir (dir_path
/// as messages show it) of the file st describes (path): its name within
/// the file system's name limit, the directory neither append-only nor
/// immutable, an existing backup that is to be replaced neither immutable
/// nor append-only nor, in a sticky directory, another user's, and the file
/// no larger than the process may write. Messages begin "Can't create
/// backup file %s" and name the cause.
Status check_backup_possible(const char* path, int dir, const std::string& dir_path,
                             const std::string& base, const struct stat& st,
                             const std::string& suffix);

/// Fails when fewer than needed descriptors can be opened: "can't
/// open file '%s': too few file descriptors left (a run needs %d)" and
/// the reason.
Status check_descriptors(const char* path, int needed);

/// What only a try can tell, tried so that nothing is left: room in dir
/// for the copy named backup of the file st describes (the free space,
/// else a reservation in an unnamed file that is never linked), and how
/// the copy would be made. way receives a short description of it.
Status try_backup_space(const std::string& backup, int dir, const struct stat& st,
                        std::string* way);
