// The backups of install and modify through the real binary: ".orig" once,
// ".bak" after, never through a link, nothing partial when the disk fills.
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tool_test_util.h"

namespace {

using tooltest::product;
using tooltest::read_file;
using tooltest::record;
using tooltest::run_tool;
using tooltest::TempDir;
using tooltest::write_file;

const std::string kHead = "program bytes before the block";
const std::string kTail = "and after it";

// Each run changes the port, so every version of the file differs from the one before and a
// backup's bytes show which run made it.
TEST(Backup, OrigOnceThenBakEachRun) {
  TempDir dir;
  const std::string file = dir / "prod";
  const std::string v0 = product(kHead, record({"i", "1", "a", "h", "d", "N"}), kTail);
  write_file(file, v0);
  ASSERT_EQ(run_tool({"-force", "-port", "2", file}).status, 0);
  // The second run finds these bytes in place, so its .bak must equal v1, while .orig keeps v0
  // from the first run.
  const std::string v1 = read_file(file);
  // A stale, longer .bak must not leave its end behind.
  write_file(file + ".bak", std::string(v0.size() * 2, 'S'), 0644);
  ASSERT_EQ(run_tool({"-force", "-port", "3", file}).status, 0);
  EXPECT_EQ(read_file(file + ".orig"), v0);
  EXPECT_EQ(read_file(file + ".bak"), v1);
  // The stale .bak was written with 0644, so 0400 here shows that the old file's mode does not
  // carry over to the new backup.
  EXPECT_EQ(tooltest::mode_of(file + ".bak") & 07777, 0400u);
  // The exact listing also catches a temporary file left beside the target.
  EXPECT_EQ(tooltest::list_dir(dir.path()),
            (std::vector<std::string>{"prod", "prod.bak", "prod.orig"}));
  const std::string v2 = read_file(file);
  ASSERT_EQ(run_tool({"-force", "-nobackup", "-port", "4", file}).status, 0);
  // A backup made by this run would hold v2. Finding v1 shows that -nobackup left the earlier .bak
  // alone, and the next check shows that the run still changed the file.
  EXPECT_EQ(read_file(file + ".bak"), v1);
  EXPECT_NE(read_file(file), v2);
}

TEST(Backup, LongestFileNameGetsItsBackups) {
  TempDir dir;
  // 250 characters plus the five of ".orig" make 255, the longest name common Linux file systems
  // take. A working name any longer than that beside the target would fail with ENAMETOOLONG.
  const std::string file = dir / std::string(250, 'n');
  const std::string v0 = product(kHead, record({"i", "1", "a", "h", "d", "N"}), kTail);
  write_file(file, v0);
  auto r = run_tool({"-force", "-port", "2", file});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string v1 = read_file(file);
  r = run_tool({"-force", "-port", "3", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(file + ".orig"), v0);
  EXPECT_EQ(read_file(file + ".bak"), v1);
  EXPECT_EQ(tooltest::list_dir(dir.path()).size(), 3u);
}

TEST(Backup, NeverFollowsALinkAtTheBackupName) {
  TempDir dir;
  const std::string file = dir / "prod";
  const std::string victim = dir / "victim";
  const std::string before = product(kHead, record({"i", "1", "a", "h", "d", "N"}), kTail);
  write_file(file, before);
  write_file(victim, "precious");
  // .orig is a dangling link: it counts as present, so .bak is made...
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (file + ".orig").c_str()), 0);
  // ...and .bak is a link to the victim, which is replaced, not followed.
  ASSERT_EQ(::symlink(victim.c_str(), (file + ".bak").c_str()), 0);
  const auto r = run_tool({"-force", "-accctl", file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(victim), "precious");
  // Creating .orig through the dangling link would have made this file.
  EXPECT_FALSE(tooltest::exists(dir / "nowhere"));
  // The mode is that of the name itself, not of a link's target, as the S_ISLNK check on .orig
  // below relies on.
  EXPECT_TRUE(S_ISREG(tooltest::mode_of(file + ".bak")));
  EXPECT_EQ(read_file(file + ".bak"), before);
  EXPECT_TRUE(S_ISLNK(tooltest::mode_of(file + ".orig")));
}

TEST(Backup, DiskFullStopsBeforeTheTargetChanges) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir dir;
  const std::string mnt = dir / "mnt";
  ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=512k") != 0) {
    GTEST_SKIP() << "cannot mount tmpfs: " << std::strerror(errno);
  }
  const std::string file = mnt + "/prod";
  // The 300 KiB of padding fit the 512 KiB mount once and leave at most 212 KiB, so a full copy
  // runs out of space partway instead of failing at the start.
  const std::string before =
      product(std::string(300 * 1024, 'p'), record({"i", "1", "a", "h", "d", "N"}), kTail);
  write_file(file, before);
  // First the .orig copy fails; with a (small) .orig present the .bak does.
  const auto first = run_tool({"-force", "-accctl", file});
  EXPECT_EQ(first.status, 3);
  EXPECT_EQ(first.err, "Can't create backup file " + file + ".orig: No space left on device\n");
  EXPECT_EQ(read_file(file), before);
  // The partial copy must be gone: a leftover .orig would count as present in the next run and
  // pass for the untouched file.
  EXPECT_EQ(tooltest::list_dir(mnt), std::vector<std::string>{"prod"});
  // Three bytes are enough to make .orig present, which sends the next run to .bak, and they free
  // no room for the copy.
  write_file(file + ".orig", "old");
  const auto second = run_tool({"-force", "-accctl", file});
  EXPECT_EQ(second.status, 3);
  EXPECT_EQ(second.err, "Can't create backup file " + file + ".bak: No space left on device\n");
  EXPECT_EQ(read_file(file), before);
  // Only the .orig written by the test remains; the failed .bak leaves nothing behind.
  EXPECT_EQ(tooltest::list_dir(mnt), (std::vector<std::string>{"prod", "prod.orig"}));
  ::umount2(mnt.c_str(), MNT_DETACH);
}

}  // namespace
