// Temporary files and directory enumeration.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "vxc.h"

namespace {

// The tests run temporary file creation and directory enumeration against real directories and
// compare the outcome with what the system itself reports. list_dir reads a directory straight
// through readdir, so it serves as the reference for both the entry order and the number of files
// left behind. An unreadable directory yields an empty list, and "." and ".." are included, which
// is why expected counts are two higher than the files made. Pointed at /proc/self/fd, it also
// counts descriptors to catch any left open.
std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  return names;
}

// The result includes "." and ".." and the descriptor opendir holds while reading, so it is not
// the true number. The surplus is the same on each call, so two results can be compared with each
// other.
int open_fd_count() {
  return static_cast<int>(list_dir("/proc/self/fd").size());
}

// The name must be want_head followed by six characters from the
// system's unique-name alphabet.
void expect_unique_name(const std::string& name, const std::string& want_head) {
  // The length is settled first because a search starting past the end of a short name returns
  // npos and would pass unnoticed. A failed ASSERT leaves only this helper; the calling test
  // carries on.
  ASSERT_EQ(name.size(), want_head.size() + 6) << name;
  EXPECT_EQ(name.substr(0, want_head.size()), want_head);
  EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
                                   want_head.size()),
            std::string::npos)
      << name;
}

TEST(TempFile, NamesFileInDirectoryWithOneSeparator) {
  scratch::ScratchDir dir;
  // The two spellings must give the same name: a trailing slash in the given directory is not
  // doubled.
  for (const std::string& given : {dir.path(), dir.path() + "/"}) {
    for (int flags : {0, 1}) {
      SCOPED_TRACE(given + " flags " + std::to_string(flags));
      char name[512];
      vxc_CopyResult r{};
      int err = -1;
      // No real descriptor is negative, so finding -7 again shows that the slot was not written.
      int fd = -7;
      int fds_before = open_fd_count();
      ASSERT_EQ(vxc_TempFile(given.c_str(), "job", name, sizeof name, &fd, &r, &err, flags), name);
      EXPECT_EQ(err, 0);
      EXPECT_EQ(r.status, VXC_COPY_OK);
      expect_unique_name(name, dir.path() + "/job.0.");
      EXPECT_EQ(fd, -7);  // not kept open without bit 1
      EXPECT_EQ(open_fd_count(), fds_before);
      struct stat st;
      ASSERT_EQ(::stat(name, &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_size, 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
  // Two spellings times two flag values make the four files; each call must have picked a fresh
  // name.
  EXPECT_EQ(list_dir(dir.path()).size(), 6u);  // four files, "." and ".."
}

TEST(TempFile, KeepsDescriptorOpenWithBitOne) {
  scratch::ScratchDir dir;
  char name[512];
  vxc_CopyResult r{};
  int err = -1;
  int fd = -1;
  ASSERT_EQ(vxc_TempFile(dir.path().c_str(), "keep", name, sizeof name, &fd, &r, &err, 2), name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "abc", 3), 3);
  // The write left the offset at 3, so without this seek the read would return 0 bytes.
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  char back[4] = "";
  EXPECT_EQ(::read(fd, back, 3), 3);
  EXPECT_STREQ(back, "abc");
  struct stat by_fd, by_name;
  ASSERT_EQ(::fstat(fd, &by_fd), 0);
  ASSERT_EQ(::stat(name, &by_name), 0);
  // Equal inodes show that the name and the descriptor lead to the same file.
  EXPECT_EQ(by_fd.st_ino, by_name.st_ino);
  ::close(fd);

  // Bit 1 without a descriptor slot: the file is created and closed.
  int fds_before = open_fd_count();
  // Flags 3 sets bits 0 and 1 together, yet with nowhere to store the descriptor it must not stay
  // open.
  EXPECT_EQ(vxc_TempFile(dir.path().c_str(), "keep", name, sizeof name, nullptr, &r, &err, 3),
            name);
  EXPECT_EQ(open_fd_count(), fds_before);
}

// Whether the file can be created depends on the rights of the user running the test, so both
// outcomes are accepted. The name is checked before the branch because it is filled in either way:
// if creation fails, the six X of the template still pass the alphabet check.
TEST(TempFile, EmptyDirectoryTextMeansRoot) {
  char name[64];
  vxc_CopyResult r{};
  int err = -1;
  char* out = vxc_TempFile("", "vxc_job", name, sizeof name, nullptr, &r, &err, 0);
  expect_unique_name(name, "/vxc_job.0.");
  if (::access("/", W_OK) == 0) {
    ASSERT_EQ(out, name);
    EXPECT_EQ(::unlink(name), 0);
  } else {
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(err, EACCES);
  }
}

// Two kinds of failure are told apart: a system call that failed gives VXC_COPY_FORMAT_ERROR with
// its errno, while a name that does not fit or a null argument gives its own status with err 0.
// The buffer keeps the last name tried; with size 10 that is nine characters of the directory and
// the terminator.
TEST(TempFile, FailuresReportStatusAndErr) {
  scratch::ScratchDir dir;
  std::string file = dir.write("file", "");
  struct Case {
    const char* label;
    std::string dir;
    int dst_size;
    int status;
    int err;
    std::string last_name;  // what dst holds afterwards
  } cases[] = {
      // Only ENOENT leads to further names: counters 0 to 10.
      {"MissingDirectory", dir.sub("missing"), 512, VXC_COPY_FORMAT_ERROR, ENOENT,
       dir.sub("missing/job.10.XXXXXX")},
      {"NotADirectory", file, 512, VXC_COPY_FORMAT_ERROR, ENOTDIR, file + "/job.0.XXXXXX"},
      {"NameDoesNotFit", dir.path(), 10, VXC_COPY_TRUNCATED, 0, dir.path().substr(0, 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    char name[512];
    vxc_CopyResult r{};
    int err = -1;
    int fd = -1;
    EXPECT_EQ(vxc_TempFile(c.dir.c_str(), "job", name, c.dst_size, &fd, &r, &err, 2), nullptr);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(name, c.last_name);
    // Bit 1 asked for an open descriptor, but a failed call leaves the slot alone.
    EXPECT_EQ(fd, -1);
  }
  EXPECT_EQ(list_dir(dir.path()).size(), 3u);  // nothing created beside "file"

  vxc_CopyResult r{};
  int err = -1;
  EXPECT_EQ(vxc_TempFile(dir.path().c_str(), "job", nullptr, 64, nullptr, &r, &err, 0), nullptr);
  EXPECT_EQ(r.status, VXC_COPY_NULL_ARG);
  EXPECT_EQ(err, 0);
  char name[64];
  EXPECT_EQ(vxc_TempFile(dir.path().c_str(), nullptr, name, sizeof name, nullptr, &r, &err, 0),
            nullptr);
  EXPECT_EQ(r.status, VXC_COPY_NULL_ARG);
}

TEST(TempFile, DirectoryFromTmpdir) {
  scratch::ScratchDir dir;
  // A TMPDIR of more than 256 characters goes through a heap buffer.
  std::string rel = std::string(200, 'd');
  // The parent must exist before the second level is made. Two levels are used because one
  // component of over 256 characters would exceed the usual file name limit of 255.
  dir.mkdir(rel);
  rel += "/" + std::string(100, 'e');
  std::string deep = dir.mkdir(rel);
  ASSERT_GT(deep.size(), 256u);
  struct Case {
    std::optional<std::string> tmpdir;
    std::string want_head;
  } cases[] = {
      {dir.path(), dir.path() + "/t.0."},
      {dir.path() + "/", dir.path() + "/t.0."},
      {deep, deep + "/t.0."},
      {std::nullopt, "/tmp/t.0."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want_head);
    scratch::ScopedEnv env("TMPDIR", c.tmpdir);
    char name[1024];
    vxc_CopyResult r{};
    int err = -1;
    ASSERT_EQ(vxc_TempFile(nullptr, "t", name, sizeof name, nullptr, &r, &err, 0), name);
    EXPECT_EQ(err, 0);
    expect_unique_name(name, c.want_head);
    // The case with TMPDIR unset creates its file in /tmp, outside the scratch directory, so it
    // has to be removed here.
    EXPECT_EQ(::unlink(name), 0);
  }
}

// An unset TMPDIR gives "/tmp", but one set to empty text is copied as it is. A path that does not
// fit returns null although its start is stored: size 5 leaves "/var" and the terminator.
TEST(TempDir, CopiesTmpdirOrDefault) {
  struct Case {
    std::optional<std::string> tmpdir;
    int dst_size;
    bool stored;
    const char* want;
    int status;
  } cases[] = {
      {std::nullopt, 16, true, "/tmp", VXC_COPY_OK},
      {"", 16, true, "", VXC_COPY_OK},
      {"/var/spool/x", 16, true, "/var/spool/x", VXC_COPY_OK},
      {"/var/spool/x", 5, false, "/var", VXC_COPY_TRUNCATED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir.value_or("(unset)"));
    scratch::ScopedEnv env("TMPDIR", c.tmpdir);
    char buf[16];
    vxc_CopyResult r{};
    EXPECT_EQ(vxc_TempDir(buf, c.dst_size, &r), c.stored ? buf : nullptr);
    EXPECT_STREQ(buf, c.want);
    EXPECT_EQ(r.status, c.status);
  }
}

class DirEnum : public ::testing::Test {
 protected:
  // Reads every entry through the enumeration; names that did not fit show
  // up as "<too long>".
  std::vector<std::string> enumerate(int dst_size) {
    DIR* handle = nullptr;
    int err = -1;
    EXPECT_EQ(vxc_DirEnumInit(&handle, dir_.path().c_str(), &err), 1);
    EXPECT_EQ(err, 0);
    std::vector<std::string> names;
    char buf[256];
    for (;;) {
      // A return of 0 has several meanings that only err separates: a name too long has been
      // skipped and reading goes on, while 0 in err marks the end. Any other value is recorded as
      // a test failure and still leaves the loop, so a broken handle cannot spin forever.
      int got = vxc_DirEnumNext(&handle, buf, dst_size, &err);
      if (got == 1) {
        EXPECT_EQ(err, 0);
        names.emplace_back(buf);
      } else if (err == VXC_DIRENUM_NAME_TOO_LONG) {
        names.emplace_back("<too long>");
      } else {
        EXPECT_EQ(err, 0);  // the end, not a failure
        break;
      }
    }
    EXPECT_EQ(vxc_DirEnumClose(&handle, &err), 1);
    EXPECT_EQ(handle, nullptr);
    return names;
  }
  // GoogleTest builds a new fixture object for each test, so entries made in one test do not show
  // up in another.
  scratch::ScratchDir dir_;
};

TEST_F(DirEnum, ListsEveryEntryInSystemOrder) {
  dir_.write("a", "");
  dir_.write("b", "");
  dir_.mkdir("sub");
  // The order is whatever readdir yields, so the directory must not change between the two
  // readings.
  EXPECT_EQ(enumerate(256), list_dir(dir_.path()));
  // "a", "b" and "sub" plus "." and "..", which the enumeration does not filter out.
  EXPECT_EQ(enumerate(256).size(), 5u);
}

TEST_F(DirEnum, NameTooLongIsConsumed) {
  dir_.write("a_rather_long_name", "");
  dir_.write("b", "");
  std::vector<std::string> want = list_dir(dir_.path());
  for (std::string& name : want)
    if (name.size() > 4) name = "<too long>";
  // Size 5 holds four characters and the terminator, so only the long name is replaced. The
  // entries after it must still appear, which shows that a name too long does not stop the
  // enumeration or come back again.
  EXPECT_EQ(enumerate(5), want);

  DIR* handle = nullptr;
  int err = -1;
  ASSERT_EQ(vxc_DirEnumInit(&handle, dir_.path().c_str(), &err), 1);
  // A null buffer is reported like a name that does not fit, whatever size is passed.
  EXPECT_EQ(vxc_DirEnumNext(&handle, nullptr, 16, &err), 0);
  EXPECT_EQ(err, VXC_DIRENUM_NAME_TOO_LONG);
  EXPECT_EQ(vxc_DirEnumClose(&handle, nullptr), 1);
}

TEST_F(DirEnum, EmptyHandleIsNotOpen) {
  std::string file = dir_.write("file", "");
  struct Case {
    std::string path;
    int err;
  } cases[] = {{dir_.sub("missing"), ENOENT}, {file, ENOTDIR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A failed open must overwrite this with null, since the next and close calls below tell an
    // unopened handle by that.
    DIR* handle = reinterpret_cast<DIR*>(&handle);  // any stale value
    int err = -1;
    EXPECT_EQ(vxc_DirEnumInit(&handle, c.path.c_str(), &err), 0);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(handle, nullptr);
    char buf[16];
    EXPECT_EQ(vxc_DirEnumNext(&handle, buf, sizeof buf, &err), 0);
    EXPECT_EQ(err, VXC_DIRENUM_NOT_OPEN);
    EXPECT_EQ(vxc_DirEnumClose(&handle, &err), 0);
    EXPECT_EQ(err, VXC_DIRENUM_NOT_OPEN);
  }

  DIR* handle = nullptr;
  int err = -1;
  ASSERT_EQ(vxc_DirEnumInit(&handle, dir_.path().c_str(), nullptr), 1);
  EXPECT_EQ(vxc_DirEnumClose(&handle, &err), 1);
  EXPECT_EQ(err, 0);
  // The first close cleared the handle, so a second one is reported as not open instead of
  // reaching closedir again.
  EXPECT_EQ(vxc_DirEnumClose(&handle, &err), 0);
  EXPECT_EQ(err, VXC_DIRENUM_NOT_OPEN);
}

}  // namespace
