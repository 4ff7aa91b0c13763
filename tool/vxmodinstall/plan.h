// The plan of a writing mode (the files to write and their records) and
// the one way it is carried out: every file prepared, checked and backed
// up, then committed all or none through the journal; or, in a dry run,
// reported.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/change.h"
#include "engine/record_format.h"
#include "engine/signals.h"
#include "engine/status.h"
#include "unique_fd.h"
#include "vxmodinstall/backup_names.h"
#include "vxmodinstall/command_line.h"
#include "vxmodinstall/product_record.h"
#include "vxmodinstall/product_walk.h"
#include "vxmodinstall/run_report.h"

// One file to write and what goes into it.
struct Planned {
  const ProductFile* file = nullptr;
  ChangeMode mode = ChangeMode::kModify;
  std::string record;  // the bytes written at the start of each block
  BackupDestination destination;
  PreparedChange change;
};

// What a writing mode decided before anything is opened for writing.
struct Plan {
  std::vector<ProductFile> files;      // the product, as walked
  std::vector<Planned> writes;         // the files to write, in walk order
  std::optional<ParsedRecord> record;  // the one record written, when there is one
  std::set<int> probe_ports;           // where a daemon of the instance may listen
  std::vector<FileRecords> records;    // of files, as far as classified
  std::string journal_kept;            // a journal a failed commit left
  bool committed = false;              // every file holds the new record
  int state_parent = -1;               // holds the state directory (the run's turn)
  /// How many files the run holds open at once; 0: every file, from its
  /// lock to the commit. Otherwise each file is let go between its steps
  /// (park()) and opened again and checked for the next.
  size_t batch = 0;
  /// The backups of the run (pending until it is committed), by file.
  std::map<const ProductFile*, PendingBackup> backups;
  /// Their names (and their list's), removed by a signal that ends the
  /// run before it is committed.
  std::vector<PendingName> on_signal;
};

/// A refusal by the records (exit 6): "WHAT; nothing was written".
Status refuse_records(const std::string& what);

/// status with the closing line "no file was changed".
Status with_nothing_changed(const Status& status);

/// A system step that failed before anything was opened for writing gets
/// the closing line of with_nothing_changed(); other statuses pass.
Status before_writing(const Status& status);

/// The record as written at the start of a pristine area, parsed.
ParsedRecord parsed_from(const std::string& record);

/// The block layout of every walked file as prepare() checks it, before
/// anything is opened for writing: a file whose blocks overlap refuses the
/// run (exit 3, "blocks of F overlap at O1 and O2; nothing was
/// written"), whatever the mode; writing one would leave a file that every
/// later run refuses.
Status check_layouts(const std::vector<ProductFile>& files);

/// The records of the walked files into plan->records; a block that is
/// neither pristine nor a faithful record refuses the run.
Status classify_all(Plan* plan);

/// Prepares every file of plan->writes (locked in device and inode order),
/// checks it, asks the daemon, and then either reports (dry run) or backs
/// every file up and commits them all.
Status carry_out(const ModOptions& options, Plan* plan, RunOutput* out);

/// The report of a run that finds every file as it should be.
std::string nothing_to_change(const ModOptions& options, const Plan& plan);

/// Refuses (exit 7) while a journal of an earlier run is pending for the
/// operands: the product may be half changed. The journal goes into *out.
Status refuse_pending_journal(const ModOptions& options, RunOutput* out);

/// The start of every writing mode: its turn on the state directory (held
/// in *turn for the run), no pending journal, the product walked.
Status begin_writing_mode(const ModOptions& options, vxc::UniqueFd* turn, Plan* plan,
                          RunOutput* out);

/// The writing mode's members of the report object ("record", "files":
/// each file's path, blocks as walked, changed, backup, before, after) and
/// out->changed, for a run that ended with status.
void describe_plan(const ModOptions& options, const Plan& plan, const Status& status,
                   RunOutput* out);
