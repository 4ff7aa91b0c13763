// The placeholder block text and the one-pass search for it.
#include "search.h"

#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <cassert>
#include <cerrno>
#include <cstring>

#include "vxc_placeholder.h"

namespace {

constexpr char kPlaceholderText[] = VXC_PLACEHOLDER_TEXT;
static_assert(sizeof kPlaceholderText == VXC_PLACEHOLDER_LEN + 1, "block text length");
static_assert(VXC_RECORD_AREA_SIZE % 32 == 0, "record area ends on a slot boundary");

// First p in [pos, len - 1) with buf[p] == a and buf[p + 1] == b, or -1.
int find_pair_plain(const unsigned char* buf, int pos, int len, unsigned char a, unsigned char b) {
  for (int p = pos; p + 1 < len; ++p) {
    const void* hit = std::memchr(buf + p, a, static_cast<size_t>(len - 1 - p));
    if (hit == nullptr) return -1;
    p = static_cast<int>(static_cast<const unsigned char*>(hit) - buf);
    if (buf[p + 1] == b) return p;
  }
  return -1;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) int find_pair_avx2(const unsigned char* buf, int pos, int len,
                                                   unsigned char a, unsigned char b) {
  const __m256i va = _mm256_set1_epi8(static_cast<char>(a));
  const __m256i vb = _mm256_set1_epi8(static_cast<char>(b));
  int p = pos;
  for (; p + 33 <= len; p += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + p));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + p + 1));
    const __m256i both = _mm256_and_si256(_mm256_cmpeq_epi8(x, va), _mm256_cmpeq_epi8(y, vb));
    const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(both));
    if (mask != 0) return p + __builtin_ctz(mask);
  }
  return find_pair_plain(buf, p, len, a, b);
}

using FindPair = int (*)(const unsigned char*, int, int, unsigned char, unsigned char);
const FindPair find_pair = __builtin_cpu_supports("avx2") ? find_pair_avx2 : find_pair_plain;
#else
constexpr auto find_pair = find_pair_plain;
#endif

// Skipping ahead while the state is 0, before the pair search: a match
// that starts in [pos, pos + window) holds text[i] at byte pos + window - 1,
// i being that byte's distance from the start, so the byte there rules out
// every start whose i would need another character. shift[c] is window - 1
// minus the last i < window with text[i] == c (0: a match may start at
// pos), or window when c is none of the first window characters. This
// skips far on files full of near-matches, where the leading pair is
// everywhere but the characters further on are not. The window is the
// whole text (up to 8192 characters): a wider one skips further on random
// bytes, and its last character, the one every probe must rule out, is then
// no slot's closing '_' (which 1024 and 4096 characters end on, and which
// files of underscores hold at every byte).
constexpr int kProbeWindow = 8192;

struct Skipper {
  int window;
  unsigned short shift[256];
};

void setup_skipper(Skipper* s, const unsigned char* text, int m) {
  s->window = m < kProbeWindow ? m : kProbeWindow;
  for (auto& v : s->shift) v = static_cast<unsigned short>(s->window);
  for (int i = 0; i < s->window; ++i)
    s->shift[text[i]] = static_cast<unsigned short>(s->window - 1 - i);
}

// The first position from pos on at which a match may still start, as far
// as one byte per window tells; len when none in the buffer can.
int skip_ahead(const Skipper& s, const unsigned char* buf, int pos, int len) {
  while (len - pos >= s.window) {
    const int step = s.shift[buf[pos + s.window - 1]];
    if (step == 0) break;
    pos += step;
  }
  return pos;
}

// The automaton byte by byte from state j over buf[*pos, len), in a loop
// of its own (it keeps its state in registers): stops after the byte that
// completes the text (state m) or brings the state back to 0.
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

std::string_view placeholder_text() {
  return std::string_view(kPlaceholderText, VXC_PLACEHOLDER_LEN);
}

std::vector<int> border_table(std::string_view text) {
  const int n = static_cast<int>(text.size());
  std::vector<int> fail(static_cast<size_t>(n) + 1);
  fail[0] = -1;
  if (n <= 0) return fail;
  int i = 0;
  int k = -1;
  for (;;) {
    ++i;
    ++k;
    fail[static_cast<size_t>(i)] = k;
    if (i >= n) break;
    while (k >= 0 && text[static_cast<size_t>(i)] != text[static_cast<size_t>(k)])
      k = fail[static_cast<size_t>(k)];
  }
  return fail;
}

PlaceholderSearch::PlaceholderSearch(std::string_view block_text, int start)
    : start_(start),
      text_(block_text.substr(static_cast<size_t>(start))),
      fail_(border_table(text_)),
      buf_(std::make_unique_for_overwrite<unsigned char[]>(kSearchReadSize)) {
  assert(!text_.empty() && "the searched text must not be empty");
}

// Reads the next chunk; end of file and a read error both end the stream.
bool PlaceholderSearch::refill(int fd) {
  ssize_t got;
  do {
    got = ::read(fd, buf_.get(), kSearchReadSize);
  } while (got < 0 && errno == EINTR);
  if (len_ > 0) base_ += len_;
  if (got < 0) read_error_ = errno;
  len_ = static_cast<int>(got);
  pos_ = 0;
  return got > 0;
}

bool PlaceholderSearch::byte(int fd, unsigned char* out) {
  if (pos_ >= len_ && !refill(fd)) return false;
  *out = buf_[static_cast<size_t>(pos_++)];
  return true;
}

// The automaton of the textbook byte-at-a-time loop (one byte, then the
// failure links), run over the buffer in place, with a skip while nothing
// is matched. When the text begins with two different characters c0 c1,
// no state above 1 is reached before a "c0 c1" pair, and the state after
// any byte q is then 1 exactly when q holds c0. So the loop may jump to
// the next pair (state 2 after it), or to the end of the buffer with the
// state its last byte gives. Other texts skip to the next c0 only. Before
// either, skip_ahead passes over bytes at which no match can start.
int64_t PlaceholderSearch::find(int fd) {
  const auto* text = reinterpret_cast<const unsigned char*>(text_.data());
  const int m = static_cast<int>(text_.size());
  const int* fail = fail_.data();
  const unsigned char first = text[0];
  const bool pair_skip = m >= 2 && text[1] != first;
  Skipper skipper;
  setup_skipper(&skipper, text, m);
  int j = 0;
  for (;;) {
    if (pos_ >= len_ && !refill(fd)) return -1;
    const unsigned char* buf = buf_.get();
    const int len = len_;
    int pos = pos_;
    while (pos < len) {
      // Where the probe finds a possible start, one automaton step from
      // state 0 decides it (most such bytes are no first character); the
      // scans below serve the last window of the buffer.
      if (j == 0 && (pos = skip_ahead(skipper, buf, pos, len)) == len) break;
      if (j == 0 && len - pos >= skipper.window) {
        j = run_automaton(text, fail, m, buf, &pos, len, 0);
      } else if (j == 0 && pair_skip) {
        const int p = find_pair(buf, pos, len, first, text[1]);
        if (p < 0) {
          j = buf[len - 1] == first ? 1 : 0;
          pos = len;
          break;
        }
        pos = p + 2;
        j = 2;
      } else if (j == 0) {
        const void* hit = std::memchr(buf + pos, first, static_cast<size_t>(len - pos));
        if (hit == nullptr) {
          pos = len;
          break;
        }
        pos = static_cast<int>(static_cast<const unsigned char*>(hit) - buf) + 1;
        j = 1;
      } else {
        j = run_automaton(text, fail, m, buf, &pos, len, j);
      }
      if (j == m) {
        pos_ = pos;
        return base_ + pos - (static_cast<int64_t>(start_) + m);
      }
    }
    pos_ = pos;
  }
}
