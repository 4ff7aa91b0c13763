// The plan of a writing mode (the files to write and their records) and
// the one way it is carried out: every file prepared, checked and backed
// up, then committed all or none through the journal; or, in a dry run,
// reported.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/change.h"
#include "engine/record_format.h"
#include "engine/status.h"
#include "vxmodinstall/command_line.h"
#include "vxmodinstall/product_record.h"
#include "vxmodinstall/product_walk.h"

/// What a mode prints: the report on standard output, notices (such as
/// the probe's note on a daemon reply too long to show) on standard error.
struct RunOutput {
  std::string report;
  std::string notices;
};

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
};

/// A refusal by the records (exit 6): "PROG: WHAT; nothing was written".
Status refuse_records(const char* prog, const std::string& what);

/// status with the closing line "PROG: no file was changed".
Status with_nothing_changed(const Status& status, const char* prog);

/// A system step that failed before anything was opened for writing gets
/// the closing line of with_nothing_changed(); other statuses pass.
Status before_writing(const Status& status, const char* prog);

/// The record as written at the start of a pristine area, parsed.
ParsedRecord parsed_from(const std::string& record);

/// The block layout of every walked file as prepare() checks it, before
/// anything is opened for writing: a file whose blocks overlap refuses the
/// run (exit 3, "PROG: blocks of F overlap at O1 and O2; nothing was
/// written"), whatever the mode; writing one would leave a file that every
/// later run refuses.
Status check_layouts(const char* prog, const std::vector<ProductFile>& files);

/// The records of the walked files; a block that is neither pristine nor a
/// faithful record refuses the run.
Status classify_all(const ModOptions& options, const Plan& plan, std::vector<FileRecords>* records);

/// Prepares every file of plan->writes (locked in device and inode order),
/// checks it, asks the daemon, and then either reports (dry run) or backs
/// every file up and commits them all.
Status carry_out(const ModOptions& options, Plan* plan, RunOutput* out);

/// The report of a run that finds every file as it should be.
std::string nothing_to_change(const ModOptions& options, const Plan& plan);

/// Refuses (exit 3) while a journal of an earlier run is pending for the
/// operands: the product may be half changed.
Status refuse_pending_journal(const ModOptions& options);
