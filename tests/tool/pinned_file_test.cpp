// A product file held together with its directory: opened without a race
// on its type, and checked again against what its path names now.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "engine/pinned_file.h"
#include "tool_test_util.h"

namespace {

using tooltest::TempDir;

TEST(PinnedFile, SplitsAPathAtItsLastName) {
  const struct {
    std::string path, dir, base;
  } cases[] = {
      {"prog", ".", "prog"},       {"/prog", "/", "prog"},
      {"a/b/prog", "a/b", "prog"}, {"/opt/p/prog", "/opt/p", "prog"},
      {"a//prog", "a/", "prog"},   {"a/prog/", "a", "prog"},
  };
  // The split is at the last slash before the name: "a//prog" keeps one slash in its directory,
  // "a/prog/" loses its trailing one, and a bare name gets "." as its directory.
  for (const auto& c : cases) {
    const PathParts parts = split_path(c.path);
    EXPECT_EQ(parts.dir, c.dir) << c.path;
    EXPECT_EQ(parts.base, c.base) << c.path;
  }
}

TEST(PinnedFile, OpensARegularFileThroughALink) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "real").c_str(), 0755), 0);
  tooltest::write_file(dir / "real/prog", "bytes");
  ASSERT_EQ(::symlink("real/prog", (dir / "prog").c_str()), 0);
  PinnedFile file;
  const Status opened = PinnedFile::open((dir / "prog").c_str(), false, &file);
  ASSERT_TRUE(opened.ok()) << opened.text("vx");
  EXPECT_EQ(file.base(), "prog");
  EXPECT_EQ(file.dir_path(), dir.path());
  EXPECT_EQ(file.resolved(), dir / "real/prog");
  EXPECT_EQ(::pwrite(file.fd(), "B", 1, 0), 1);
  EXPECT_EQ(tooltest::read_file(dir / "real/prog"), "Bytes");
  EXPECT_TRUE(file.check((dir / "prog").c_str()).ok());
}

TEST(PinnedFile, OpensNothingButARegularFile) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  const struct {
    std::string name, message;
  } cases[] = {
      {"fifo", "vx: can't open file '" + (dir / "fifo") + "': not a regular file"},
      {"sub", "vx: can't open file '" + (dir / "sub") + "': not a regular file"},
      {"missing", "vx: can't open file '" + (dir / "missing") + "': No such file or directory"},
      {"nodir/prog",
       "vx: can't open file '" + (dir / "nodir/prog") + "': No such file or directory"},
  };
  for (const auto& c : cases) {
    PinnedFile file;
    const Status opened = PinnedFile::open((dir / c.name).c_str(), false, &file);
    EXPECT_EQ(opened.text("vx"), c.message);
  }
  // A writer that opened the FIFO would be seen by a reader: none was.
  const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  char c;
  EXPECT_EQ(::read(reader, &c, 1), 0);
  ::close(reader);
}

TEST(PinnedFile, SeesADirectoryOrFileSwappedUnderThePath) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "prod").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "other").c_str(), 0755), 0);
  tooltest::write_file(dir / "prod/prog", "bytes");
  tooltest::write_file(dir / "other/prog", "other bytes");
  const std::string path = dir / "prod/prog";
  {
    PinnedFile file;
    ASSERT_TRUE(PinnedFile::open(path.c_str(), false, &file).ok());
    ASSERT_EQ(::rename((dir / "prod").c_str(), (dir / "moved").c_str()), 0);
    ASSERT_EQ(::symlink("other", (dir / "prod").c_str()), 0);
    EXPECT_EQ(file.check(path.c_str()).text("vx"),
              "vx: " + path + "'s directory was replaced by another program; nothing was written");
    ASSERT_EQ(::unlink((dir / "prod").c_str()), 0);
    ASSERT_EQ(::rename((dir / "moved").c_str(), (dir / "prod").c_str()), 0);
  }
  {
    PinnedFile file;
    ASSERT_TRUE(PinnedFile::open(path.c_str(), false, &file).ok());
    tooltest::write_file(dir / "prod/new", "new bytes");
    ASSERT_EQ(::rename((dir / "prod/new").c_str(), path.c_str()), 0);
    EXPECT_EQ(file.check(path.c_str()).text("vx"),
              "vx: " + path + " was replaced by another program; nothing was written");
  }
}

}  // namespace
