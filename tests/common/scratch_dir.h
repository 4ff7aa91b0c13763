// Test helpers: a per-test scratch directory removed with everything in it,
// and an environment variable set for one scope and restored afterwards.
// No helper changes the working directory.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "../support/test_support.h"
#include "scoped_env.h"

namespace scratch {

// A temporary directory (see testsupport::TempDir) with helpers that make
// files, directories and links in it.
class ScratchDir : public testsupport::TempDir {
 public:
  ScratchDir() : TempDir("vxc_test") {}

  std::string sub(std::string_view name) const { return *this / name; }

  // Creates (or replaces) the file name with the given content.
  std::string write(std::string_view name, std::string_view content) const {
    std::string p = sub(name);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) throw std::runtime_error("open failed: " + p);
    ssize_t n = ::write(fd, content.data(), content.size());
    ::close(fd);
    if (n != static_cast<ssize_t>(content.size())) throw std::runtime_error("short write: " + p);
    return p;
  }
  std::string mkdir(std::string_view name) const {
    std::string p = sub(name);
    if (::mkdir(p.c_str(), 0700) != 0) throw std::runtime_error("mkdir failed: " + p);
    return p;
  }
  std::string symlink(std::string_view target, std::string_view name) const {
    std::string p = sub(name);
    if (::symlink(std::string(target).c_str(), p.c_str()) != 0)
      throw std::runtime_error("symlink failed: " + p);
    return p;
  }
};

using vxtest::ScopedEnv;

}  // namespace scratch
