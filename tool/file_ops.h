// The file operations that a change of a product file goes through, behind
// an interface so that a test can make any call fail; and the read and
// write loops over them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

/// The system calls that commit() and its put-back make, one virtual call
/// each, with the system call's result and errno convention. A test derives
/// from it to fail a chosen call.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual ssize_t pread(int fd, void* buf, size_t size, int64_t offset) = 0;
  virtual ssize_t pwrite(int fd, const void* buf, size_t size, int64_t offset) = 0;
  virtual int fsync(int fd) = 0;
  virtual int fstat(int fd, struct stat* st) = 0;
  virtual int stat(const char* path, struct stat* st) = 0;
  virtual int close(int fd) = 0;
};

/// The plain POSIX calls; one object for the whole process.
FileOps& posix_file_ops();

/// Reads size bytes at offset, going on after a short read; false at the
/// end of the file (err 0) or on an error (err its number).
bool read_all_at(int fd, char* buf, size_t size, int64_t offset, int* err,
                 FileOps& ops = posix_file_ops());

/// Writes size bytes at offset, going on after a short write; a write that
/// stores nothing counts as a full disk. *done counts the bytes stored; on
/// failure err is the error number.
bool write_all_at(int fd, const char* buf, size_t size, int64_t offset, size_t* done, int* err,
                  FileOps& ops = posix_file_ops());
