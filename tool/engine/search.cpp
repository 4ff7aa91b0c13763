// The placeholder block text, the matcher and the read path of the search.
#include "engine/search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "vxc_placeholder.h"

namespace {

constexpr char kPlaceholderText[] = VXC_PLACEHOLDER_TEXT;
static_assert(sizeof kPlaceholderText == VXC_PLACEHOLDER_LEN + 1, "block text length");
static_assert(VXC_RECORD_AREA_SIZE % 32 == 0, "record area ends on a slot boundary");

// Texts this long or longer skip; shorter ones run the automaton alone.
constexpr size_t kSkipMinLength = 16;
constexpr int kHashBits = 14;
// Bytes the automaton goes over, in multiples of the text, once the
// comparisons of the skip loop have cost more than its skips gained.
constexpr size_t kStretchTexts = 4;

// Room before the read area for the bytes of a possible match that a read
// left unfinished: whole pages, so that every read lands page-aligned (the
// kernel copies to an aligned buffer markedly faster).
constexpr size_t kCarry = 8192;
constexpr size_t kBufferSize = kCarry + kSearchReadSize;
constexpr size_t kBufferAlign = 4096;
static_assert(VXC_PLACEHOLDER_LEN <= kCarry, "the carry holds all but a byte of the text");

uint32_t hash_four(uint32_t four) {
  return (four * 0x9E3779B1u) >> (32 - kHashBits);
}

uint32_t load_four(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The length of the common prefix of a and b, at most n bytes.
size_t common_prefix_plain(const unsigned char* a, const unsigned char* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return i + static_cast<size_t>(__builtin_ctzll(x ^ y) / 8);
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) size_t common_prefix_avx2(const unsigned char* a,
                                                          const unsigned char* b, size_t n) {
  size_t i = 0;
  // Two vectors a step while they agree: one test for 64 bytes.
  for (; i + 64 <= n; i += 64) {
    const auto* pa = reinterpret_cast<const __m256i*>(a + i);
    const auto* pb = reinterpret_cast<const __m256i*>(b + i);
    const __m256i lo = _mm256_cmpeq_epi8(_mm256_loadu_si256(pa), _mm256_loadu_si256(pb));
    const __m256i hi = _mm256_cmpeq_epi8(_mm256_loadu_si256(pa + 1), _mm256_loadu_si256(pb + 1));
    if (static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(lo, hi))) != 0xffffffffu) break;
  }
  for (; i + 32 <= n; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    const unsigned same = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, y)));
    if (same != 0xffffffffu) return i + static_cast<size_t>(__builtin_ctz(~same));
  }
  return i + common_prefix_plain(a + i, b + i, n - i);
}

using CommonPrefix = size_t (*)(const unsigned char*, const unsigned char*, size_t);
const CommonPrefix common_prefix =
    __builtin_cpu_supports("avx2") ? common_prefix_avx2 : common_prefix_plain;
#else
constexpr auto common_prefix = common_prefix_plain;
#endif

void free_buffer(void* p) {
  std::free(p);
}

unsigned char* new_buffer() {
  void* p = std::aligned_alloc(kBufferAlign, kBufferSize);
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<unsigned char*>(p);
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

// shift_[h] is the distance from the end of the text back to the last end
// of four of its bytes (other than its own last four) that hash to h, or
// size - 3 when none does: a place whose last four bytes hash to h cannot
// hold a match, nor can any place fewer bytes behind it. Distances past
// the table's range are cut to it, which only shortens skips.
TextMatcher::TextMatcher(std::string_view text) : text_(text), fail_(border_table(text)) {
  assert(!text.empty() && "the searched text must not be empty");
  const size_t m = text.size();
  if (m < kSkipMinLength) return;
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  constexpr size_t kLongest = 0xffff;
  shift_ = std::make_unique_for_overwrite<uint16_t[]>(size_t{1} << kHashBits);
  std::fill_n(shift_.get(), size_t{1} << kHashBits,
              static_cast<uint16_t>(std::min(m - 3, kLongest)));
  for (size_t end = 3; end + 1 < m; ++end) {
    const size_t distance = std::min(m - 1 - end, kLongest);
    shift_[hash_four(load_four(t + end - 3))] = static_cast<uint16_t>(distance);
  }
  last_four_ = load_four(t + m - 4);
  reset_account();
}

void TextMatcher::reset_account() {
  credit_ = shift_ ? static_cast<int64_t>(2 * text_.size()) : 0;
}

// The automaton from state 0 at from: one byte, then the failure links;
// while nothing is matched, straight to the next first character.
size_t TextMatcher::run_automaton(const unsigned char* data, size_t from, size_t stop,
                                  size_t* resume) const {
  const auto* text = reinterpret_cast<const unsigned char*>(text_.data());
  const int m = static_cast<int>(text_.size());
  const int* fail = fail_.data();
  int j = 0;
  size_t p = from;
  while (p < stop) {
    if (j == 0) {
      const void* hit = std::memchr(data + p, text[0], stop - p);
      if (hit == nullptr) {
        p = stop;
        break;
      }
      p = static_cast<size_t>(static_cast<const unsigned char*>(hit) - data);
    }
    const unsigned char c = data[p++];
    while (j >= 0 && c != text[j]) j = fail[j];
    if (++j == m) {
      *resume = p - static_cast<size_t>(m);
      return *resume;
    }
  }
  *resume = stop - static_cast<size_t>(j);
  return kNone;
}

// The skip loop keeps an account: bytes skipped are earned, bytes compared
// are spent. Content that lets the loop compare much and skip little (long
// near-copies of the text, close together) overdraws it; the automaton then
// takes over for a few text lengths, which costs it a bounded amount per
// byte, and the account starts again.
size_t TextMatcher::find(const unsigned char* data, size_t from, size_t end, size_t* resume) {
  const size_t m = text_.size();
  if (end < m || from > end - m) {
    *resume = from;
    return kNone;
  }
  if (!shift_) return run_automaton(data, from, end, resume);
  if (end - m - from >= kCursors * std::max(kSliceBytes, kSliceTexts * m)) {
    return find_sliced(data, from, end, resume);
  }
  const auto* text = reinterpret_cast<const unsigned char*>(text_.data());
  const uint16_t* shift = shift_.get();
  const size_t last = end - m;
  size_t s = from;
  while (s <= last) {
    if (credit_ < 0) {
      const size_t stop = std::min(end, s + kStretchTexts * m);
      const size_t hit = run_automaton(data, s, stop, &s);
      credit_ = static_cast<int64_t>(m);
      if (hit != kNone) break;
      continue;
    }
    const uint32_t four = load_four(data + s + m - 4);
    if (four == last_four_) {
      const size_t same = common_prefix(data + s, text, m - 4);
      credit_ -= static_cast<int64_t>(same + 32);
      if (same == m - 4) {
        *resume = s;
        return s;
      }
    }
    const size_t step = shift[hash_four(four)];
    s += step;
    credit_ += static_cast<int64_t>(step);
  }
  *resume = s;
  return s <= last ? s : kNone;
}

// The starts [from, end - size()] in kCursors slices, each searched by a
// cursor of its own, the cursors' probes taken in turn: the probes of one
// cursor depend on each other (each load decides where the next one goes),
// those of different cursors do not, so that the processor has several
// loads on the way at once. Each cursor keeps its own account (its work
// stays linear in its slice); a match ends the cursors after it, and the
// first match of the lowest cursor that found one is the first match.
size_t TextMatcher::find_sliced(const unsigned char* data, size_t from, size_t end,
                                size_t* resume) {
  const size_t m = text_.size();
  const auto* text = reinterpret_cast<const unsigned char*>(text_.data());
  const uint16_t* shift = shift_.get();
  const size_t starts = end - m + 1 - from;
  size_t at[kCursors], limit[kCursors], hit[kCursors];
  int64_t credit[kCursors];
  for (size_t k = 0; k < kCursors; ++k) {
    at[k] = from + starts / kCursors * k;
    hit[k] = kNone;
    credit[k] = k == 0 ? credit_ : static_cast<int64_t>(2 * m);
  }
  for (size_t k = 0; k + 1 < kCursors; ++k) limit[k] = at[k + 1];
  limit[kCursors - 1] = end - m + 1;
  for (bool any = true; any;) {
    any = false;
    for (size_t k = 0; k < kCursors; ++k) {
      size_t s = at[k];
      if (s >= limit[k]) continue;
      any = true;
      if (credit[k] < 0) {
        // The automaton may go up to the last byte of a match that starts
        // in this slice.
        const size_t stop = std::min({end, s + kStretchTexts * m, limit[k] + m - 1});
        const size_t found = run_automaton(data, s, stop, &at[k]);
        credit[k] = static_cast<int64_t>(m);
        if (found != kNone) {
          hit[k] = found;
          for (size_t j = k; j < kCursors; ++j) limit[j] = 0;
        }
        continue;
      }
      const uint32_t four = load_four(data + s + m - 4);
      if (four == last_four_) {
        const size_t same = common_prefix(data + s, text, m - 4);
        credit[k] -= static_cast<int64_t>(same + 32);
        if (same == m - 4) {
          hit[k] = s;
          for (size_t j = k; j < kCursors; ++j) limit[j] = 0;
          continue;
        }
      }
      const size_t step = shift[hash_four(four)];
      at[k] = s + step;
      credit[k] += static_cast<int64_t>(step);
    }
  }
  credit_ = credit[kCursors - 1];
  for (size_t k = 0; k < kCursors; ++k) {
    if (hit[k] != kNone) {
      *resume = hit[k];
      return hit[k];
    }
  }
  *resume = at[kCursors - 1];
  return kNone;
}

PlaceholderSearch::PlaceholderSearch(std::string_view block_text, int start)
    : start_(start),
      text_(block_text.substr(static_cast<size_t>(start))),
      matcher_(text_),
      buf_(new_buffer(), free_buffer),
      pos_(kCarry),
      len_(kCarry),
      base_(-static_cast<int64_t>(kCarry)) {
  assert(text_.size() <= kCarry && "the carry must hold a partial match");
}

PlaceholderSearch::~PlaceholderSearch() = default;

void PlaceholderSearch::restart(const struct stat* st) {
  pos_ = len_ = kCarry;
  base_ = -static_cast<int64_t>(kCarry);
  origin_ = -1;
  first_size_ = -1;
  read_error_ = 0;
  truncated_ = false;
  matcher_.reset_account();
  sized_ = false;
  if (st != nullptr && S_ISREG(st->st_mode)) {
    origin_ = 0;
    first_size_ = st->st_size;
    // A size of 0 may stand for "unknown" (files made on the fly).
    sized_ = first_size_ > 0;
  }
}

void PlaceholderSearch::set_window_size(size_t bytes) {
  const long page = ::sysconf(_SC_PAGESIZE);
  const size_t unit = page > 0 ? static_cast<size_t>(page) : 4096;
  const size_t least = (text_.size() + unit - 1) / unit * unit + unit;
  window_ = std::max((bytes + unit - 1) / unit * unit, least);
  span_ = 4 * window_;
}

// Reads the next bytes: until the buffer is full, the stream ends or a
// read comes up short when fill_up is set (so that a search of a file goes
// over many bytes at once), one read otherwise. When the buffer is full, the bytes
// not yet consumed (fewer than the text when the search left them) move to
// just before the read area. End of file and a read error both end the
// stream.
bool PlaceholderSearch::refill(int fd, bool fill_up) {
  unsigned char* buf = buf_.get();
  if (len_ == kBufferSize) {
    const size_t keep = len_ - pos_;
    assert(keep <= kCarry && "only a partial match is carried over");
    std::memmove(buf + kCarry - keep, buf + pos_, keep);
    base_ += static_cast<int64_t>(pos_) - static_cast<int64_t>(kCarry - keep);
    pos_ = kCarry - keep;
    len_ = kCarry;
  }
  bool got_any = false;
  while (len_ < kBufferSize) {
    size_t asked = kBufferSize - len_;
    if (sized_) {
      const int64_t left = first_size_ - (origin_ + base_ + static_cast<int64_t>(len_));
      if (left <= 0) break;
      asked = std::min(asked, static_cast<size_t>(left));
    }
    const ssize_t got = ::read(fd, buf + len_, asked);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) read_error_ = errno;
    if (got <= 0) break;
    len_ += static_cast<size_t>(got);
    got_any = true;
    // A short read is all a pipe or socket holds for now: reading on could
    // wait for bytes that never come while a match is already here.
    if (!fill_up || static_cast<size_t>(got) < asked) break;
  }
  return got_any;
}

bool PlaceholderSearch::byte(int fd, unsigned char* out) {
  if (origin_ == -1) note_start(fd);
  if (pos_ >= len_ && !refill(fd, false)) return false;
  *out = buf_.get()[pos_++];
  return true;
}

// Drops the buffer and goes on reading fd at stream offset off.
bool PlaceholderSearch::restart_at(int fd, int64_t off) {
  pos_ = len_ = kCarry;
  base_ = off - static_cast<int64_t>(kCarry);
  if (::lseek(fd, static_cast<off_t>(origin_ + off), SEEK_SET) < 0) {
    read_error_ = errno;
    return false;
  }
  return true;
}

// At the end of the stream: a regular file that is now shorter than when
// the search began was cut short by another program while it was read.
void PlaceholderSearch::note_end(int fd) {
  if (first_size_ < 0 || origin_ + base_ + static_cast<int64_t>(len_) >= first_size_) return;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size < first_size_) truncated_ = true;
}

int64_t PlaceholderSearch::find_read(int fd) {
  const size_t m = text_.size();
  for (;;) {
    if (len_ - pos_ >= m) {
      size_t resume = 0;
      const size_t hit = matcher_.find(buf_.get(), pos_, len_, &resume);
      if (hit != TextMatcher::kNone) {
        pos_ = hit + m;
        return base_ + static_cast<int64_t>(hit) - start_;
      }
      pos_ = std::min(resume, len_ - m + 1);
    }
    // A file whose size the search was told is read to that size: the
    // read that would only say "end of file" is not made.
    if ((sized_ && origin_ + base_ + static_cast<int64_t>(len_) >= first_size_) ||
        !refill(fd, true)) {
      pos_ = len_;
      note_end(fd);
      return -1;
    }
  }
}

// Where and on what the search begins: fd's offset less what was read
// already, and for a regular file its size, against which a file cut short
// is told at the end.
void PlaceholderSearch::note_start(int fd) {
  struct stat st;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && at >= 0) {
    first_size_ = st.st_size;
    origin_ = at - (base_ + static_cast<int64_t>(len_));
    // Sequential reading from here on: the kernel reads ahead further.
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  } else {
    origin_ = -2;  // not a regular file: read like a stream
  }
}

int64_t PlaceholderSearch::find(int fd) {
  if (truncated_) return -1;
  if (origin_ == -1) note_start(fd);
  if (mapping_ && first_size_ >= 0) {
    int64_t found = -1;
    switch (find_mapped(fd, &found)) {
      case Mapped::kFound:
        return found;
      case Mapped::kEnd:
        return -1;
      case Mapped::kReadRest:
      case Mapped::kUnmappable:
        break;
    }
  }
  return find_read(fd);
}
