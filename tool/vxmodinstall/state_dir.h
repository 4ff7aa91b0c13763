// Where vxmodinstall keeps its journal and its backups: the directory
// ".vxmodinstall" of the product, never beside the product's files.
#pragma once

#include <string>

#include "engine/status.h"
#include "unique_fd.h"

/// The state directory of a run: ".vxmodinstall" in the first operand when
/// it is a directory, else in the first operand's directory. The path is
/// built from the operand as given; nothing is created.
std::string state_dir_of(const std::string& first_operand);

/// Checks a state directory that exists: a directory (no link), owned by
/// the effective user and writable by nobody else. Fails (exit 3) naming
/// it and what is wrong.
Status check_state_dir(const std::string& dir);

/// Whether a step on the state directory is made or only foretold (a dry
/// run, and a run's check of every step before it makes the first).
enum class StateStep { kPredict, kDo };

/// kDo: creates the state directory with mode 0700 when it is missing (its
/// parent flushed), opens it without following a link, checks it on the
/// descriptor as check_state_dir() does and holds it in *held: every later
/// step inside it is made relative to that descriptor, so that a state
/// directory renamed and replaced meanwhile (its parent may be writable by
/// others) never receives a backup or the journal.
/// kPredict: the same with nothing created, failing where kDo would, with
/// the same message: an existing directory is opened, checked and held;
/// for a missing one its parent must let this user create it, and the
/// parent is held instead (*missing tells which, when given).
Status open_state_dir(const std::string& dir, StateStep step, vxc::UniqueFd* held,
                      bool* missing = nullptr);

/// Holds the directory that holds the state directory dir: its path
/// resolved once, then opened one name at a time from the root without
/// following a link. A run looks the state directory up only relative to
/// it from then on (open_state_dir_in()), so that a directory of the way
/// renamed and replaced by a link meanwhile does not lead elsewhere.
Status hold_state_parent(const std::string& dir, vxc::UniqueFd* parent);

/// open_state_dir() relative to parent_fd, the directory that holds dir
/// (hold_state_parent()); dir names it in messages.
Status open_state_dir_in(int parent_fd, const std::string& dir, StateStep step, vxc::UniqueFd* held,
                         bool* missing = nullptr);

/// open_state_dir(kDo) without holding the directory.
Status make_state_dir(const std::string& dir);

/// The backup of file in the state directory without its suffix: the
/// file's absolute path (links resolved) without its leading "/", under
/// "backup/" (file /opt/p/lib/libx.so: DIR/backup/opt/p/lib/libx.so).
Status mirror_base(const std::string& dir, const std::string& file, std::string* base);

/// kDo: creates the directories that hold base (mode 0700, none of them a
/// link), each new one flushed into its parent, one step at a time from
/// the state directory dir held by dir_fd (open_state_dir()); the one that
/// holds base is left open in *held.
/// kPredict: the same steps with nothing created: *held is the deepest of
/// those directories that exists (the state directory when none does), in
/// which this user must be able to create the next one; *missing tells
/// that some are still to be made.
Status open_mirror_dirs(const std::string& dir, int dir_fd, const std::string& base, StateStep step,
                        vxc::UniqueFd* held, bool* missing);

/// Opens the directory path one name at a time (from the root for an
/// absolute path, else from the working directory) without following a
/// symbolic link at any of them: a name swapped for a link fails ("%s: %s
/// is not a directory") instead of leading elsewhere.
Status open_dir_path(const std::string& path, vxc::UniqueFd* out);

/// Holds the state directory dir that exists: its parent opened (links
/// followed, as the operands are), the directory itself relative to it
/// without following a link, and checked on its descriptor as
/// check_state_dir() checks, before anything in it is read.
Status hold_state_dir(const std::string& dir, vxc::UniqueFd* held);

/// Opens the backup name (a mirror_base() with its suffix) for reading in
/// the state directory dir held by dir_fd, one name at a time without
/// following a link, each mirror directory checked as the state directory
/// is (owned by this user, writable by nobody else), the backup a regular
/// file. A backup or directory that does not exist sets *missing.
Status open_backup(const std::string& dir, int dir_fd, const std::string& name, vxc::UniqueFd* out,
                   bool* missing);

/// Flushes the directory dir; 0 or the error number (a file system that
/// cannot flush a directory says so with EINVAL, which counts as done).
int sync_dir(const std::string& dir);
