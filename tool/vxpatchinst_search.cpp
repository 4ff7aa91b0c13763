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

namespace {

// Skipping ahead while the state is 0. A match starting in [pos, pos +
// window) holds text[i] at byte pos + window - 1, i being that byte's
// distance from the start; so the byte there rules out every start whose i
// would need another character. shift[c] is window - 1 minus the last
// i < window with text[i] == c (0: a match may start at pos), or window
// when c is none of the first window characters. No match starts among the
// skipped bytes, so the first match and its offset are those of the plain
// automaton, which reads them all.
constexpr int kProbeWindow = 256;
constexpr int kInlineScan = 16;

struct Skipper {
  int window;
  unsigned char first;
  unsigned short shift[256];
};

void setup_skipper(Skipper* s, const unsigned char* text, int m) {
  s->window = m < kProbeWindow ? m : kProbeWindow;
  s->first = text[0];
  for (auto& v : s->shift) v = static_cast<unsigned short>(s->window);
  for (int i = 0; i < s->window; ++i)
    s->shift[text[i]] = static_cast<unsigned short>(s->window - 1 - i);
}

// First position in [pos, len) at which a match may start, or len. A few
// bytes are looked at in place before memchr, which costs more than it
// saves when candidates come close together.
int next_candidate(const Skipper& s, const unsigned char* buf, int pos, int len) {
  while (len - pos >= s.window) {
    const int step = s.shift[buf[pos + s.window - 1]];
    if (step == 0) break;
    pos += step;
  }
  const int near = len - pos < kInlineScan ? len : pos + kInlineScan;
  for (; pos < near; ++pos)
    if (buf[pos] == s.first) return pos;
  const void* hit = std::memchr(buf + pos, s.first, static_cast<size_t>(len - pos));
  return hit == nullptr ? len : static_cast<int>(static_cast<const unsigned char*>(hit) - buf);
}

// The textbook automaton from state j over buf[*pos, len): stops after the
// byte that completes the text (state m) or brings the state back to 0.
int run_automaton(const unsigned char* text, const int* fail, int m, const unsigned char* buf,
                  int* pos, int len, int j) {
  int p = *pos;
  while (p < len) {
    const unsigned char c = buf[p++];
    while (j >= 0 && c != text[j]) j = fail[j];
    if (++j == m || j == 0) break;
  }
  *pos = p;
  return j;
}

}  // namespace

// One forward pass of the textbook byte-at-a-time automaton (nextchar, then
// the failure links), run over the buffer in place. While the state is 0
// the bytes that cannot start a match leave it at 0, so they are skipped
// (next_candidate) without changing the result.
int64_t kmp_match(int fd, const char* block_text, int start) {
  const auto* text = reinterpret_cast<const unsigned char*>(block_text + start);
  const int m = static_cast<int>(std::strlen(block_text + start));
  assert(m > 0 && kmp_fail != nullptr && "kmp_setup must run on a non-empty text first");
  Skipper skipper;
  setup_skipper(&skipper, text, m);
  int j = 0;
  // Bytes consumed before nextchar_buf[0], relative to where reading began.
  int64_t base = -static_cast<int64_t>(nextchar_bufpos);
  for (;;) {
    if (nextchar_bufpos >= nextchar_buflen) {
      if (nextchar_buflen > 0) base += nextchar_buflen;
      if (!refill(fd)) return -1;
    }
    const int len = nextchar_buflen;
    int pos = nextchar_bufpos;
    while (pos < len) {
      if (j == 0 && (pos = next_candidate(skipper, nextchar_buf, pos, len)) == len) break;
      j = run_automaton(text, kmp_fail, m, nextchar_buf, &pos, len, j);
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
