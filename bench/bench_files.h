// Product files written once per benchmark process into a temporary folder
// (under TMPDIR or /tmp) and removed when the process ends.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"

namespace bench {

enum class Filler { kRandom, kNearMatch };

class BenchFiles {
 public:
  BenchFiles() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vxbench.XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    dir_ = templ;
  }
  BenchFiles(const BenchFiles&) = delete;
  BenchFiles& operator=(const BenchFiles&) = delete;
  ~BenchFiles() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const std::string& dir() const { return dir_; }

  /// A file of size bytes: filler, then the pristine block as its last
  /// bytes. Written on first use; the same name returns the same file.
  std::string product_file(const std::string& name, Filler filler, std::size_t size) {
    Random rng(filler == Filler::kRandom ? 1 : 2);
    return write_product(name, size, [&](std::vector<char>& chunk, std::size_t n) {
      if (filler == Filler::kRandom)
        fill_random(chunk, n, rng);
      else
        fill_nearmatch(chunk, n, rng);
    });
  }

  /// As product_file, with unit repeated over and over as the filler.
  std::string repeat_file(const std::string& name, const std::string& unit, std::size_t size) {
    std::size_t phase = 0;
    return write_product(name, size, [&](std::vector<char>& chunk, std::size_t n) {
      chunk.resize(n);
      for (auto& c : chunk) {
        c = unit[phase];
        phase = (phase + 1) % unit.size();
      }
    });
  }

 private:
  template <typename Fill>
  std::string write_product(const std::string& name, std::size_t size, Fill fill) {
    const std::string path = dir_ + "/" + name;
    if (std::filesystem::exists(path)) return path;
    const std::string block = placeholder_block();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    std::vector<char> chunk;
    for (std::size_t left = size - block.size(); ok && left > 0;) {
      const std::size_t n = left < (std::size_t{1} << 20) ? left : (std::size_t{1} << 20);
      fill(chunk, n);
      ok = write_all(fd, chunk.data(), chunk.size());
      left -= n;
    }
    ok = ok && write_all(fd, block.data(), block.size());
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (!ok) {
      std::perror(path.c_str());
      std::exit(1);
    }
    return path;
  }

  std::string dir_;
};

/// The process's files.
inline BenchFiles& files() {
  static BenchFiles instance;
  return instance;
}

/// Size of the large benchmark files in bytes: VXC_BENCH_MIB MiB (32 by
/// default).
inline std::size_t large_size() {
  const char* mib = std::getenv("VXC_BENCH_MIB");
  const long n = mib != nullptr ? std::atol(mib) : 0;
  return static_cast<std::size_t>(n > 0 ? n : 32) << 20;
}

}  // namespace bench
