// A temporary file's name lives from its creation until it is renamed
// into place or kept; every other way out removes it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "engine/temp_name.h"
#include "tool_test_util.h"

namespace {

using tooltest::exists;
using tooltest::TempDir;

// A directory held by descriptor, as the tool's callers hold theirs.
struct HeldDir {
  TempDir dir;
  vxc::UniqueFd fd{::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
};

TEST(TempName, EachWayOutLeavesTheNamesItShould) {
  const struct {
    const char* name;
    void (*end)(TempName*);         // what happens before the TempName goes
    std::vector<std::string> left;  // the entries of the directory after
  } cases[] = {
      {"DestroyedRemovesIt", [](TempName*) {}, {}},
      {"RemovedNow", [](TempName* t) { t->remove(); }, {}},
      {"Kept", [](TempName* t) { t->keep(); }, {"t"}},
      {"RenamedIntoPlace", [](TempName* t) { EXPECT_TRUE(t->rename_to("final")); }, {"final"}},
      {"ClosedStillPending", [](TempName* t) { EXPECT_EQ(t->close(), 0); }, {}},
      {"MovedAwayAndDestroyed", [](TempName* t) { TempName other = std::move(*t); }, {}},
      {"MovedAwayAndKept",
       [](TempName* t) {
         TempName other = std::move(*t);
         other.keep();
       },
       {"t"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldDir held;
    {
      TempName temp;
      ASSERT_TRUE(temp.create(held.fd.get(), "t", 0600));
      EXPECT_EQ(temp.name(), "t");
      EXPECT_EQ(::write(temp.fd(), "x", 1), 1);
      c.end(&temp);
    }
    EXPECT_EQ(tooltest::list_dir(held.dir.path()), c.left);
  }
}

// An exclusive create never takes over an entry that is there, and a
// rename that may not replace one leaves the temporary pending.
TEST(TempName, NeverTakesOrReplacesAnotherEntry) {
  HeldDir held;
  tooltest::write_file(held.dir / "taken", "theirs");
  {
    TempName temp;
    EXPECT_FALSE(temp.create(held.fd.get(), "taken", 0600));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(temp.name().empty());
    ASSERT_TRUE(temp.create(held.fd.get(), "mine", 0600));
    EXPECT_FALSE(temp.rename_to("taken", RENAME_NOREPLACE));
    EXPECT_EQ(temp.name(), "mine");
  }
  EXPECT_EQ(tooltest::read_file(held.dir / "taken"), "theirs");
  EXPECT_EQ(tooltest::list_dir(held.dir.path()), std::vector<std::string>{"taken"});
}

// A file made without a name gets one by a link; from then on it is
// pending like any other.
TEST(TempName, AnUnnamedFileIsPendingOnceLinked) {
  HeldDir held;
  {
    TempName temp;
    if (!temp.create_unnamed(held.fd.get(), 0600)) GTEST_SKIP() << "no O_TMPFILE here";
    EXPECT_TRUE(temp.name().empty());
    const std::string proc = "/proc/self/fd/" + std::to_string(temp.fd());
    ASSERT_EQ(::linkat(AT_FDCWD, proc.c_str(), held.fd.get(), "linked", AT_SYMLINK_FOLLOW), 0);
    temp.adopt("linked");
    EXPECT_TRUE(exists(held.dir / "linked"));
  }
  EXPECT_FALSE(exists(held.dir / "linked"));
}

// A signal that ends the run removes a pending name, not a kept one.
TEST(TempName, AnEndingSignalRemovesThePendingName) {
  HeldDir held;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TempName kept;
    TempName pending;
    if (!kept.create(held.fd.get(), "kept", 0600) ||
        !pending.create(held.fd.get(), "pending", 0600)) {
      ::_exit(1);
    }
    kept.keep();
    ::raise(SIGTERM);
    ::_exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(tooltest::list_dir(held.dir.path()), std::vector<std::string>{"kept"});
}

}  // namespace
