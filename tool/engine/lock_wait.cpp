#include "engine/lock_wait.h"

#include <sys/file.h>

#include <cerrno>
#include <thread>

LockOutcome lock_within(int fd, const LockWait& wait, const std::function<void()>& on_notice,
                        int* err) {
  const auto start = std::chrono::steady_clock::now();
  bool noticed = false;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockOutcome::kLocked;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      *err = errno;
      return LockOutcome::kFailed;
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= wait.limit) return LockOutcome::kTimedOut;
    if (!noticed && waited >= wait.notice) {
      noticed = true;
      if (on_notice) on_notice();
    }
    std::this_thread::sleep_for(wait.pause);
  }
}
