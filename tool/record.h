// The two modes that write a product file: install puts a first record
// into a pristine block, modify rewrites chosen fields of the record a
// file carries. Both back the file up first, and a record reaches the file
// whole or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli.h"
#include "status.h"

/// The texts of the null-ended list back to back, each followed by one NUL.
std::string construct_replacement_str(const char* const* strings);

/// Checks install's strings before anything is opened: at least six, and
/// the first six a record that reads back as them (the four texts within
/// their limits, the port a decimal number from 0 to 65535 as "%d" writes
/// it, access control "Y" or "N"), all of them within the record area of
/// file.
Status check_install_strings(const char* prog, const char* file, const char* const* strings);

/// True when the record at the start of area (kRecordAreaSize bytes)
/// parses and its fields, joined again with the port as "%d" and access
/// control as "Y" or "N", give the area's bytes up to the sixth NUL.
bool reads_back_faithfully(const char* area);

/// Install mode: writes the joined strings over the pristine block of file.
Status do_install(const Options& options, const char* file, const char* const* strings);

/// Modify mode: merges the given fields into the record of file and writes
/// it back, unless (without force) a daemon answers on the record's port.
Status do_modify(const Options& options, const char* file);
