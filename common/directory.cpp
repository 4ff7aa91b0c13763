// Path names and file tests: base and directory names by text alone, the
// canonical form of an existing path, and yes/no questions about a path.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "vxc.h"
#include "internal.h"

namespace {

// realpath needs room for PATH_MAX bytes; one more keeps a 4096-character
// result terminated whatever the platform's PATH_MAX is.
constexpr std::size_t kCanonBufSize = 4097;
static_assert(kCanonBufSize > PATH_MAX);

int length_of(std::string_view text) noexcept {
  return text.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(text.size());
}

// Index of the last character before position end that is not a slash,
// or npos when only slashes precede end.
std::size_t skip_slashes_back(std::string_view path, std::size_t end) noexcept {
  while (end > 0 && path[end - 1] == '/') --end;
  return end == 0 ? std::string_view::npos : end - 1;
}

void set_status(vxc_CopyResult* result, int status) noexcept {
  if (result != nullptr) result->status = status;
}

using vxc::set_err;

}  // namespace

extern "C" char* vxc_basename(const char* path, char* dst, int dst_size,
                              vxc_CopyResult* result) noexcept {
  if (path == nullptr || *path == '\0') return vxc_strcpy(dst, dst_size, ".", result);
  std::string_view text(path);
  std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return vxc_strcpy(dst, dst_size, path, result);
  if (slash + 1 < text.size()) return vxc_strcpy(dst, dst_size, path + slash + 1, result);

  // The path ends in '/': the answer is the last run of non-slashes.
  std::size_t last = skip_slashes_back(text, text.size());
  if (last == std::string_view::npos) return vxc_strcpy(dst, dst_size, "/", result);
  std::size_t start = text.rfind('/', last);
  start = start == std::string_view::npos ? 0 : start + 1;
  return vxc_strncpy(dst, dst_size, path + start, length_of(text.substr(start, last + 1 - start)),
                     result);
}

extern "C" char* vxc_dirname(const char* path, char* dst, int dst_size,
                             vxc_CopyResult* result) noexcept {
  if (path == nullptr || *path == '\0') return vxc_strcpy(dst, dst_size, ".", result);
  std::string_view text(path);
  std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return vxc_strcpy(dst, dst_size, ".", result);

  if (slash + 1 == text.size()) {
    std::size_t last = skip_slashes_back(text, text.size());
    if (last == std::string_view::npos) return vxc_strcpy(dst, dst_size, "/", result);
    slash = text.rfind('/', last);
    if (slash == std::string_view::npos) return vxc_strcpy(dst, dst_size, ".", result);
  }
  // slash is the '/' before the last component; drop the whole run of them.
  std::size_t keep = skip_slashes_back(text, slash + 1);
  if (keep == std::string_view::npos) return vxc_strcpy(dst, dst_size, "/", result);
  return vxc_strncpy(dst, dst_size, path, length_of(text.substr(0, keep + 1)), result);
}

// The work buffer lives on this function's stack, so no caller's buffer can
// lie within the reach of the bounded copy's address-based overlap test:
// the final copy is never refused for a buffer that merely sits next to it.
extern "C" char* vxc_CanonPath(const char* path, char* dst, int dst_size, vxc_CopyResult* result,
                               int* err, int flags) noexcept {
  if (path == nullptr || dst == nullptr) {
    set_status(result, VXC_COPY_NULL_ARG);
    set_err(err, 0);
    return nullptr;
  }
  struct stat st;
  if (::stat(path, &st) != 0) {
    set_err(err, errno);
    set_status(result, VXC_COPY_FORMAT_ERROR);
    return nullptr;
  }
  std::array<char, kCanonBufSize> work{};
  if (::realpath(path, work.data()) == nullptr) {
    set_err(err, errno);
    set_status(result, VXC_COPY_FORMAT_ERROR);
    return nullptr;
  }
  vxc_CopyResult local{};
  vxc_CopyResult* copy_result = result != nullptr ? result : &local;
  char* out = (flags & 1) != 0 ? vxc_dirname(work.data(), dst, dst_size, copy_result)
                               : vxc_strcpy(dst, dst_size, work.data(), copy_result);
  if (out == nullptr) {
    // Refused (cannot happen with a stack work buffer, but never report a
    // refusal as success): the copy's own status stays in the record.
    set_err(err, 0);
    return nullptr;
  }
  // A cut canonical path still counts as stored; length and needed show it.
  set_err(err, 0);
  copy_result->status = VXC_COPY_OK;
  return out;
}

extern "C" int vxc_FileUnlink(const char* path, int* err) noexcept {
  if (path == nullptr) {
    set_err(err, EFAULT);
    return 1;
  }
  if (::unlink(path) != 0) {
    set_err(err, errno);
    return 1;
  }
  set_err(err, 0);
  return 0;
}

extern "C" int vxc_IsADirectory(const char* path) noexcept {
  struct stat st;
  if (path == nullptr || ::stat(path, &st) != 0) return 0;
  return S_ISDIR(st.st_mode) ? 1 : 0;
}

extern "C" int vxc_IsAFile(const char* path) noexcept {
  struct stat st;
  if (path == nullptr || ::stat(path, &st) != 0) return 0;
  return S_ISDIR(st.st_mode) ? 0 : 1;
}

extern "C" int vxc_PathExists(const char* path) noexcept {
  struct stat st;
  if (path == nullptr || ::stat(path, &st) != 0) return 0;
  return 1;
}
