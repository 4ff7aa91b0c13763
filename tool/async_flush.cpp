// The io_uring submission of one fsync, by raw system calls (no library).
#include "async_flush.h"

#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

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
