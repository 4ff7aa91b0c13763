// Backups that change only with the product. A run makes each new backup
// under a pending name (the same path in the tree "pending/", where no
// backup is ever named), and lists both in the state
// directory's file "backups" (made durable before the first pending
// backup exists). Only once every file holds the new record is the list
// marked committed (before the journal goes); then each pending backup is
// renamed to its final name and the list removed. A run that ends with no
// file changed (a failure, a signal, SIGKILL and -recover) removes the
// pending backups instead: the backups are exactly as before it.
#pragma once

#include <string>
#include <vector>

#include "engine/status.h"

/// The list's name in the state directory.
inline constexpr char kBackupListName[] = "backups";

/// One backup of a run, both names relative to the state directory.
struct PendingBackup {
  std::string pending;  // where the copy is made: "pending/.../libx.so.orig"
  std::string final;    // the name it gets once the run is committed
};

/// Where a run's list stands.
enum class BackupPhase {
  kPrepare,  // the product may be unchanged: settling removes the copies
  kCommit,   // every file holds the new record: settling names them
};

/// The tree of the pending copies in the state directory.
inline constexpr char kPendingDirName[] = "pending/";

/// The pending name of a backup whose final name (relative to the state
/// directory) is final_name: its stem in the pending tree with the first
/// backup's suffix, "backup/opt/p/bin/prog.bak" -> "pending/opt/p/bin/prog.orig".
std::string pending_name_of(const std::string& final_name);

/// Writes the list of the state directory held by dir_fd (state_dir names
/// it in messages) durably, in phase.
Status write_backup_names(const std::string& state_dir, int dir_fd, BackupPhase phase,
                          const std::vector<PendingBackup>& backups);

/// Renames each pending copy of backups to its final name (forward) or
/// removes it, flushing each directory, then removes the list; a copy that
/// is not there is passed over.
Status apply_backup_names(const std::string& state_dir, int dir_fd,
                          const std::vector<PendingBackup>& backups, bool forward);

/// Settles a list that the state directory holds, if any: with roll_back,
/// or in phase kPrepare, the pending copies are removed; in phase kCommit
/// (and without roll_back) each is renamed to its final name. The list is
/// then removed. state_dir that does not exist holds no list.
Status settle_backup_names(const std::string& state_dir, bool roll_back);
/// The same for the state directory state_dir in the directory held by
/// parent_fd (hold_state_parent()).
Status settle_backup_names_in(int parent_fd, const std::string& state_dir, bool roll_back);
/// The same in the state directory held by dir_fd.
Status settle_backup_names(const std::string& state_dir, int dir_fd, bool roll_back);
