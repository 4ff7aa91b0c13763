// Where a run keeps its state (the journal, the backups): the directory
// that -statedir names, else ".vxmodinstall" in the nearest directory that
// holds every operand, so that the order of the operands never moves it.
#pragma once

#include <string>
#include <vector>

#include "engine/output.h"
#include "vxmodinstall/command_line.h"

/// The state directory of the run (nothing is created or checked).
std::string state_dir_for(const ModOptions& options);

/// The directory of the product: the one whose ".vxmodinstall" the run
/// keeps its state in when -statedir is not given, links resolved. A
/// journal's files must lie inside it.
std::string product_dir_for(const ModOptions& options);

/// The journals pending for the run: the state directory's, and those
/// find_journals() finds for the operands; each once. A journal that this
/// user may not trust (trusted_journals()) is not pending: a notice on out
/// names it.
std::vector<std::string> journals_of(const ModOptions& options, Output* out);
