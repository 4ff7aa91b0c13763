// Writes the product files that the comparison runs on:
//
//   bench_fixture random SIZE FILE     random bytes, then a placeholder block
//   bench_fixture nearmatch SIZE FILE  endless near-matches of the block's
//                                      tail, then a placeholder block
//
// SIZE is the whole file in bytes (suffixes K, M and G multiply by 1024);
// the block's last character is the file's last byte. The block is pristine:
// the comparison installs a record into it with the real tool. The bytes are
// the same on every run (fixed seeds).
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

namespace {

constexpr std::size_t kBlockLength = 8191;  // 256 slots of 32, the last without "_"
constexpr std::size_t kRecordAreaSize = 2592;
constexpr std::size_t kChunk = 1 << 20;

std::string placeholder_block() {
  std::string block;
  for (int slot = 0; slot < 256; ++slot) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "VORLAXEN_INSTALLER_REPLACE_%04x_", slot);
    block += buf;
  }
  block.pop_back();
  return block;
}

// xoshiro256** seeded through splitmix64: fast and the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) {
    for (auto& word : state_) {
      seed += 0x9e3779b97f4a7c15ULL;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      word = z ^ (z >> 31);
    }
  }
  std::uint64_t next() {
    const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t state_[4];
};

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void fill_random(std::vector<char>& chunk, std::size_t size, Random& rng) {
  chunk.resize(size);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word = rng.next();
    std::memcpy(chunk.data() + i, &word, 8);
  }
  for (std::uint64_t word = rng.next(); i < size; ++i, word >>= 8)
    chunk[i] = static_cast<char>(word & 0xff);
}

// Runs of the tail's first 31 characters (the automaton climbs to 31 and
// falls back) and runs of its first character, in random lengths, with a
// newline every few KiB so that line-oriented tools need not hold the whole
// file as one line.
void fill_nearmatch(std::vector<char>& chunk, std::size_t size, Random& rng,
                    std::string_view prefix31) {
  chunk.clear();
  std::size_t since_newline = 0;
  while (chunk.size() < size) {
    std::uint64_t r = rng.next();
    std::size_t copies = 1 + (r & 63);
    std::size_t run = 1 + ((r >> 8) & 255);
    for (std::size_t c = 0; c < copies; ++c)
      chunk.insert(chunk.end(), prefix31.begin(), prefix31.end());
    chunk.insert(chunk.end(), run, prefix31[0]);
    since_newline += copies * prefix31.size() + run;
    if (since_newline >= 4096) {
      chunk.push_back('\n');
      since_newline = 0;
    }
  }
  chunk.resize(size);
}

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
  std::fprintf(stderr, "usage: bench_fixture random|nearmatch SIZE FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return usage();
  const std::string_view kind = argv[1];
  std::uint64_t size = 0;
  if ((kind != "random" && kind != "nearmatch") || !parse_size(argv[2], &size)) return usage();
  const std::string block = placeholder_block();
  if (size < block.size()) {
    std::fprintf(stderr, "bench_fixture: %s is smaller than the block\n", argv[2]);
    return 2;
  }
  int fd = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "bench_fixture: can't create %s: %s\n", argv[3], std::strerror(errno));
    return 1;
  }
  const std::string_view tail = std::string_view(block).substr(kRecordAreaSize);
  Random rng(kind == "random" ? 0x5eed0001 : 0x5eed0002);
  std::vector<char> chunk;
  std::uint64_t left = size - block.size();
  bool ok = true;
  while (ok && left > 0) {
    std::size_t n = left < kChunk ? static_cast<std::size_t>(left) : kChunk;
    if (kind == "random")
      fill_random(chunk, n, rng);
    else
      fill_nearmatch(chunk, n, rng, tail.substr(0, 31));
    ok = write_all(fd, chunk.data(), chunk.size());
    left -= n;
  }
  ok = ok && write_all(fd, block.data(), block.size());
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "bench_fixture: can't write %s: %s\n", argv[3], std::strerror(errno));
    return 1;
  }
  return 0;
}
