// Helpers shared by the library's sources. C++ only; include it after every
// system header, because it poisons the unbounded C string functions.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "unique_fd.h"

namespace vxc {

// Memory from malloc that is released with free (for results that a C
// caller frees itself).
struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;

// Owns a directory stream.
struct DirCloser {
  void operator()(DIR* d) const noexcept {
    if (d != nullptr) ::closedir(d);
  }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Owns a stream that the library opened itself (never a standard stream).
struct FileCloser {
  void operator()(FILE* f) const noexcept {
    if (f != nullptr) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Stores an error number for callers that passed somewhere to keep it.
inline void set_err(int* err, int value) noexcept {
  if (err != nullptr) *err = value;
}

}  // namespace vxc

// Unbounded string functions are not used in the library.
#pragma GCC poison strcpy strcat sprintf vsprintf strncpy strtok gets mktemp tmpnam
