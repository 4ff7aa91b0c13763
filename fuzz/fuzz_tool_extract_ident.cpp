// The probe's reply parser against a reference parser, on replies of up
// to 1024 bytes. The reply lies in a heap block of exactly the received
// size, so a read of a byte that was not received is caught; the info
// buffer sits between guard bytes.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "engine/probe.h"

namespace {

constexpr std::size_t kGuard = 32;

std::optional<unsigned char> ref_decode(std::string_view r, std::size_t pos) {
  // "%" and the two characters after it, which the caller has checked.
  char digits[3] = {r[pos + 1], r[pos + 2], '\0'};
  char* end = nullptr;
  long v = std::strtol(digits, &end, 16);
  if (end == digits) return std::nullopt;
  return static_cast<unsigned char>(static_cast<unsigned long>(v) & 0xff);
}

// The value from pos up to "&" or the end; nullopt on a bad escape, or
// when the text reaches limit and full_fails.
bool ref_value(std::string_view r, std::size_t& pos, std::string& out, bool full_fails) {
  while (pos < r.size()) {
    if (out.size() >= static_cast<std::size_t>(kInfoSize)) return !full_fails;
    if (r[pos] == '&') break;
    if (r[pos] == '%') {
      if (pos + 2 >= r.size()) return false;
      std::optional<unsigned char> b = ref_decode(r, pos);
      if (!b) return false;
      out.push_back(static_cast<char>(*b));
      pos += 3;
    } else {
      out.push_back(r[pos++]);
    }
  }
  return true;
}

std::optional<std::string> reference(std::string_view r) {
  const std::string_view head = "HTTP/1.0 200 msg=OK&ident=Vorlaxen";
  if (r.substr(0, head.size()) != head) return std::nullopt;
  std::size_t pos = 26;
  std::string out;
  if (!ref_value(r, pos, out, true)) return std::nullopt;
  if (out.size() >= 510) return std::nullopt;
  out.push_back('\n');
  const long n = static_cast<long>(r.size());
  if (static_cast<long>(pos) >= n - 10 || r.substr(pos, 10) != "&instance=") return std::nullopt;
  ++pos;
  if (!ref_value(r, pos, out, false)) return std::nullopt;
  if (static_cast<long>(pos) >= n - 8 || r.substr(pos, 5) != "&pid=") return std::nullopt;
  pos += 5;
  unsigned char bytes[4];
  for (unsigned char& b : bytes) {
    if (pos >= r.size()) return std::nullopt;
    if (r[pos] == '%') {
      // An escape must lie within the received bytes.
      if (pos + 2 >= r.size()) return std::nullopt;
      std::optional<unsigned char> d = ref_decode(r, pos);
      if (!d) return std::nullopt;
      b = *d;
      pos += 3;
    } else {
      b = static_cast<unsigned char>(r[pos++]);
    }
  }
  int32_t pid;
  std::memcpy(&pid, bytes, sizeof pid);
  std::string line = "\npid=" + std::to_string(static_cast<long>(pid));
  if (out.size() + line.size() + 1 > static_cast<std::size_t>(kInfoSize)) return std::nullopt;
  return out + line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > static_cast<std::size_t>(kReplySize)) return 0;
  std::vector<char> reply(data, data + size);
  std::vector<char> info(2 * kGuard + kInfoSize, '#');
  char* reply_bytes = reply.empty() ? nullptr : reply.data();
  char empty_reply[1];
  int got = extract_ident(reply_bytes != nullptr ? reply_bytes : empty_reply,
                          static_cast<int>(size), info.data() + kGuard);
  std::optional<std::string> want =
      reference(std::string_view(reply_bytes != nullptr ? reply_bytes : "", size));
  FUZZ_CHECK(got == (want ? 1 : 0));
  for (std::size_t i = 0; i < kGuard; ++i) {
    FUZZ_CHECK(info[i] == '#');
    FUZZ_CHECK(info[info.size() - 1 - i] == '#');
  }
  if (want) {
    // The values may hold NUL bytes of their own: compare all the bytes.
    const char* text = info.data() + kGuard;
    FUZZ_CHECK(want->size() < static_cast<std::size_t>(kInfoSize));
    FUZZ_CHECK(std::memcmp(text, want->data(), want->size()) == 0);
    FUZZ_CHECK(text[want->size()] == '\0');
  }
  return 0;
}
