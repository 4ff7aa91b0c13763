// The SIGBUS guard over a file mapped past its end: an access there ends
// the guarded run instead of the process; other faults keep the action
// that was in place, and the guard puts that action back when it goes.
#include "engine/sigbus_guard.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tool_test_util.h"

namespace {

using tooltest::TempDir;

// Three pages of a file mapped, the file then cut to one page: the third
// page lies wholly past its end.
class CutMapping {
 public:
  explicit CutMapping(const TempDir& dir) : page_(static_cast<size_t>(::sysconf(_SC_PAGESIZE))) {
    const std::string path = dir / "cut";
    tooltest::write_file(path, std::string(3 * page_, 'm'));
    const int fd = ::open(path.c_str(), O_RDONLY);
    void* p = ::mmap(nullptr, 3 * page_, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    data_ = p == MAP_FAILED ? nullptr : static_cast<const unsigned char*>(p);
    ::truncate(path.c_str(), static_cast<off_t>(page_));
  }
  CutMapping(const CutMapping&) = delete;
  CutMapping& operator=(const CutMapping&) = delete;
  ~CutMapping() {
    if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), 3 * page_);
  }
  const unsigned char* data() const { return data_; }
  size_t size() const { return 3 * page_; }
  const unsigned char* past_end() const { return data_ + 2 * page_ + 10; }

 private:
  size_t page_;
  const unsigned char* data_;
};

struct Touch {
  const unsigned char* at;
  unsigned char got = 0;
};

void touch(void* arg) {
  auto* t = static_cast<Touch*>(arg);
  t->got = *static_cast<const volatile unsigned char*>(t->at);
}

TEST(SigbusGuard, EndsARunAtAnAccessPastTheEndOfTheFile) {
  TempDir dir;
  CutMapping map(dir);
  ASSERT_NE(map.data(), nullptr);
  SigbusGuard guard;
  Touch inside{map.data() + 5};
  EXPECT_TRUE(guard.run(map.data(), map.size(), touch, &inside));
  EXPECT_EQ(inside.got, 'm');
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    Touch past{map.past_end()};
    EXPECT_FALSE(guard.run(map.data(), map.size(), touch, &past));
    EXPECT_EQ(guard.fault_address(), map.past_end());
    // The jump back leaves SIGBUS as deliverable as before the run.
    sigset_t now;
    ASSERT_EQ(::sigprocmask(SIG_BLOCK, nullptr, &now), 0);
    EXPECT_FALSE(sigismember(&now, SIGBUS));
  }
}

// Searches on several threads each hold a guard: a fault on one thread
// ends that thread's run only, the others go on, and whichever guard goes
// last leaves the handler as it was.
TEST(SigbusGuard, GuardsOnSeveralThreadsEachCatchTheirOwnFault) {
  TempDir dir;
  CutMapping map(dir);
  ASSERT_NE(map.data(), nullptr);
  struct sigaction before {};
  ::sigaction(SIGBUS, nullptr, &before);
  constexpr int kThreads = 6;
  constexpr int kRounds = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&map, &wrong, t] {
      for (int round = 0; round < kRounds; ++round) {
        SigbusGuard guard;
        // Odd threads fault on odd rounds, even threads on even rounds.
        const bool faults = (t + round) % 2 == 0;
        Touch at{faults ? map.past_end() : map.data() + 7};
        const bool returned = guard.run(map.data(), map.size(), touch, &at);
        if (returned == faults || (!faults && at.got != 'm') ||
            (faults && guard.fault_address() != map.past_end())) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  struct sigaction after {};
  ::sigaction(SIGBUS, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

void other_handler(int) {}

TEST(SigbusGuard, PutsThePreviousActionBack) {
  struct sigaction act {};
  act.sa_handler = other_handler;
  struct sigaction saved {};
  ASSERT_EQ(::sigaction(SIGBUS, &act, &saved), 0);
  {
    SigbusGuard guard;
    struct sigaction during {};
    ::sigaction(SIGBUS, nullptr, &during);
    EXPECT_NE(during.sa_handler, other_handler);
  }
  struct sigaction after {};
  ::sigaction(SIGBUS, nullptr, &after);
  EXPECT_EQ(after.sa_handler, other_handler);
  ::sigaction(SIGBUS, &saved, nullptr);
}

// A fault outside the watched range is no truncation the run can report:
// the process ends as it would without the guard.
TEST(SigbusGuardDeathTest, LeavesAFaultOutsideItsRangeToThePreviousAction) {
  TempDir dir;
  CutMapping map(dir);
  ASSERT_NE(map.data(), nullptr);
  EXPECT_EXIT(
      {
        ::signal(SIGBUS, SIG_DFL);
        SigbusGuard guard;
        Touch past{map.past_end()};
        guard.run(map.data(), 4096, touch, &past);
        ::_exit(0);
      },
      ::testing::KilledBySignal(SIGBUS), "");
}

}  // namespace
