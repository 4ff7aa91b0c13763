// The modes that write new records into a product: install and modify,
// each a plan of the files to write and their records, carried out all or
// none through the journal (plan.h).
#pragma once

#include "engine/status.h"
#include "vxmodinstall/command_line.h"
#include "vxmodinstall/plan.h"

/// -install: the six given fields into every pristine block of every file.
Status install_product(const ModOptions& options, RunOutput* out);

/// Modify: the given fields merged into the product's one record, written
/// into every block of every file.
Status modify_product(const ModOptions& options, RunOutput* out);

/// -ensure: every block of every file holds exactly the six given fields
/// afterwards; blocks that hold them already stay untouched.
Status ensure_product(const ModOptions& options, RunOutput* out);
