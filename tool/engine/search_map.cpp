// The search over a regular file mapped a window at a time.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/search.h"
#include "engine/sigbus_guard.h"

namespace {

// One window of the file, mapped read-only and private (nothing the
// search does could reach the file), unmapped when it goes.
class Mapping {
 public:
  Mapping(int fd, int64_t offset, size_t size) : size_(size) {
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(offset));
    data_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  const unsigned char* data() const { return data_; }
  void* address() const { return data_; }
  bool ok() const { return data_ != nullptr; }

 private:
  unsigned char* data_;
  size_t size_;
};

// What the guarded call reads and returns.
struct WindowSearch {
  TextMatcher* matcher;
  const unsigned char* data;
  size_t from, end;
  size_t resume = 0;
  size_t hit = TextMatcher::kNone;
};

void search_window(void* arg) {
  auto* w = static_cast<WindowSearch*>(arg);
  w->hit = w->matcher->find(w->data, w->from, w->end, &w->resume);
}

int64_t page_size() {
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? page : 4096;
}

// How the search of a range of the file ended.
struct RangeEnd {
  enum Kind { kDone, kFound, kFault, kUnmappable, kStopped } kind;
  // kDone: the first start not ruled out; kFound: the match; kFault: the
  // byte whose access faulted; kUnmappable, kStopped: where it stopped.
  int64_t at;
  bool mapped_any;
};

// The lowest slice of a file whose search ended the whole search (with a
// match or a fault): the searches of the slices behind it stop.
class Lead {
 public:
  explicit Lead(size_t none) : slice_(none) {}
  void claim(size_t slice) {
    size_t now = slice_.load(std::memory_order_relaxed);
    while (slice < now && !slice_.compare_exchange_weak(now, slice, std::memory_order_relaxed)) {
    }
  }
  bool ahead_of(size_t slice) const { return slice_.load(std::memory_order_relaxed) < slice; }

 private:
  std::atomic<size_t> slice_;
};

// What a range search needs besides its bounds.
struct RangeSearch {
  int fd;
  TextMatcher* matcher;
  size_t span, window;
  const Lead* lead;  // gives up between windows once a slice before its own ended the search
  size_t slice;
};

// Searches the starts of matches in [at, limit - size()] of the file, a
// span mapped at a time and a window searched at a time. The windows start
// on the page of the first place not yet ruled out, so consecutive windows
// overlap by less than the text and a page: a match that a window's end
// cuts is found whole in the next one.
RangeEnd search_range(const RangeSearch& r, int64_t at, int64_t limit, SigbusGuard* guard) {
  const auto m = static_cast<int64_t>(r.matcher->size());
  const int64_t page = page_size();
  bool mapped_any = false;
  for (;;) {
    if (limit - at < m) return {RangeEnd::kDone, at, mapped_any};
    const int64_t wstart = at / page * page;
    const auto wlen = static_cast<size_t>(std::min(static_cast<int64_t>(r.span), limit - wstart));
    Mapping map(r.fd, wstart, wlen);
    if (!map.ok()) return {RangeEnd::kUnmappable, at, mapped_any};
    mapped_any = true;
    // The span is searched a window at a time; the pages behind each are
    // let go, so that no more than a window of the file is resident.
    size_t from = static_cast<size_t>(at - wstart);
    size_t dropped = 0;
    while (from + static_cast<size_t>(m) <= wlen) {
      if (r.lead->ahead_of(r.slice)) {
        return {RangeEnd::kStopped, wstart + static_cast<int64_t>(from), true};
      }
      const size_t end = std::min(wlen, from + r.window);
      WindowSearch w{r.matcher, map.data(), from, end};
      if (!guard->run(map.data(), wlen, search_window, &w)) {
        const int64_t fault =
            wstart + (static_cast<const unsigned char*>(guard->fault_address()) - map.data());
        return {RangeEnd::kFault, fault, true};
      }
      if (w.hit != TextMatcher::kNone) {
        return {RangeEnd::kFound, wstart + static_cast<int64_t>(w.hit), true};
      }
      from = w.resume;
      const size_t behind =
          std::min(from, wlen) / static_cast<size_t>(page) * static_cast<size_t>(page);
      if (behind > dropped) {
        (void)::madvise(static_cast<unsigned char*>(map.address()) + dropped, behind - dropped,
                        MADV_DONTNEED);
        dropped = behind;
      }
    }
    at = wstart + static_cast<int64_t>(from);
  }
}

// One slice's search; a match or a fault ends the search of every slice
// behind it.
RangeEnd search_slice(const RangeSearch& r, int64_t at, int64_t limit, Lead* lead) {
  SigbusGuard guard;
  const RangeEnd end = search_range(r, at, limit, &guard);
  if (end.kind == RangeEnd::kFound || end.kind == RangeEnd::kFault) lead->claim(r.slice);
  return end;
}

// The signals a thread must take where it raises them; every other one is
// left to the process's other threads.
sigset_t all_but_faults() {
  sigset_t set;
  sigfillset(&set);
  for (const int sig : {SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGTRAP}) sigdelset(&set, sig);
  return set;
}

// A slice searched on a thread of its own, with a matcher of its own.
class SliceThread {
 public:
  SliceThread(std::string_view text, RangeSearch r, int64_t at, int64_t limit, Lead* lead)
      : matcher_(text) {
    r.matcher = &matcher_;
    // Started with every asynchronous signal blocked, so that none is
    // handled on this thread.
    const sigset_t quiet = all_but_faults();
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &quiet, &before);
    try {
      thread_ =
          std::thread([this, r, at, limit, lead] { end_ = search_slice(r, at, limit, lead); });
    } catch (const std::system_error&) {
      // No thread to be had: the caller searches the slice itself.
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  SliceThread(const SliceThread&) = delete;
  SliceThread& operator=(const SliceThread&) = delete;
  ~SliceThread() {
    if (thread_.joinable()) thread_.join();
  }

  bool started() const { return thread_.joinable(); }
  RangeEnd join() {
    thread_.join();
    return end_;
  }

 private:
  TextMatcher matcher_;
  RangeEnd end_{RangeEnd::kDone, 0, false};
  std::thread thread_;
};

}  // namespace

// A file with at least split_ bytes left is searched in slices side by
// side, each on a thread of its own: the search of one slice is bound by
// the memory's latency and bandwidth as seen from one core more than by
// its work. Each slice's range reaches the last byte of a match that
// begins in it; the first slice that ends with a match, a fault or a
// mapping refused decides the result, as a search of the slices in turn
// would have met it first.
PlaceholderSearch::Mapped PlaceholderSearch::find_mapped(int fd, int64_t* found) {
  const auto m = static_cast<int64_t>(text_.size());
  struct stat st;
  if (::fstat(fd, &st) != 0) return Mapped::kUnmappable;
  const int64_t size = st.st_size;
  const int64_t at = origin_ + base_ + static_cast<int64_t>(pos_);
  size_t slices = 1;
  if (split_ > 0 && size - at >= static_cast<int64_t>(split_)) {
    slices = std::clamp(static_cast<size_t>((size - at) / (4 * m)), size_t{1}, split_threads_);
  }
  // The windows of all slices together are as large as one window: the
  // resident part of the file stays what it is on one thread.
  const auto page = static_cast<size_t>(page_size());
  const size_t least = (text_.size() + page - 1) / page * page + page;
  const size_t window = std::max(window_ / slices / page * page, least);
  Lead lead(slices);
  const int64_t step = (size - at) / static_cast<int64_t>(slices);
  const auto bound = [&](size_t i) { return at + step * static_cast<int64_t>(i); };
  const auto limit = [&](size_t i) { return i + 1 == slices ? size : bound(i + 1) + m - 1; };
  std::vector<std::optional<SliceThread>> helpers(slices - 1);
  for (size_t i = 0; i + 1 < slices; ++i) {
    helpers[i].emplace(text_, RangeSearch{fd, nullptr, span_, window, &lead, i}, bound(i), limit(i),
                       &lead);
  }
  // This thread searches the last slice and any whose thread did not start.
  std::vector<RangeEnd> ends(slices);
  for (size_t i = 0; i < slices; ++i) {
    if (i + 1 == slices || !helpers[i]->started()) {
      ends[i] = search_slice(RangeSearch{fd, &matcher_, span_, window, &lead, i}, bound(i),
                             limit(i), &lead);
    }
  }
  for (size_t i = 0; i + 1 < slices; ++i) {
    if (helpers[i]->started()) ends[i] = helpers[i]->join();
  }
  RangeEnd end = ends[slices - 1];
  for (size_t i = 0; i < slices; ++i) {
    if (ends[i].kind != RangeEnd::kDone) {
      end = ends[i];
      // The slices before it were mapped.
      if (i > 0) end.mapped_any = true;
      break;
    }
  }
  if (slices > 1) end.mapped_any = true;
  switch (end.kind) {
    case RangeEnd::kFound:
      (void)restart_at(fd, end.at + m - origin_);
      *found = end.at - origin_ - start_;
      return Mapped::kFound;
    case RangeEnd::kFault:
      if (::fstat(fd, &st) != 0 || st.st_size <= end.at || st.st_size < first_size_) {
        truncated_ = true;
      } else {
        read_error_ = EIO;
      }
      return Mapped::kEnd;
    case RangeEnd::kUnmappable:
      // Some file systems cannot map files: they are read instead.
      mapping_ = false;
      if (end.mapped_any && !restart_at(fd, end.at - origin_)) return Mapped::kEnd;
      return Mapped::kUnmappable;
    case RangeEnd::kStopped:  // only behind a slice that ended the search
    case RangeEnd::kDone:
      break;
  }
  // The rest is read: the file may have grown since, and some file systems
  // report sizes short of what a read returns (0 for files made on the fly).
  return restart_at(fd, end.at - origin_) ? Mapped::kReadRest : Mapped::kEnd;
}
