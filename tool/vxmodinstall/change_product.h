// The modes that write a product: install, modify and restore, each a plan
// of the files to write and their records, carried out all or none through
// the journal; and -recover, which plays a journal back.
#pragma once

#include <string>

#include "command_line.h"
#include "status.h"

/// -install: the six given fields into every pristine block of every file.
Status install_product(const ModOptions& options, std::string* report);

/// Modify: the given fields merged into the product's one record, written
/// into every block of every file.
Status modify_product(const ModOptions& options, std::string* report);

/// -restore: each file gets back the record areas its backup holds.
Status restore_product(const ModOptions& options, std::string* report);

/// -recover: plays back every journal found for the operands.
Status recover_product(const ModOptions& options, std::string* report);

/// Refuses (exit 3) while a journal of an earlier run is pending for the
/// operands: the product may be half changed.
Status refuse_pending_journal(const ModOptions& options);
