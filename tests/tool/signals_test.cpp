// The signals that end a run remove every pending temporary name first.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "engine/signals.h"
#include "tool_test_util.h"

namespace {

using tooltest::TempDir;

TEST(Signals, EndingARunRemovesEveryPendingName) {
  TempDir dir;
  const std::string names[] = {dir / "a", dir / "b", dir / "c"};
  for (const std::string& name : names) tooltest::write_file(name, "x");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PendingName ids[3];
    for (int i = 0; i < 3; ++i) ids[i] = remove_on_signal(names[i].c_str());
    forget_on_signal(ids[1]);  // "b" was renamed meanwhile: it stays
    ::raise(SIGTERM);
    ::_exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_FALSE(tooltest::exists(names[0]));
  EXPECT_TRUE(tooltest::exists(names[1]));
  EXPECT_FALSE(tooltest::exists(names[2]));
}

TEST(Signals, ForgettingNamesInAnyOrderLeavesNonePending) {
  const PendingName first = remove_on_signal("/nonexistent/a");
  const PendingName second = remove_on_signal("/nonexistent/b");
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, second);
  forget_on_signal(first);
  forget_on_signal(first);  // an unknown id does nothing
  forget_on_signal(second);
  forget_on_signal(0);
}

}  // namespace
