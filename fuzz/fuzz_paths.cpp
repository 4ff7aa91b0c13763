// Path-name splitting and canonical paths against reference versions, into
// destinations of any size between guard bytes.
//
// Input: the destination size, a flags byte, then the path text (up to its
// first NUL). The canonical path is compared with realpath(); the path is
// only looked at, never opened.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "vxc.h"

namespace {

constexpr std::size_t kGuard = 16;

std::string ref_basename(const std::string& p) {
  if (p.empty()) return ".";
  std::size_t slash = p.rfind('/');
  if (slash == std::string::npos) return p;
  if (slash + 1 < p.size()) return p.substr(slash + 1);
  std::size_t end = p.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  std::size_t start = p.rfind('/', end);
  start = start == std::string::npos ? 0 : start + 1;
  return p.substr(start, end - start + 1);
}

std::string ref_dirname(const std::string& p) {
  if (p.empty() || p.find('/') == std::string::npos) return ".";
  std::size_t end = p.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  std::size_t slash = p.rfind('/', end);  // before the last component
  if (slash == std::string::npos) return ".";
  std::size_t keep = p.find_last_not_of('/', slash);
  if (keep == std::string::npos) return "/";
  return p.substr(0, keep + 1);
}

// The destination holds want cut to size - 1 characters, terminated, and
// nothing around it changed.
void check_copy(const std::vector<char>& buf, int size, const std::string& want,
                const vxc_CopyResult& r) {
  for (std::size_t i = 0; i < kGuard; ++i) {
    FUZZ_CHECK(buf[i] == '#');
    FUZZ_CHECK(buf[buf.size() - 1 - i] == '#');
  }
  if (size <= 0) return;
  std::size_t keep = std::min(want.size(), static_cast<std::size_t>(size - 1));
  FUZZ_CHECK(std::memcmp(buf.data() + kGuard, want.data(), keep) == 0);
  FUZZ_CHECK(buf[kGuard + keep] == '\0');
  FUZZ_CHECK(r.length == static_cast<int>(keep));
  FUZZ_CHECK(r.needed == static_cast<int>(want.size()));
}

template <typename F>
void check_split(const std::string& path, int size, const std::string& want, F&& split) {
  std::vector<char> buf(2 * kGuard + static_cast<std::size_t>(size), '#');
  char* dst = buf.data() + kGuard;
  vxc_CopyResult r;
  std::memset(&r, 0x5a, sizeof r);
  char* got = split(path.c_str(), dst, size, &r);
  FUZZ_CHECK(got == dst);
  FUZZ_CHECK(r.status ==
             (want.size() < static_cast<std::size_t>(size) ? VXC_COPY_OK : VXC_COPY_TRUNCATED));
  check_copy(buf, size, want, r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const int dst_size = 1 + static_cast<int>(in.byte());
  const unsigned flags = in.byte();
  std::string_view rest = in.rest();
  const std::string path(rest.substr(0, rest.find('\0')));

  check_split(path, dst_size, ref_basename(path), vxc_basename);
  check_split(path, dst_size, ref_dirname(path), vxc_dirname);

  // Canonical form, or its directory part with bit 0.
  const int canon_flags = static_cast<int>(flags & 1u);
  std::vector<char> buf(2 * kGuard + static_cast<std::size_t>(dst_size), '#');
  char* dst = buf.data() + kGuard;
  vxc_CopyResult r;
  std::memset(&r, 0x5a, sizeof r);
  int err = -1;
  char* got = vxc_CanonPath(path.c_str(), dst, dst_size, &r, &err, canon_flags);
  char resolved[PATH_MAX];
  const bool exists = !path.empty() && realpath(path.c_str(), resolved) != nullptr;
  if (!exists) {
    FUZZ_CHECK(got == nullptr);
    FUZZ_CHECK(r.status == VXC_COPY_FORMAT_ERROR);
    FUZZ_CHECK(err != 0);
    for (char c : buf) FUZZ_CHECK(c == '#');
    return 0;
  }
  FUZZ_CHECK(got == dst);
  FUZZ_CHECK(err == 0);
  FUZZ_CHECK(r.status == VXC_COPY_OK);
  const std::string canon = canon_flags != 0 ? ref_dirname(resolved) : std::string(resolved);
  check_copy(buf, dst_size, canon, r);
  return 0;
}
