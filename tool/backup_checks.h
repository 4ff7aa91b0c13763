// The checks of a backup that can be made before anything is created, so
// that a run that cannot make its backup stops before it leaves anything,
// and a dry run ends as the real run would. Each is made relative to the
// held directory of the file.
#pragma once

#include <string>

#include "pinned_file.h"
#include "status.h"

/// The hidden name, beside the file, of the backup's temporary copy:
/// derived from the file's name (fixed length, whatever the name), so
/// that a run finds the one a killed run on the same file left.
std::string temp_name_for(const std::string& base);

/// Removes the temporary copy that a killed run on the same file left
/// (a regular file of this user under temp_name_for(base)); leaves
/// anything else. For the real run, before it creates its own.
void remove_stale_temp(const PinnedFile& file);

/// Fails when backup_base (a name in the file's directory) is the file
/// itself, a hard or symbolic link either way: "%s: %s is %s itself;
/// nothing was written". Succeeds when no entry has that name.
Status check_not_the_file(const char* prog, const char* path, const PinnedFile& file,
                          const std::string& suffix);

/// The checks of the backup under path + suffix: its name within the file
/// system's name limit, the directory neither append-only nor immutable,
/// an existing backup that is to be replaced neither immutable nor
/// append-only nor, in a sticky directory, another user's, and the file no
/// larger than the process may write. Messages begin "Can't create backup
/// file %s" and name the cause.
Status check_backup_possible(const char* prog, const char* path, const PinnedFile& file,
                             const std::string& suffix);

/// Fails when fewer than needed descriptors can be opened: "%s: can't
/// open file '%s': too few file descriptors left (a run needs %d)" and
/// the reason.
Status check_descriptors(const char* prog, const char* path, int needed);

/// What only a try can tell, tried so that nothing is left: room for the
/// copy (the free space, else a reservation in an unnamed file that is
/// never linked), and how the copy would be named. way receives a short
/// description of it for the dry run's report.
Status try_backup_space(const char* prog, const char* path, const PinnedFile& file,
                        const std::string& suffix, std::string* way);
