// The search over a regular file mapped a window at a time.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

}  // namespace

// The windows start on the page of the first place not yet ruled out, so
// consecutive windows overlap by less than the text and a page: a match
// that a window's end cuts is found whole in the next one.
PlaceholderSearch::Mapped PlaceholderSearch::find_mapped(int fd, int64_t* found) {
  const auto m = static_cast<int64_t>(text_.size());
  struct stat st;
  if (::fstat(fd, &st) != 0) return Mapped::kUnmappable;
  int64_t size = st.st_size;
  int64_t at = origin_ + base_ + static_cast<int64_t>(pos_);
  const int64_t page = page_size();
  bool mapped_any = false;
  SigbusGuard guard;
  for (;;) {
    if (size - at < m) {
      // The rest is read: the file may have grown since, and some file
      // systems report sizes short of what a read returns (0 for files
      // made on the fly).
      return restart_at(fd, at - origin_) ? Mapped::kReadRest : Mapped::kEnd;
    }
    const int64_t wstart = at / page * page;
    const auto wlen = static_cast<size_t>(std::min(static_cast<int64_t>(span_), size - wstart));
    Mapping map(fd, wstart, wlen);
    if (!map.ok()) {
      // Some file systems cannot map files: they are read instead.
      mapping_ = false;
      if (mapped_any && !restart_at(fd, at - origin_)) return Mapped::kEnd;
      return Mapped::kUnmappable;
    }
    mapped_any = true;
    // The span is searched a window at a time; the pages behind each are
    // let go, so that no more than a window of the file is resident.
    size_t from = static_cast<size_t>(at - wstart);
    size_t dropped = 0;
    while (from + static_cast<size_t>(m) <= wlen) {
      const size_t end = std::min(wlen, from + window_);
      WindowSearch w{&matcher_, map.data(), from, end};
      if (!guard.run(map.data(), wlen, search_window, &w)) {
        const int64_t fault =
            wstart + (static_cast<const unsigned char*>(guard.fault_address()) - map.data());
        if (::fstat(fd, &st) != 0 || st.st_size <= fault || st.st_size < first_size_) {
          truncated_ = true;
        } else {
          read_error_ = EIO;
        }
        return Mapped::kEnd;
      }
      if (w.hit != TextMatcher::kNone) {
        const int64_t match = wstart + static_cast<int64_t>(w.hit);
        (void)restart_at(fd, match + m - origin_);
        *found = match - origin_ - start_;
        return Mapped::kFound;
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
