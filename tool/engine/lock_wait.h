// The exclusive lock that makes runs on one file take turns, taken with a
// bounded wait: any reader of the file may hold a lock on it, and a run
// must neither hang for ever nor wait without a word.
#pragma once

#include <chrono>
#include <functional>

struct LockWait {
  std::chrono::milliseconds notice{1000};  // when on_notice is called, once
  std::chrono::milliseconds limit{30000};  // when the wait is given up
  std::chrono::milliseconds pause{20};     // between two tries
};

enum class LockOutcome { kLocked, kTimedOut, kFailed };

/// Takes flock(LOCK_EX) on fd, trying again while another holds it:
/// on_notice (may be empty) is called once after wait.notice, and after
/// wait.limit the wait ends with kTimedOut. kFailed with *err when flock
/// fails otherwise.
LockOutcome lock_within(int fd, const LockWait& wait, const std::function<void()>& on_notice,
                        int* err);
