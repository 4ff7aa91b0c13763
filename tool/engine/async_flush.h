// A flush of one file to disk that runs in the kernel while the tool goes
// on reading.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <vector>

struct io_uring_params;

// Flushes a file to disk in the kernel's own workers (an fsync submitted
// through io_uring). Where the kernel offers no io_uring, wait() runs a
// plain fsync instead.
class AsyncFlush {
 public:
  AsyncFlush() = default;
  AsyncFlush(const AsyncFlush&) = delete;
  AsyncFlush& operator=(const AsyncFlush&) = delete;
  ~AsyncFlush();

  /// Submits the flush of fd, which must stay open until wait().
  void start(int fd);

  /// 0 once the file is on disk, else the flush's error number. Ends with
  /// a plain fsync in every case: the check that callers (and tests that
  /// make fsync fail) see, and cheap once the data are on disk.
  int wait();

 private:
  struct Map {
    void* addr = reinterpret_cast<void*>(-1);  // MAP_FAILED
    size_t size = 0;
  };

  int reap();
  bool map(Map* m, size_t size, off_t what);
  bool map_rings(const io_uring_params& p);

  int fd_ = -1;
  int ring_ = -1;
  bool started_ = false;
  Map maps_[3];
  unsigned cq_head_ = 0, cq_tail_ = 0, cq_mask_ = 0, cqes_ = 0;
};

/// Flushes several files to disk at once: one fsync per file submitted
/// together through io_uring, so that the file system can commit them in
/// few journal commits instead of one after another. Returns, per file, 0
/// or the error number of its flush. Where the kernel offers no io_uring,
/// every entry is 0 and nothing is flushed: the caller's own fsync of each
/// file, which it makes in every case (cheap once the data are on disk),
/// then does the work. A flush whose completion could not be collected
/// counts as failed (a later fsync would not see an error it took).
std::vector<int> flush_together(std::span<const int> fds);
