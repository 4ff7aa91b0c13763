// What the tests of the tool, the fault sweep and the library share: a
// per-test temporary directory, the placeholder block text and the record
// builder, all written here once and built in code (never taken from the
// code under test). No helper changes the working directory.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

/// A fresh directory under $TMPDIR (else /tmp), removed with everything in
/// it (without crossing into a file system mounted inside) when the object
/// goes away. Throws std::runtime_error when none can be made.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "vxtest") {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" +
                        std::string(prefix) + ".XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + templ);
    path_ = templ;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    ::nftw(
        path_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  }

  const std::string& path() const { return path_; }
  /// The path of name inside the directory.
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

/// The 8191 marker characters of the placeholder block: 256 slots of 32,
/// "VORLAXEN_INSTALLER_REPLACE_" and the slot number in four hex digits,
/// each followed by "_" except the last.
inline std::string block_text() {
  std::string text;
  for (int slot = 0; slot < 256; ++slot) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "VORLAXEN_INSTALLER_REPLACE_%04x%s", slot,
                  slot < 255 ? "_" : "");
    text += buf;
  }
  return text;
}

/// The record of the given fields: each followed by one NUL.
inline std::string record_of(const std::vector<std::string>& fields) {
  std::string out;
  for (const std::string& field : fields) {
    out += field;
    out += '\0';
  }
  return out;
}

inline std::string record(std::initializer_list<std::string> fields) {
  return record_of(std::vector<std::string>(fields));
}

}  // namespace testsupport
