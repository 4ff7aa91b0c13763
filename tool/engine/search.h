// The one forward pass over a file that finds the placeholder block.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "vxc.h"

inline constexpr int kRecordAreaSize = VXC_RECORD_AREA_SIZE;
// Bytes asked of each read where the file is read rather than mapped:
// reads of 128 to 512 KiB into a page-aligned buffer copy a cached file
// fastest (as fast as cat reads it); 1 MiB no longer stays in the core's
// second-level cache while the search goes over it, and reads of 8192
// bytes make 32 times as many system calls.
inline constexpr int kSearchReadSize = 256 * 1024;
// A regular file is mapped a span at a time and searched a window at a
// time; the pages behind each window are let go, so that the search's
// memory is the same for any file size. Large spans make few mmap and
// munmap calls (each costs page tables made and freed); windows of a few
// MiB keep the resident part small. Measured on a cached GiB: spans of 4
// MiB took 1.6 times as long as spans of 64 MiB.
inline constexpr size_t kSearchWindowSize = size_t{4} << 20;
inline constexpr size_t kSearchMapSpan = size_t{64} << 20;
// A mapped file with this many bytes or more left to search is searched in
// slices, each on a thread of its own (a thread costs tens of
// microseconds to start). The slices' windows together are one window,
// so that the search holds as much of the file as on one thread. Two:
// each thread also keeps the large folio ahead of its window mapped; with
// four, the search of a GiB cached in 2 MiB folios held 18 to 20 MiB, and
// random bytes took longer than on one thread (each thread's unmapping
// interrupts the others to flush their address translations).
inline constexpr size_t kSearchSplitSize = size_t{64} << 20;
inline constexpr size_t kSearchSplitThreads = 2;

/// The placeholder block text (VXC_PLACEHOLDER_LEN characters).
std::string_view placeholder_text();

/// The failure table of the text: entry i (0 < i <= size) is the length of
/// the longest proper border of its first i characters, entry 0 is -1.
std::vector<int> border_table(std::string_view text);

/// Finds a text in bytes held in memory. Texts of 16 characters or more
/// are searched with a skip loop: the four bytes at the end of each place
/// where a match could lie decide how far the next such place is (with a
/// text of a few thousand characters, most places are ruled out by a
/// single probe), and a place whose last four bytes end the text is
/// compared in full. Where the comparisons cost more than the skips gain,
/// and for shorter texts, the automaton of the failure table goes on byte
/// by byte for a while: the work stays linear in the bytes searched
/// whatever they hold.
class TextMatcher {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  /// Ranges of at least kCursors slices of kSliceBytes bytes and
  /// kSliceTexts texts are searched by independent cursors, one a slice.
  static constexpr size_t kCursors = 8;
  static constexpr size_t kSliceBytes = 16 * 1024;
  static constexpr size_t kSliceTexts = 2;

  /// text must outlive the matcher and not be empty.
  explicit TextMatcher(std::string_view text);
  TextMatcher(const TextMatcher&) = delete;
  TextMatcher& operator=(const TextMatcher&) = delete;

  /// The first s in [from, end - size()] at which data[s, s + size())
  /// holds the text, or kNone. *resume is where a search of more bytes of
  /// the same stream must go on: s at a match, otherwise the first start
  /// not yet ruled out, which lies at or after end - size() + 1 and may
  /// lie after end.
  size_t find(const unsigned char* data, size_t from, size_t end, size_t* resume);

  size_t size() const { return text_.size(); }
  const std::vector<int>& failure_table() const { return fail_; }

  /// Starts the account of skips and comparisons afresh, as for a new
  /// matcher (a search of another stream).
  void reset_account();

 private:
  size_t run_automaton(const unsigned char* data, size_t from, size_t stop, size_t* resume) const;
  size_t find_sliced(const unsigned char* data, size_t from, size_t end, size_t* resume);

  std::string_view text_;
  std::vector<int> fail_;
  std::unique_ptr<uint16_t[]> shift_;  // skip for each hash of four bytes; empty: no skips
  uint32_t last_four_ = 0;             // the text's last four bytes, as loaded
  int64_t credit_ = 0;                 // bytes skipped less bytes compared
};

/// Searches a file or a stream for block_text from offset start on (0: the
/// whole block, as install needs it; kRecordAreaSize: the tail behind the
/// record area, as show and modify do). The search owns its matcher and
/// its read buffer, so that searches are independent of each other.
///
/// A regular file is mapped read-only, a span at a time; a file that
/// cannot be mapped, and any other stream, is read into a page-aligned
/// buffer. No mapping outlives a call of find(). While a span is
/// searched, a SIGBUS caused by it (the file cut short by another program,
/// or a read error behind the mapping) ends the search instead of the
/// process; the handler is in place only during find().
class PlaceholderSearch {
 public:
  /// block_text must outlive the search and be longer than start.
  PlaceholderSearch(std::string_view block_text, int start);
  PlaceholderSearch(const PlaceholderSearch&) = delete;
  PlaceholderSearch& operator=(const PlaceholderSearch&) = delete;
  ~PlaceholderSearch();

  /// Searches fd from its current position until the searched text is
  /// complete. Returns the offset, relative to where this search began
  /// reading, at which the whole block would begin (the first byte of the
  /// match minus start), or -1 when the stream ends or fails first. No
  /// byte after the match is consumed: the next byte() or find() goes on
  /// behind it (for a mapped file, fd's offset is set just behind it).
  int64_t find(int fd);

  /// Makes the search ready for another stream, as if it were new, but
  /// keeps its matcher and its buffer (a search of many files makes them
  /// once). With st, the next stream is the regular file that st (its
  /// fstat()) describes, read from its start: the search asks nothing more
  /// of it before reading, and reads it up to that size (bytes written
  /// behind it since are not searched).
  void restart(const struct stat* st = nullptr);

  /// Hands out the next unconsumed byte of fd's stream: true and the byte,
  /// or false at its end (end of file and a read error alike).
  bool byte(int fd, unsigned char* out);

  const std::vector<int>& failure_table() const { return matcher_.failure_table(); }

  /// The error number of a read that failed (and so ended the stream), or
  /// 0 when the stream ended at the end of the file.
  int read_error() const { return read_error_; }

  /// True when the search ended because the file became shorter than it
  /// was when the search began (another program cut it short).
  bool truncated() const { return truncated_; }

  /// Bytes searched between letting pages go (rounded up to whole pages,
  /// and to at least the searched text and one page more); the span mapped
  /// at a time becomes four windows. For tests of matches that straddle
  /// windows and spans.
  void set_window_size(size_t bytes);
  /// false: regular files are read like any stream.
  void set_mapping(bool on) { mapping_ = on; }
  /// Mapped files with at least bytes left are searched in slices on
  /// threads, at most threads of them and none shorter than four texts
  /// (bytes 0: on one thread whatever their size).
  void set_split(size_t bytes, size_t threads) {
    split_ = bytes;
    split_threads_ = threads > 0 ? threads : 1;
  }

 private:
  enum class Mapped { kFound, kEnd, kReadRest, kUnmappable };

  Mapped find_mapped(int fd, int64_t* found);
  int64_t find_read(int fd);
  bool refill(int fd, bool fill_up);
  void note_start(int fd);
  void note_end(int fd);
  bool restart_at(int fd, int64_t stream_offset);

  int start_;
  std::string_view text_;  // the block text from start_ on
  TextMatcher matcher_;
  std::unique_ptr<unsigned char, void (*)(void*)> buf_;
  size_t pos_;               // next unconsumed byte of buf_ (first start not ruled out)
  size_t len_;               // end of the valid bytes in buf_
  int64_t base_;             // stream offset of buf_[0] (bytes since the search began)
  int64_t origin_ = -1;      // fd's offset when the search began; -1: not yet seen, -2: a stream
  int64_t first_size_ = -1;  // the file's size when the search began; -1 unknown
  size_t window_ = kSearchWindowSize;
  size_t span_ = kSearchMapSpan;
  size_t split_ = kSearchSplitSize;
  size_t split_threads_ = kSearchSplitThreads;
  bool mapping_ = true;
  int read_error_ = 0;
  bool truncated_ = false;
  bool sized_ = false;  // read no further than first_size_ (restart() with a status)
};
