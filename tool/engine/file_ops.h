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

/// The calls of ops, as the pieces make them: posix_file_ops() goes to the
/// system call without a virtual call, so that the tool's own runs make
/// none (the sanitizer's check of a virtual call needs a free descriptor,
/// and a run may have none left).
ssize_t call_pread(FileOps& ops, int fd, void* buf, size_t size, int64_t offset);
ssize_t call_pwrite(FileOps& ops, int fd, const void* buf, size_t size, int64_t offset);
int call_fsync(FileOps& ops, int fd);
int call_fstat(FileOps& ops, int fd, struct stat* st);
int call_stat(FileOps& ops, const char* path, struct stat* st);
int call_close(FileOps& ops, int fd);

/// Flushes the directory dir_fd (a name made, renamed or removed in it):
/// 0, or the error number. A file system that flushes no directory
/// (EINVAL) and a read-only one (EROFS) have nothing to flush.
int flush_directory(int dir_fd);

/// Reads size bytes at offset, going on after a short read; false at the
/// end of the file (err 0) or on an error (err its number).
bool read_all_at(int fd, char* buf, size_t size, int64_t offset, int* err,
                 FileOps& ops = posix_file_ops());

/// Writes size bytes at offset, going on after a short write; a write that
/// stores nothing counts as a full disk. *done counts the bytes stored; on
/// failure err is the error number.
bool write_all_at(int fd, const char* buf, size_t size, int64_t offset, size_t* done, int* err,
                  FileOps& ops = posix_file_ops());
