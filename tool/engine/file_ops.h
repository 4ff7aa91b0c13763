// The read and write loops over a file's bytes at an offset, and the
// flush of a directory.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

/// Flushes the directory dir_fd (a name made, renamed or removed in it):
/// 0, or the error number. A file system that flushes no directory
/// (EINVAL) and a read-only one (EROFS) have nothing to flush.
int flush_directory(int dir_fd);

/// Reads size bytes at offset, going on after a short read; false at the
/// end of the file (err 0) or on an error (err its number).
bool read_all_at(int fd, char* buf, size_t size, int64_t offset, int* err);

/// Writes size bytes at offset, going on after a short write; a write that
/// stores nothing counts as a full disk. *done counts the bytes stored; on
/// failure err is the error number.
bool write_all_at(int fd, const char* buf, size_t size, int64_t offset, size_t* done, int* err);
