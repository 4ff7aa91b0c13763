// The show report: the record a file carries, as parsed and as its six
// raw texts, and how its blocks differ when it holds more than one.
#pragma once

#include "engine/output.h"
#include "engine/record_format.h"
#include "engine/status.h"

/// What show reads of a file: the record of its first installed block and
/// how many blocks hold another record or none.
struct ShownFile {
  CurrentRecord record;
  int blocks = 0;
  int other_records = 0;  // installed blocks whose record differs
  int pristine = 0;       // blocks still without a record
};

/// Opens file read-only, finds every block, reads and parses the record of
/// the first installed one; never writes. The failures are show's
/// messages ("Can't find pattern", "cannot extract patched info", ...).
Status read_shown_file(const char* file, ShownFile* shown);

/// Prints the parsed lines of info, from "  instance name  '...'" to
/// "  access ctl     on", on out's report stream.
void print_parsed(Output* out, const InstanceInfo& info);

/// Prints the report of shown, read from file, on out's report stream;
/// fails with "error writing standard output" when a write to it fails.
Status print_report(const char* file, const ShownFile& shown, Output* out);
