// Shared helpers of the fuzz targets: a check that reports and aborts (so
// libFuzzer records the input), and a reader of the input's leading bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(cond)                                                                \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)

namespace fuzz {

// Hands out the input front to back: single control bytes first, the rest
// as text. Past the end every byte reads as 0.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) noexcept
      : data_(reinterpret_cast<const char*>(data), size) {}

  unsigned byte() noexcept {
    if (data_.empty()) return 0;
    auto b = static_cast<unsigned char>(data_.front());
    data_.remove_prefix(1);
    return b;
  }
  // The text up to the next separator (which is consumed), or the rest.
  std::string_view field(char separator) noexcept {
    std::size_t at = data_.find(separator);
    std::string_view out = data_.substr(0, at);
    data_.remove_prefix(at == std::string_view::npos ? data_.size() : at + 1);
    return out;
  }
  std::string_view rest() noexcept {
    std::string_view out = data_;
    data_ = {};
    return out;
  }
  bool empty() const noexcept { return data_.empty(); }

 private:
  std::string_view data_;
};

}  // namespace fuzz
