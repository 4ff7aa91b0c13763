// The one forward pass over a file that finds the placeholder block.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "vxc.h"

inline constexpr int kRecordAreaSize = VXC_RECORD_AREA_SIZE;
// Bytes asked of each read: reads of 128 to 512 KiB copy a cached file
// fastest (as fast as cat reads it); 1 MiB no longer stays in the core's
// second-level cache while the search goes over it, and reads of 8192
// bytes make 32 times as many system calls.
inline constexpr int kSearchReadSize = 256 * 1024;

/// The placeholder block text (VXC_PLACEHOLDER_LEN characters).
std::string_view placeholder_text();

/// The failure table of the text: entry i (0 < i <= size) is the length of
/// the longest proper border of its first i characters, entry 0 is -1.
std::vector<int> border_table(std::string_view text);

/// Searches a stream for block_text from offset start on (0: the whole
/// block, as install needs it; kRecordAreaSize: the tail behind the record
/// area, as show and modify do). The search owns its table and its read
/// buffer, so that searches are independent of each other.
class PlaceholderSearch {
 public:
  /// block_text must outlive the search and be longer than start.
  PlaceholderSearch(std::string_view block_text, int start);
  PlaceholderSearch(const PlaceholderSearch&) = delete;
  PlaceholderSearch& operator=(const PlaceholderSearch&) = delete;

  /// Reads fd from its current position until the searched text is
  /// complete. Returns the offset, relative to where this search began
  /// reading, at which the whole block would begin (the first byte of the
  /// match minus start), or -1 when the stream ends or fails first. No
  /// byte after the match is consumed: the next byte() or find() goes on
  /// behind it.
  int64_t find(int fd);

  /// Hands out the next unconsumed byte of fd's stream: true and the byte,
  /// or false at its end (end of file and a read error alike).
  bool byte(int fd, unsigned char* out);

  const std::vector<int>& failure_table() const { return fail_; }

  /// The error number of a read that failed (and so ended the stream), or
  /// 0 when the stream ended at the end of the file.
  int read_error() const { return read_error_; }

 private:
  bool refill(int fd);

  int start_;
  std::string_view text_;  // the block text from start_ on
  std::vector<int> fail_;
  std::unique_ptr<unsigned char[]> buf_;
  int pos_ = 0;       // next unconsumed byte of buf_
  int len_ = 0;       // valid bytes in buf_ (the last read's result)
  int64_t base_ = 0;  // bytes consumed before buf_[0], since the start
  int read_error_ = 0;
};
