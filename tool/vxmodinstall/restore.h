// -restore: each file of the product gets back the record areas that its
// backup in the state directory holds, as a plan carried out like any other.
#pragma once

#include "engine/status.h"
#include "vxmodinstall/command_line.h"
#include "vxmodinstall/plan.h"

/// -restore: each file gets back the record areas its backup holds (the
/// ".orig" backups with -orig, else the ".bak" ones).
Status restore_product(const ModOptions& options, RunOutput* out);
