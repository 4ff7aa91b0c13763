// Writes the product files that the comparison runs on: SIZE bytes in all,
// filler of one kind, then a placeholder block whose last character is the
// file's last byte.
//
//   bench_fixture KIND SIZE FILE [SOURCE...]
//
//   random     random bytes
//   nearmatch  endless near-matches of the block's tail (see fixture.h)
//   zeros      zero bytes
//   runs-V, runs-_, runs-0
//              one character over and over
//   slot       the 32 characters of the tail's first slot, repeated
//   head64     the tail's first 64 characters, repeated
//   tailcut    the whole tail less its last character, repeated
//   tail97     copies of the whole tail, each with one byte changed; the
//              changed position moves on by 97 from copy to copy
//   programs   the SOURCE files one after another, from the first again
//              when all are used (copies of real program files)
//
// SIZE is in bytes (suffixes K, M and G multiply by 1024). The block is
// pristine: the comparison installs a record into it with the real tool.
// The bytes are the same on every run (fixed seeds).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fixture.h"

namespace {

constexpr std::size_t kChunk = 1 << 20;

bool parse_size(const char* text, std::uint64_t* size) {
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text) return false;
  std::uint64_t scale = 1;
  if (*end == 'K') scale = 1ULL << 10;
  if (*end == 'M') scale = 1ULL << 20;
  if (*end == 'G') scale = 1ULL << 30;
  if (scale != 1) ++end;
  if (*end != '\0') return false;
  *size = value * scale;
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_fixture random|nearmatch|zeros|runs-V|runs-_|runs-0|slot|head64|"
               "tailcut|tail97|programs SIZE FILE [SOURCE...]\n");
  return 2;
}

// The unit a repeating kind repeats, or empty for the other kinds.
std::string repeated_unit(std::string_view kind, const std::string& block) {
  const std::string tail = block.substr(bench::kRecordAreaSize);
  if (kind == "zeros") return std::string(1, '\0');
  if (kind == "runs-V") return "V";
  if (kind == "runs-_") return "_";
  if (kind == "runs-0") return "0";
  if (kind == "slot") return tail.substr(0, 32);
  if (kind == "head64") return tail.substr(0, 64);
  if (kind == "tailcut") return tail.substr(0, tail.size() - 1);
  if (kind == "tail97") {
    std::string unit;
    for (std::size_t copy = 0, at = 0; copy < tail.size(); ++copy, at = (at + 97) % tail.size()) {
      std::string changed = tail;
      changed[at] = static_cast<char>(changed[at] ^ 0x20);
      unit += changed;
    }
    return unit;
  }
  return std::string();
}

// Fills chunk with the next n bytes of the program files, in turn.
class Programs {
 public:
  explicit Programs(std::vector<std::string> paths) : paths_(std::move(paths)) {}
  bool fill(std::vector<char>& chunk, std::size_t n) {
    chunk.resize(n);
    std::size_t have = 0;
    while (have < n) {
      if (fd_ < 0) {
        fd_ = ::open(paths_[next_].c_str(), O_RDONLY | O_CLOEXEC);
        next_ = (next_ + 1) % paths_.size();
        if (fd_ < 0) return false;
      }
      const ssize_t got = ::read(fd_, chunk.data() + have, n - have);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) {
        ::close(fd_);
        fd_ = -1;
        if (++empty_ > paths_.size()) return false;  // every file is empty
        continue;
      }
      empty_ = 0;
      have += static_cast<std::size_t>(got);
    }
    return true;
  }
  ~Programs() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  std::vector<std::string> paths_;
  std::size_t next_ = 0;
  std::size_t empty_ = 0;
  int fd_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string_view kind = argv[1];
  std::uint64_t size = 0;
  const std::string block = bench::placeholder_block();
  const std::string unit = repeated_unit(kind, block);
  const bool known = kind == "random" || kind == "nearmatch" || kind == "programs" || !unit.empty();
  if (!known || !parse_size(argv[2], &size)) return usage();
  if ((kind == "programs") != (argc > 4)) return usage();
  if (size < block.size()) {
    std::fprintf(stderr, "bench_fixture: %s is smaller than the block\n", argv[2]);
    return 2;
  }
  int fd = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "bench_fixture: can't create %s: %s\n", argv[3], std::strerror(errno));
    return 1;
  }
  bench::Random rng(kind == "random" ? 0x5eed0001 : 0x5eed0002);
  Programs programs(std::vector<std::string>(argv + 4, argv + argc));
  std::vector<char> chunk;
  std::uint64_t left = size - block.size();
  std::uint64_t done = 0;
  bool ok = true;
  while (ok && left > 0) {
    std::size_t n = left < kChunk ? static_cast<std::size_t>(left) : kChunk;
    if (kind == "random") {
      bench::fill_random(chunk, n, rng);
    } else if (kind == "nearmatch") {
      bench::fill_nearmatch(chunk, n, rng);
    } else if (kind == "programs") {
      ok = programs.fill(chunk, n);
    } else {
      chunk.resize(n);
      for (std::size_t i = 0; i < n; ++i) chunk[i] = unit[(done + i) % unit.size()];
    }
    ok = ok && bench::write_all(fd, chunk.data(), chunk.size());
    left -= n;
    done += n;
  }
  ok = ok && bench::write_all(fd, block.data(), block.size());
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "bench_fixture: can't write %s: %s\n", argv[3], std::strerror(errno));
    return 1;
  }
  return 0;
}
