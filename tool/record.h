// The two modes that write a product file: install puts a first record
// into a pristine block, modify rewrites chosen fields of the record a
// file carries. Both back the file up first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli.h"
#include "status.h"

/// The texts of the null-ended list back to back, each followed by one NUL.
std::string construct_replacement_str(const char* const* strings);

/// Writes record at offset (continuing after a short write); "Error
/// writing to file" when a write fails.
Status replace_str(int fd, int64_t offset, const std::string& record);

/// Install mode: writes the joined strings over the pristine block of file.
Status do_install(const Options& options, const char* file, const char* const* strings);

/// Modify mode: merges the given fields into the record of file and writes
/// it back, unless (without force) a daemon answers on the record's port.
Status do_modify(const Options& options, const char* file);
