// The io_uring submission of one fsync, by raw system calls (no library).
#include "engine/async_flush.h"

#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

AsyncFlush::~AsyncFlush() {
  for (auto& m : maps_)
    if (m.addr != MAP_FAILED) ::munmap(m.addr, m.size);
  if (ring_ >= 0) ::close(ring_);
}

void AsyncFlush::start(int fd) {
  fd_ = fd;
  io_uring_params params{};
  ring_ = static_cast<int>(::syscall(SYS_io_uring_setup, 1, &params));
  if (ring_ < 0 || !map_rings(params)) return;
  auto* sqe = static_cast<io_uring_sqe*>(maps_[2].addr);
  *sqe = io_uring_sqe{};
  sqe->opcode = IORING_OP_FSYNC;
  sqe->fd = fd;
  char* sq = static_cast<char*>(maps_[0].addr);
  auto* tail = reinterpret_cast<unsigned*>(sq + params.sq_off.tail);
  const unsigned mask = *reinterpret_cast<unsigned*>(sq + params.sq_off.ring_mask);
  reinterpret_cast<unsigned*>(sq + params.sq_off.array)[*tail & mask] = 0;
  __atomic_store_n(tail, *tail + 1, __ATOMIC_RELEASE);
  started_ = ::syscall(SYS_io_uring_enter, ring_, 1, 0, 0, nullptr, 0) == 1;
}

int AsyncFlush::wait() {
  const int err = started_ ? reap() : 0;
  if (err != 0) return err;
  return ::fsync(fd_) == 0 ? 0 : errno;
}

// Waits for the submitted fsync; its error number, or 0.
int AsyncFlush::reap() {
  started_ = false;
  long got;
  do {
    got = ::syscall(SYS_io_uring_enter, ring_, 0, 1, IORING_ENTER_GETEVENTS, nullptr, 0);
  } while (got < 0 && errno == EINTR);
  // Without the completion the outcome is unknown (and a plain fsync
  // would not see an error that the submitted one took): a failure.
  if (got < 0) return errno;
  char* cq = static_cast<char*>(maps_[1].addr);
  auto* head = reinterpret_cast<unsigned*>(cq + cq_head_);
  const unsigned at = __atomic_load_n(head, __ATOMIC_RELAXED);
  if (at == __atomic_load_n(reinterpret_cast<unsigned*>(cq + cq_tail_), __ATOMIC_ACQUIRE))
    return EIO;
  const unsigned mask = *reinterpret_cast<unsigned*>(cq + cq_mask_);
  const int res = reinterpret_cast<io_uring_cqe*>(cq + cqes_)[at & mask].res;
  __atomic_store_n(head, at + 1, __ATOMIC_RELEASE);
  return res < 0 ? -res : 0;
}

bool AsyncFlush::map(Map* m, size_t size, off_t what) {
  m->size = size;
  m->addr = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, ring_, what);
  return m->addr != MAP_FAILED;
}

// The submission ring, the completion ring and the submission entries.
bool AsyncFlush::map_rings(const io_uring_params& p) {
  cq_head_ = p.cq_off.head;
  cq_tail_ = p.cq_off.tail;
  cq_mask_ = p.cq_off.ring_mask;
  cqes_ = p.cq_off.cqes;
  return map(&maps_[0], p.sq_off.array + p.sq_entries * sizeof(unsigned), IORING_OFF_SQ_RING) &&
         map(&maps_[1], p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe), IORING_OFF_CQ_RING) &&
         map(&maps_[2], p.sq_entries * sizeof(io_uring_sqe), IORING_OFF_SQES);
}

namespace {

// The mapped rings of one io_uring of a few entries, unmapped and closed
// when it goes.
class Ring {
 public:
  explicit Ring(unsigned entries) {
    ring_ = static_cast<int>(::syscall(SYS_io_uring_setup, entries, &p_));
    if (ring_ < 0) return;
    sq_ = map(0, p_.sq_off.array + p_.sq_entries * sizeof(unsigned), IORING_OFF_SQ_RING);
    cq_ = map(1, p_.cq_off.cqes + p_.cq_entries * sizeof(io_uring_cqe), IORING_OFF_CQ_RING);
    sqes_ =
        static_cast<io_uring_sqe*>(map(2, p_.sq_entries * sizeof(io_uring_sqe), IORING_OFF_SQES));
  }
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;
  ~Ring() {
    for (int i = 0; i < 3; ++i)
      if (addr_[i] != MAP_FAILED) ::munmap(addr_[i], size_[i]);
    if (ring_ >= 0) ::close(ring_);
  }

  bool ok() const { return ring_ >= 0 && sq_ != nullptr && cq_ != nullptr && sqes_ != nullptr; }
  unsigned entries() const { return p_.sq_entries; }

  // Submits an fsync of each of fds (at most entries()), tagged with its
  // index from first on, and collects every completion into errs; false
  // when the submission failed before any was taken.
  bool flush(std::span<const int> fds, size_t first, std::vector<int>* errs) {
    auto* tail = field(sq_, p_.sq_off.tail);
    const unsigned mask = *field(sq_, p_.sq_off.ring_mask);
    unsigned* array = field(sq_, p_.sq_off.array);
    unsigned at = *tail;
    for (size_t i = 0; i < fds.size(); ++i, ++at) {
      io_uring_sqe* sqe = &sqes_[at & mask];
      *sqe = io_uring_sqe{};
      sqe->opcode = IORING_OP_FSYNC;
      sqe->fd = fds[i];
      sqe->user_data = first + i;
      array[at & mask] = at & mask;
    }
    __atomic_store_n(tail, at, __ATOMIC_RELEASE);
    size_t to_submit = fds.size();
    size_t pending = fds.size();
    std::vector<bool> seen(fds.size(), false);
    while (pending > 0) {
      const long got =
          ::syscall(SYS_io_uring_enter, ring_, to_submit, 1, IORING_ENTER_GETEVENTS, nullptr, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        if (to_submit == fds.size()) return false;
        // The outcome of what was submitted is unknown: a failure.
        const int err = errno;
        for (size_t i = 0; i < fds.size(); ++i)
          if (!seen[i]) (*errs)[first + i] = err;
        return true;
      }
      to_submit -= std::min(to_submit, static_cast<size_t>(got));
      pending -= reap(first, fds.size(), &seen, errs);
    }
    return true;
  }

 private:
  unsigned* field(void* base, uint32_t offset) {
    return reinterpret_cast<unsigned*>(static_cast<char*>(base) + offset);
  }

  void* map(int i, size_t size, off_t what) {
    size_[i] = size;
    addr_[i] = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, ring_, what);
    return addr_[i] == MAP_FAILED ? nullptr : addr_[i];
  }

  // Takes every completion there is; how many were of this batch.
  size_t reap(size_t first, size_t count, std::vector<bool>* seen, std::vector<int>* errs) {
    auto* head = field(cq_, p_.cq_off.head);
    const unsigned tail = __atomic_load_n(field(cq_, p_.cq_off.tail), __ATOMIC_ACQUIRE);
    const unsigned mask = *field(cq_, p_.cq_off.ring_mask);
    auto* cqes = reinterpret_cast<io_uring_cqe*>(static_cast<char*>(cq_) + p_.cq_off.cqes);
    size_t taken = 0;
    unsigned at = *head;
    for (; at != tail; ++at) {
      const io_uring_cqe& cqe = cqes[at & mask];
      if (cqe.user_data < first || cqe.user_data >= first + count) continue;
      const size_t i = cqe.user_data - first;
      if ((*seen)[i]) continue;
      (*seen)[i] = true;
      (*errs)[cqe.user_data] = cqe.res < 0 ? -cqe.res : 0;
      ++taken;
    }
    __atomic_store_n(head, at, __ATOMIC_RELEASE);
    return taken;
  }

  io_uring_params p_{};
  int ring_ = -1;
  void* addr_[3] = {MAP_FAILED, MAP_FAILED, MAP_FAILED};
  size_t size_[3] = {0, 0, 0};
  void* sq_ = nullptr;
  void* cq_ = nullptr;
  io_uring_sqe* sqes_ = nullptr;
};

// Flushes submitted at once: enough for the file system to batch them,
// few enough that the ring stays small.
constexpr unsigned kFlushBatch = 256;

}  // namespace

std::vector<int> flush_together(std::span<const int> fds) {
  std::vector<int> errs(fds.size(), 0);
  if (fds.empty()) return errs;
  Ring ring(static_cast<unsigned>(std::min<size_t>(fds.size(), kFlushBatch)));
  if (!ring.ok()) return errs;
  for (size_t first = 0; first < fds.size(); first += ring.entries()) {
    const size_t count = std::min<size_t>(ring.entries(), fds.size() - first);
    if (!ring.flush(fds.subspan(first, count), first, &errs)) break;
  }
  return errs;
}
