// The bounded wait for a file's lock.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "engine/lock_wait.h"
#include "tool_test_util.h"
#include "unique_fd.h"

namespace {

using std::chrono::milliseconds;
using tooltest::TempDir;
using vxc::UniqueFd;

// Tests a wait for a file lock that ends in one of three outcomes: locked, timed out or failed.
// Two descriptors from separate opens of one file stand for the two sides, since flock locks
// belong to the open file description and so conflict even within one process. The counting lambda
// shows how often the waiter was told that it has to wait.
const LockWait kQuick{milliseconds(40), milliseconds(150), milliseconds(5)};

struct Held {
  UniqueFd waiter, holder;
};

Held open_twice(const std::string& path) {
  tooltest::write_file(path, "x");
  return {UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC)),
          UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC))};
}

TEST(LockWait, LocksAtOnceWhenFree) {
  TempDir dir;
  Held f = open_twice(dir / "f");
  int notices = 0;
  int err = 0;
  EXPECT_EQ(lock_within(
                f.waiter.get(), kQuick, [&] { ++notices; }, &err),
            LockOutcome::kLocked);
  EXPECT_EQ(notices, 0);
  // A shared request would succeed beside a shared lock, so its failure shows an exclusive one.
  EXPECT_NE(::flock(f.holder.get(), LOCK_SH | LOCK_NB), 0);  // it is held
}

TEST(LockWait, GivesUpAfterTheLimitWithOneNotice) {
  TempDir dir;
  Held f = open_twice(dir / "f");
  ASSERT_EQ(::flock(f.holder.get(), LOCK_SH), 0);  // a reader's lock is enough
  int notices = 0;
  int err = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(lock_within(
                f.waiter.get(), kQuick, [&] { ++notices; }, &err),
            LockOutcome::kTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, kQuick.limit);
  EXPECT_EQ(notices, 1);
}

TEST(LockWait, TakesTheLockWhenTheHolderLetsGo) {
  TempDir dir;
  Held f = open_twice(dir / "f");
  ASSERT_EQ(::flock(f.holder.get(), LOCK_EX), 0);
  // The holder lets go after 80 ms: past the first 20 ms, so one notice is due, and far from the
  // 5000 ms limit even on a slow machine.
  const LockWait wait{milliseconds(20), milliseconds(5000), milliseconds(5)};
  std::thread release([&] {
    std::this_thread::sleep_for(milliseconds(80));
    ::flock(f.holder.get(), LOCK_UN);
  });
  int notices = 0;
  int err = 0;
  EXPECT_EQ(lock_within(
                f.waiter.get(), wait, [&] { ++notices; }, &err),
            LockOutcome::kLocked);
  release.join();
  EXPECT_EQ(notices, 1);
}

TEST(LockWait, ReportsAFailingLock) {
  int err = 0;
  EXPECT_EQ(lock_within(-1, kQuick, {}, &err), LockOutcome::kFailed);
  EXPECT_EQ(err, EBADF);
}

}  // namespace
