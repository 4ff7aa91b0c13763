// Opening a product file, finding its block and reading its record: the
// steps that show, install and modify share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "search.h"
#include "status.h"
#include "unique_fd.h"
#include "vxc.h"

/// Owns a descriptor; closes it (unchecked) when destroyed.
using vxc::UniqueFd;

/// The record area read from a file, and the record parsed from it as
/// stored (no environment overrides). info points into area, so the
/// value is neither copied nor moved.
struct CurrentRecord {
  CurrentRecord() = default;
  CurrentRecord(const CurrentRecord&) = delete;
  CurrentRecord& operator=(const CurrentRecord&) = delete;

  char area[kRecordAreaSize];
  InstanceInfo info{};
};

/// Opens path read-only or read-write, never creating it and never
/// blocking. Only a regular file is opened (links are followed): anything
/// else fails with "can't open file '%s': not a regular file" before it is
/// opened. Writers also take the file's exclusive lock, so that runs on one
/// file take turns, and check that the path still names the locked file.
Status open_product(const char* prog, const char* path, bool read_only, UniqueFd* fd);

/// Succeeds while path still names the open file fd and the file is at
/// least min_size bytes long; otherwise the file was replaced or changed
/// by another program since it was opened, and nothing is to be written.
Status still_the_file(const char* prog, const char* path, int fd, int64_t min_size);

/// Reads size bytes at offset, going on after a short read; false at the
/// end of the file (err 0) or on an error (err its number).
bool read_all_at(int fd, char* buf, size_t size, int64_t offset, int* err);

/// Writes size bytes at offset, going on after a short write; a write that
/// stores nothing counts as a full disk. *done counts the bytes stored; on
/// failure err is the error number.
bool write_all_at(int fd, const char* buf, size_t size, int64_t offset, size_t* done, int* err);

/// Searches fd from its current position to its end with search: the
/// offset of every block, in file order (blocks do not overlap). Fails
/// with "Can't find pattern" when the file holds none, and with "Can't
/// read" when a read fails (a block behind it would be missed).
Status find_blocks(PlaceholderSearch* search, int fd, const char* prog, const char* file,
                   std::vector<int64_t>* offsets);

/// Reads the record area of every block, in order; a block whose area
/// would start before the file fails with "Can't seek to %lld in %s", one
/// cut short with "Can't read %d bytes in %s".
Status read_areas(int fd, const char* prog, const char* file, const std::vector<int64_t>& offsets,
                  std::vector<std::string>* areas);

/// True when the record area still holds the block's marker text.
bool is_pristine(std::string_view area);

/// The first block whose record area is installed (not pristine), or the
/// first block when all are pristine. areas must not be empty.
size_t first_installed(const std::vector<std::string>& areas);

/// Copies area into record and parses it as stored; "cannot extract
/// patched info" when it does not parse.
Status parse_record(const char* prog, const char* file, std::string_view area,
                    CurrentRecord* record);

/// Closes fd, the open file path, reporting what the close reports.
Status close_file(UniqueFd fd, const char* path);
