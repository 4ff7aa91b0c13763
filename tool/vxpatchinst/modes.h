// vxpatchinst's three modes over one file: install and modify prepare one
// change and commit it (or report it in a dry run), show reads and prints.
// Each returns the Status that the entry point prints; reports go to out.
#pragma once

#include "engine/options.h"
#include "engine/output.h"
#include "engine/status.h"

/// Install mode: writes the joined strings (checked first, see
/// check_install_strings()) over every pristine block of file.
Status do_install(const Options& options, const char* file, const char* const* strings,
                  Output* out);

/// Modify mode: merges the given fields into the record of file and writes
/// it into every block, unless (without force) a daemon answers on the
/// record's port.
Status do_modify(const Options& options, const char* file, Output* out);

/// Show mode: reads file and prints its report.
Status do_show(const char* file, Output* out);
