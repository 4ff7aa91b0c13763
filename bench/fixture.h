// Product-file contents for the benchmarks: the placeholder block built from
// its slots, random filler and filler made of near-matches of the block's
// tail. Deterministic: the same seed gives the same bytes everywhere.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

inline constexpr std::size_t kBlockLength = 8191;
inline constexpr std::size_t kRecordAreaSize = 2592;

/// The 8191 characters of the placeholder block: 256 slots of 32, the last
/// without its trailing "_".
inline std::string placeholder_block() {
  std::string block;
  for (int slot = 0; slot < 256; ++slot) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "VORLAXEN_INSTALLER_REPLACE_%04x_", slot);
    block += buf;
  }
  block.pop_back();
  return block;
}

/// xoshiro256** seeded through splitmix64.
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

/// Replaces chunk with size random bytes.
inline void fill_random(std::vector<char>& chunk, std::size_t size, Random& rng) {
  chunk.resize(size);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const std::uint64_t word = rng.next();
    std::memcpy(chunk.data() + i, &word, 8);
  }
  for (std::uint64_t word = rng.next(); i < size; ++i, word >>= 8)
    chunk[i] = static_cast<char>(word & 0xff);
}

/// Replaces chunk with size bytes of near-matches of the block's tail: runs
/// of its first 31 characters (the automaton climbs to 31 and falls back)
/// and runs of its first character, in random lengths, with a newline every
/// few KiB so that line-oriented tools need not hold the whole file as one
/// line.
inline void fill_nearmatch(std::vector<char>& chunk, std::size_t size, Random& rng) {
  static const std::string block = placeholder_block();
  const std::string_view prefix = std::string_view(block).substr(kRecordAreaSize, 31);
  chunk.clear();
  std::size_t since_newline = 0;
  while (chunk.size() < size) {
    const std::uint64_t r = rng.next();
    const std::size_t copies = 1 + (r & 63);
    const std::size_t run = 1 + ((r >> 8) & 255);
    for (std::size_t c = 0; c < copies; ++c)
      chunk.insert(chunk.end(), prefix.begin(), prefix.end());
    chunk.insert(chunk.end(), run, prefix[0]);
    since_newline += copies * prefix.size() + run;
    if (since_newline >= 4096) {
      chunk.push_back('\n');
      since_newline = 0;
    }
  }
  chunk.resize(size);
}

/// Writes all size bytes to fd; false on an error or a write of nothing.
inline bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace bench
