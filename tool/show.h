// The show report: the record a file carries, as parsed and as its six
// raw texts.
#pragma once

#include <cstdio>

#include "product_file.h"
#include "status.h"

/// Finds the block of file, reads and parses its record; never writes.
Status read_shown_record(const char* prog, const char* file, CurrentRecord* record);

/// Prints the report of record, read from file, on out; fails with "error
/// writing standard output" when a write to it fails.
Status print_report(const char* prog, const char* file, const CurrentRecord& record, FILE* out);

/// Show mode: reads the record of file and prints its report on standard
/// output.
Status do_show(const char* prog, const char* file);
