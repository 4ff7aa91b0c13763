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
  std::fprintf(stderr, "usage: bench_fixture random|nearmatch SIZE FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return usage();
  const std::string_view kind = argv[1];
  std::uint64_t size = 0;
  if ((kind != "random" && kind != "nearmatch") || !parse_size(argv[2], &size)) return usage();
  const std::string block = bench::placeholder_block();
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
  std::vector<char> chunk;
  std::uint64_t left = size - block.size();
  bool ok = true;
  while (ok && left > 0) {
    std::size_t n = left < kChunk ? static_cast<std::size_t>(left) : kChunk;
    if (kind == "random")
      bench::fill_random(chunk, n, rng);
    else
      bench::fill_nearmatch(chunk, n, rng);
    ok = bench::write_all(fd, chunk.data(), chunk.size());
    left -= n;
  }
  ok = ok && bench::write_all(fd, block.data(), block.size());
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "bench_fixture: can't write %s: %s\n", argv[3], std::strerror(errno));
    return 1;
  }
  return 0;
}
