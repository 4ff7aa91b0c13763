// The placeholder block text and the one-pass search for it.
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>

#include "vxc_placeholder.h"
#include "vxpatchinst.h"

namespace {

constexpr char kPlaceholderText[] = VXC_PLACEHOLDER_TEXT;
static_assert(sizeof kPlaceholderText == VXC_PLACEHOLDER_LEN + 1, "block text length");
static_assert(VXC_RECORD_AREA_SIZE % 32 == 0, "record area ends on a slot boundary");

// Reads the next chunk; end of file and a read error both end the stream.
bool refill(int fd) {
  ssize_t got;
  do {
    got = ::read(fd, nextchar_buf, sizeof nextchar_buf);
  } while (got < 0 && errno == EINTR);
  nextchar_buflen = static_cast<int>(got);
  if (got <= 0) return false;
  nextchar_bufpos = 0;
  return true;
}

}  // namespace

const char* pattern = kPlaceholderText;
int* kmp_fail = nullptr;
unsigned char nextchar_buf[kNextcharBufSize];
int nextchar_bufpos = 0;
int nextchar_buflen = 0;

void kmp_setup(const char* text) {
  const int n = static_cast<int>(std::strlen(text));
  kmp_cleanup();
  kmp_fail = static_cast<int*>(std::malloc(sizeof(int) * (static_cast<size_t>(n) + 1)));
  if (kmp_fail == nullptr) die("out of memory");
  kmp_fail[0] = -1;
  if (n <= 0) return;
  int i = 0;
  int k = -1;
  for (;;) {
    ++i;
    ++k;
    kmp_fail[i] = k;
    if (i >= n) break;
    while (k >= 0 && text[i] != text[k]) k = kmp_fail[k];
  }
}

int nextchar(int fd, unsigned char* out) {
  if (nextchar_bufpos >= nextchar_buflen && !refill(fd)) return 0;
  *out = nextchar_buf[nextchar_bufpos++];
  return 1;
}

// The automaton of the textbook byte-at-a-time loop (nextchar, then the
// failure links), run over the buffer in place. While nothing is matched
// every byte other than the first text character leaves the state at 0,
// so memchr may skip to the next candidate without changing the result.
int64_t kmp_match(int fd, const char* block_text, int start) {
  const auto* text = reinterpret_cast<const unsigned char*>(block_text + start);
  const int m = static_cast<int>(std::strlen(block_text + start));
  assert(m > 0 && kmp_fail != nullptr && "kmp_setup must run on a non-empty text first");
  const int* fail = kmp_fail;
  const unsigned char first = text[0];
  int j = 0;
  // Bytes consumed before nextchar_buf[0], relative to where reading began.
  int64_t base = -static_cast<int64_t>(nextchar_bufpos);
  for (;;) {
    if (nextchar_bufpos >= nextchar_buflen) {
      if (nextchar_buflen > 0) base += nextchar_buflen;
      if (!refill(fd)) return -1;
    }
    const unsigned char* buf = nextchar_buf;
    const int len = nextchar_buflen;
    int pos = nextchar_bufpos;
    while (pos < len) {
      if (j == 0) {
        const void* hit = std::memchr(buf + pos, first, static_cast<size_t>(len - pos));
        if (hit == nullptr) {
          pos = len;
          break;
        }
        pos = static_cast<int>(static_cast<const unsigned char*>(hit) - buf) + 1;
        j = 1;
      } else {
        const unsigned char c = buf[pos++];
        while (j >= 0 && c != text[j]) j = fail[j];
        ++j;
      }
      if (j == m) {
        nextchar_bufpos = pos;
        return base + pos - (static_cast<int64_t>(start) + m);
      }
    }
    nextchar_bufpos = pos;
  }
}

void kmp_cleanup() {
  std::free(kmp_fail);
  kmp_fail = nullptr;
}
