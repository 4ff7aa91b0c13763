// The modes that write a product: install, modify and restore, each a plan
// of the files to write and their records, carried out all or none through
// the journal; and -recover, which plays a journal back.
#pragma once

#include <string>

#include "vxmodinstall/command_line.h"
#include "engine/status.h"

/// What a mode prints: the report on standard output, notices (such as
/// the probe's note on a daemon reply too long to show) on standard error.
struct RunOutput {
  std::string report;
  std::string notices;
};

/// -install: the six given fields into every pristine block of every file.
Status install_product(const ModOptions& options, RunOutput* out);

/// Modify: the given fields merged into the product's one record, written
/// into every block of every file.
Status modify_product(const ModOptions& options, RunOutput* out);

/// -restore: each file gets back the record areas its backup holds.
Status restore_product(const ModOptions& options, RunOutput* out);

/// -recover: plays back every journal found for the operands.
Status recover_product(const ModOptions& options, RunOutput* out);

/// Refuses (exit 3) while a journal of an earlier run is pending for the
/// operands: the product may be half changed.
Status refuse_pending_journal(const ModOptions& options);
