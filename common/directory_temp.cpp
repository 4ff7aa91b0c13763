// Temporary files and directory enumeration.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vxc.h"
#include "internal.h"

namespace {

// Room for "TMPDIR" values of up to 256 characters without a heap buffer.
constexpr int kLocalDirSize = 257;
// Attempt counters 0 to 10: only ENOENT leads to another name.
constexpr int kLastAttempt = 10;
constexpr int kFlagLargeFile = 1;
constexpr int kFlagKeepOpen = 2;
constexpr char kUniqueSuffix[] = "XXXXXX";

using vxc::set_err;

int create_unique(char* name, int flags) noexcept {
  return (flags & kFlagLargeFile) != 0 ? ::mkstemp64(name) : ::mkstemp(name);
}

// mkstemp may leave a half-filled suffix behind when it fails; put the
// template back so a failed call never hands out a name it did not create.
void restore_suffix(char* name) noexcept {
  std::size_t len = std::strlen(name);
  constexpr std::size_t kSuffixLen = sizeof kUniqueSuffix - 1;
  if (len >= kSuffixLen) std::memcpy(name + len - kSuffixLen, kUniqueSuffix, kSuffixLen);
}

// Tries the names "<dir><sep><prefix>.<n>.XXXXXX" for n = 0, 1, ... as
// long as the system answers ENOENT.
char* create_temp(const char* dir, const char* prefix, char* dst, int dst_size, int* fd,
                  vxc_CopyResult* result, int* err, int flags) noexcept {
  std::size_t dir_len = std::strlen(dir);
  const char* sep = dir_len > 0 && dir[dir_len - 1] == '/' ? "" : "/";
  int last_error = 0;
  for (int attempt = 0;; ++attempt) {
    vxc_snprintf(dst, dst_size, result, "%s%s%s.%d.XXXXXX", dir, sep, prefix, attempt);
    if (result->status != VXC_COPY_OK) {
      set_err(err, last_error);
      return nullptr;
    }
    errno = 0;
    vxc::UniqueFd created(create_unique(dst, flags));
    if (created) {
      // Handed out when asked for, else closed here.
      if ((flags & kFlagKeepOpen) != 0 && fd != nullptr) *fd = created.release();
      set_err(err, 0);
      return dst;
    }
    last_error = errno;
    restore_suffix(dst);
    if (last_error == ENOENT && attempt < kLastAttempt) continue;
    result->status = VXC_COPY_FORMAT_ERROR;
    set_err(err, last_error != 0 ? last_error : ENOENT);
    return nullptr;
  }
}

}  // namespace

extern "C" char* vxc_TempDir(char* dst, int dst_size, vxc_CopyResult* result) noexcept {
  vxc_CopyResult local{};
  vxc_CopyResult* r = result != nullptr ? result : &local;
  const char* dir = std::getenv("TMPDIR");
  vxc_strcpy(dst, dst_size, dir != nullptr ? dir : "/tmp", r);
  return r->status == VXC_COPY_OK ? dst : nullptr;
}

extern "C" char* vxc_TempFile(const char* dir, const char* prefix, char* dst, int dst_size, int* fd,
                              vxc_CopyResult* result, int* err, int flags) noexcept {
  vxc_CopyResult local{};
  vxc_CopyResult* r = result != nullptr ? result : &local;
  if (prefix == nullptr) {
    // Formatting a null text is undefined; report it as the copies do.
    *r = vxc_CopyResult{VXC_COPY_NULL_ARG, 0, 0, nullptr, 0};
    set_err(err, 0);
    return nullptr;
  }
  if (dir != nullptr) return create_temp(dir, prefix, dst, dst_size, fd, r, err, flags);

  char local_dir[kLocalDirSize];
  if (vxc_TempDir(local_dir, sizeof local_dir, r) != nullptr)
    return create_temp(local_dir, prefix, dst, dst_size, fd, r, err, flags);
  if (r->status != VXC_COPY_TRUNCATED) {
    set_err(err, 0);
    return nullptr;
  }
  // A longer TMPDIR: a heap buffer of its exact length.
  int size = r->needed + 1;
  vxc::MallocPtr<char> heap_dir(static_cast<char*>(std::malloc(static_cast<std::size_t>(size))));
  if (!heap_dir) {
    set_err(err, errno);
    r->status = VXC_COPY_FORMAT_ERROR;
    return nullptr;
  }
  if (vxc_TempDir(heap_dir.get(), size, r) == nullptr) {
    set_err(err, 0);
    return nullptr;
  }
  return create_temp(heap_dir.get(), prefix, dst, dst_size, fd, r, err, flags);
}

extern "C" int vxc_DirEnumInit(DIR** handle, const char* path, int* err) noexcept {
  if (handle == nullptr) {
    set_err(err, EINVAL);
    return 0;
  }
  *handle = path != nullptr ? ::opendir(path) : nullptr;
  if (*handle == nullptr) {
    set_err(err, path != nullptr ? errno : EFAULT);
    return 0;
  }
  set_err(err, 0);
  return 1;
}

extern "C" int vxc_DirEnumNext(DIR** handle, char* dst, int dst_size, int* err) noexcept {
  if (handle == nullptr || *handle == nullptr) {
    set_err(err, VXC_DIRENUM_NOT_OPEN);
    return 0;
  }
  // readdir reports the end of the stream and a failure both by null;
  // only errno tells them apart.
  errno = 0;
  const struct dirent* ent = ::readdir(*handle);
  if (ent == nullptr) {
    set_err(err, errno);
    return 0;
  }
  vxc_CopyResult r{};
  vxc_strcpy(dst, dst_size, ent->d_name, &r);
  if (r.status != VXC_COPY_OK) {
    set_err(err, VXC_DIRENUM_NAME_TOO_LONG);
    return 0;
  }
  set_err(err, 0);
  return 1;
}

extern "C" int vxc_DirEnumClose(DIR** handle, int* err) noexcept {
  if (handle == nullptr || *handle == nullptr) {
    set_err(err, VXC_DIRENUM_NOT_OPEN);
    return 0;
  }
  int rc = ::closedir(*handle);
  int saved = errno;
  *handle = nullptr;
  if (rc != 0) {
    set_err(err, saved);
    return 0;
  }
  set_err(err, 0);
  return 1;
}
