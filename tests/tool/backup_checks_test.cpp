// The checks of a backup made before anything is created.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "engine/backup_checks.h"
#include "engine/pinned_file.h"
#include "tool_test_util.h"
#include "unique_fd.h"

namespace {

using tooltest::TempDir;

PinnedFile pin(const std::string& path) {
  PinnedFile file;
  const Status opened = PinnedFile::open(path.c_str(), false, &file);
  EXPECT_TRUE(opened.ok()) << opened.text("vx");
  return file;
}

// Sets or clears inode flags on path; false where the file system has none.
bool set_inode_flags(const std::string& path, unsigned set, unsigned clear) {
  // Opened read-only because an immutable file can't be opened for writing, and this function must
  // also be able to clear that flag again.
  vxc::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  int flags = 0;
  if (fd.get() < 0 || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  // The flags read are changed and written back, so the others on the inode stay as they were. A
  // bit given in both set and clear ends up cleared.
  flags = static_cast<int>((static_cast<unsigned>(flags) | set) & ~clear);
  return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

Status possible(const std::string& path, const PinnedFile& file, const char* suffix) {
  return check_backup_possible(path.c_str(), file.dir(), file.dir_path(), file.base(),
                               file.opened(), suffix);
}

TEST(BackupChecks, TempNameDerivesFromTheFileName) {
  const std::string a = temp_name_for("prog");
  EXPECT_EQ(a, temp_name_for("prog"));
  EXPECT_NE(a, temp_name_for("prog2"));
  // rfind with position 0 matches at the start only, so this tests for a prefix.
  EXPECT_EQ(a.rfind(".vxpatchinst.", 0), 0u);
  // A name of 250 bytes gives a temporary name no longer than "prog" does, so a long file name
  // can't push it over the file system's limit.
  EXPECT_EQ(temp_name_for(std::string(250, 'n')).size(), a.size());
}

TEST(BackupChecks, RemovesOnlyAStaleTempOfItsOwn) {
  TempDir dir;
  tooltest::write_file(dir / "prog", "bytes");
  const std::string temp = temp_name_for("prog");
  tooltest::write_file(dir / temp, "partial copy", 0400);
  // It shares the prefix of the stale copy, so a removal that went by the prefix alone would take
  // it too.
  tooltest::write_file(dir / temp_name_for("other"), "another file's", 0400);
  const PinnedFile file = pin(dir / "prog");
  remove_stale_temp(file.dir(), file.base());
  EXPECT_FALSE(tooltest::exists(dir / temp));
  EXPECT_TRUE(tooltest::exists(dir / temp_name_for("other")));
  // A link or a directory under that name is left alone.
  ASSERT_EQ(::symlink("prog", (dir / temp).c_str()), 0);
  remove_stale_temp(file.dir(), file.base());
  EXPECT_TRUE(tooltest::exists(dir / temp));
  // The link's target is read as well, so that a change made through the link would show.
  EXPECT_EQ(tooltest::read_file(dir / "prog"), "bytes");
}

TEST(BackupChecks, RefusesABackupNameThatIsTheFileItself) {
  const struct {
    const char* name;
    const char* suffix;
    bool itself;
  } cases[] = {
      {"HardLink", ".orig", true},         {"FileLinksToBackup", ".bak", true},
      {"BackupLinksToFile", ".bak", true}, {"OtherFile", ".bak", false},
      {"NoEntry", ".bak", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "prog";
    const std::string name = std::string(c.name);
    if (name == "FileLinksToBackup") {
      tooltest::write_file(dir / "prog.bak", "bytes");
      ASSERT_EQ(::symlink("prog.bak", path.c_str()), 0);
    } else {
      tooltest::write_file(path, "bytes");
    }
    if (name == "HardLink") {
      ASSERT_EQ(::link(path.c_str(), (path + ".orig").c_str()), 0);
    }
    if (name == "BackupLinksToFile") {
      ASSERT_EQ(::symlink("prog", (path + ".bak").c_str()), 0);
    }
    if (name == "OtherFile") tooltest::write_file(path + ".bak", "bytes");
    const PinnedFile file = pin(path);
    const Status checked = check_not_the_file(path.c_str(), file.dir(), file.dir_path(),
                                              file.base(), file.opened(), c.suffix);
    EXPECT_EQ(
        checked.text("vx"),
        c.itself ? "vx: " + path + c.suffix + " is " + path + " itself; nothing was written" : "");
  }
}

TEST(BackupChecks, RefusesANameTooLongForTheFileSystem) {
  TempDir dir;
  const std::string path = dir / std::string(251, 'p');
  tooltest::write_file(path, "bytes");
  const PinnedFile file = pin(path);
  EXPECT_TRUE(possible(path, file, ".bak").ok());  // 255 bytes
  const Status orig = possible(path, file, ".orig");
  EXPECT_EQ(orig.text("vx"), "Can't create backup file " + path +
                                 ".orig: File name too long\nvx: its name is 256 bytes long, the "
                                 "file system takes at most 255; nothing was written");
}

TEST(BackupChecks, RefusesAFileLargerThanTheSizeLimit) {
  TempDir dir;
  const std::string path = dir / "prog";
  tooltest::write_file(path, std::string(5000, 'b'));
  const PinnedFile file = pin(path);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
  const Status checked = possible(path, file, ".orig");
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_EQ(checked.text("vx"), "Can't create backup file " + path +
                                    ".orig: File too large\nvx: " + path +
                                    " is 5000 bytes, the file size limit of this process is 4096; "
                                    "nothing was written");
}

TEST(BackupChecks, RefusesImmutableOrAppendOnlyNames) {
  if (::geteuid() != 0) GTEST_SKIP() << "inode flags need root (CAP_LINUX_IMMUTABLE)";
  TempDir dir;
  const std::string path = dir / "prod/prog";
  ASSERT_EQ(::mkdir((dir / "prod").c_str(), 0755), 0);
  tooltest::write_file(path, "bytes");
  tooltest::write_file(path + ".bak", "old", 0400);
  const PinnedFile file = pin(path);
  const struct {
    std::string target;
    unsigned flag;
    std::string message;
  } cases[] = {
      {path + ".bak", FS_IMMUTABLE_FL,
       "Can't create backup file " + path + ".bak: " + path + ".bak is immutable"},
      {path + ".bak", FS_APPEND_FL,
       "Can't create backup file " + path + ".bak: " + path + ".bak is append-only"},
      {dir / "prod", FS_APPEND_FL,
       "Can't create backup file " + path + ".bak: its directory " + (dir / "prod") +
           " is append-only"},
      {dir / "prod", FS_IMMUTABLE_FL,
       "Can't create backup file " + path + ".bak: its directory " + (dir / "prod") +
           " is immutable"},
  };
  for (const auto& c : cases) {
    if (!set_inode_flags(c.target, c.flag, 0)) GTEST_SKIP() << "no inode flags on " << dir.path();
    const Status checked = possible(path, file, ".bak");
    ASSERT_TRUE(set_inode_flags(c.target, 0, c.flag));
    EXPECT_EQ(checked.text("vx"), c.message + "; nothing was written");
  }
  EXPECT_TRUE(possible(path, file, ".bak").ok());
}

TEST(BackupChecks, RefusesWhenTooFewDescriptorsAreLeft) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The lowest free descriptor shows how many are in use below it.
  const int lowest = ::open("/", O_PATH | O_CLOEXEC);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(lowest + 3);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const Status few = check_descriptors("f", 8);
  const Status enough = check_descriptors("f", 2);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(few.text("vx"),
            "vx: can't open file 'f': too few file descriptors left (a run needs 8): Too many "
            "open files");
  EXPECT_TRUE(enough.ok()) << enough.text("vx");
}

}  // namespace
