// Base and directory names, canonical paths and the file tests.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "vxc.h"

namespace {

// The tests check path splitting, canonical paths and the file tests, looking at the returned
// pointer, the copy status and the errno value together. Splitting works on text alone, so its
// table of paths with their expected base and directory names needs no files. The other tests
// build links, fifos and directories in a scratch directory and take their expected canonical
// paths from realpath.
struct NameCase {
  const char* path;
  const char* base;
  const char* dir;
};

// Null and empty paths count as ".", and runs of slashes act as one. For "usr//lib//" the trailing
// slashes are dropped, "lib" is the base, and the slashes before it go too, leaving "usr". A name
// without a directory part gives ".", while one directly under the root gives "/".
constexpr NameCase kNameCases[] = {
    {nullptr, ".", "."},
    {"", ".", "."},
    {"file", "file", "."},
    {"/", "/", "/"},
    {"///", "/", "/"},
    {"/usr", "usr", "/"},
    {"/usr/", "usr", "/"},
    {"//usr", "usr", "/"},
    {"/usr/lib", "lib", "/usr"},
    {"/usr/lib/", "lib", "/usr"},
    {"usr//lib//", "lib", "usr"},
    {"a//b", "b", "a"},
    {"abc/", "abc", "."},
    {"../", "..", "."},
    {"a/./..", "..", "a/."},
};

TEST(PathNames, SplitsByTextAlone) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.path != nullptr ? c.path : "(null)");
    char buf[64];
    vxc_CopyResult r{};
    // The fill leaves no terminator in the buffer, so a match below shows that the call wrote its
    // own.
    std::memset(buf, 'x', sizeof buf);
    ASSERT_EQ(vxc_basename(c.path, buf, sizeof buf, &r), buf);
    EXPECT_STREQ(buf, c.base);
    EXPECT_EQ(r.status, VXC_COPY_OK);
    EXPECT_EQ(r.length, static_cast<int>(std::strlen(c.base)));
    std::memset(buf, 'x', sizeof buf);
    ASSERT_EQ(vxc_dirname(c.path, buf, sizeof buf, &r), buf);
    EXPECT_STREQ(buf, c.dir);
    EXPECT_EQ(r.status, VXC_COPY_OK);
    EXPECT_EQ(r.length, static_cast<int>(std::strlen(c.dir)));
  }
}

// A cut answer still returns the buffer, so callers must look at the status. The needed value is
// the full length without the terminator: 3 for "lib", 8 for "/usr/lib".
TEST(PathNames, ShortBufferCutsTheAnswer) {
  char buf[3];
  vxc_CopyResult r{};
  ASSERT_EQ(vxc_basename("/usr/lib/", buf, sizeof buf, &r), buf);
  EXPECT_STREQ(buf, "li");
  EXPECT_EQ(r.status, VXC_COPY_TRUNCATED);
  EXPECT_EQ(r.needed, 3);
  ASSERT_EQ(vxc_dirname("/usr/lib/x", buf, sizeof buf, &r), buf);
  EXPECT_STREQ(buf, "/u");
  EXPECT_EQ(r.status, VXC_COPY_TRUNCATED);
  EXPECT_EQ(r.needed, 8);
}

TEST(PathNames, NullDestinationAndOverlapAreRefused) {
  vxc_CopyResult r{};
  EXPECT_EQ(vxc_basename("/a/b", nullptr, 8, &r), nullptr);
  EXPECT_EQ(r.status, VXC_COPY_NULL_ARG);
  EXPECT_EQ(vxc_dirname("/a/b", nullptr, 8, &r), nullptr);
  EXPECT_EQ(r.status, VXC_COPY_NULL_ARG);

  // The directory part starts where the path does: splitting in place is
  // refused and the path is left as it was.
  char path[] = "/usr/lib";
  EXPECT_EQ(vxc_dirname(path, path, sizeof path, &r), nullptr);
  EXPECT_EQ(r.status, VXC_COPY_OVERLAP);
  EXPECT_STREQ(path, "/usr/lib");
  // A base name far enough behind the destination does not overlap it.
  char longer[] = "/usr/local/lib";
  // The base starts at offset 11 and its copy takes bytes 0 to 3, so the two stay apart. The
  // buffer size of 15 reaches past offset 11, so it is the bytes actually copied that count, not
  // the size passed.
  EXPECT_EQ(vxc_basename(longer, longer, sizeof longer, &r), longer);
  EXPECT_STREQ(longer, "lib");
  char close_by[] = "/usr/library";
  // Here the base starts at offset 5 and needs eight bytes with its terminator, 0 to 7, which
  // would run into its own source.
  EXPECT_EQ(vxc_basename(close_by, close_by, sizeof close_by, &r), nullptr);
  EXPECT_EQ(r.status, VXC_COPY_OVERLAP);
}

class CanonPathTest : public ::testing::Test {
 protected:
  // The "?" returned on failure can never equal an absolute path, so a failed lookup shows up as a
  // mismatch.
  std::string canon(const std::string& p) {
    char buf[PATH_MAX];
    if (::realpath(p.c_str(), buf) == nullptr) return "?";
    return buf;
  }
  scratch::ScratchDir dir_;
};

TEST_F(CanonPathTest, ResolvesLinksAndDots) {
  std::string real = dir_.mkdir("real");
  dir_.write("real/file", "x");
  dir_.symlink(real, "link");
  // The scratch directory may itself lie below a link, so expected paths are built on its resolved
  // form.
  const std::string root = canon(dir_.path());
  // Bit 0 drops the last component after links are resolved, not before: "link/file" becomes
  // real/file and then real. The root has no parent and stays "/".
  struct Case {
    std::string path;
    int flags;
    std::string want;
  } cases[] = {
      {dir_.sub("link"), 0, root + "/real"},
      {dir_.sub("link/file"), 0, root + "/real/file"},
      {dir_.sub("link/file"), 1, root + "/real"},
      {dir_.sub("real/../real/./"), 0, root + "/real"},
      {"/tmp/../tmp/./", 0, canon("/tmp")},
      {"/", 1, "/"},
      {dir_.sub("link"), 3, root},  // only bit 0 counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char buf[PATH_MAX];
    vxc_CopyResult r{};
    int err = -1;
    ASSERT_EQ(vxc_CanonPath(c.path.c_str(), buf, sizeof buf, &r, &err, c.flags), buf);
    EXPECT_EQ(buf, c.want);
    EXPECT_EQ(r.status, VXC_COPY_OK);
    EXPECT_EQ(err, 0);
  }
}

TEST_F(CanonPathTest, FailuresWriteOnlyStatusAndErr) {
  // The target is never created. Resolving needs the end of the link to exist, so this fails like
  // a missing path.
  dir_.symlink(dir_.sub("gone"), "dangling");
  dir_.write("file", "x");
  struct Case {
    std::string path;
    int err;
  } cases[] = {
      {dir_.sub("missing"), ENOENT},
      {dir_.sub("dangling"), ENOENT},
      {dir_.sub("file/below"), ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char buf[64] = "untouched";
    // Each field gets a value of its own, so any write besides the status would be seen below.
    vxc_CopyResult r{7, 8, 9, buf, 10};
    int err = 0;
    EXPECT_EQ(vxc_CanonPath(c.path.c_str(), buf, sizeof buf, &r, &err, 0), nullptr);
    EXPECT_EQ(r.status, VXC_COPY_FORMAT_ERROR);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(r.written, 8);
    EXPECT_EQ(r.length, 9);
    EXPECT_EQ(r.end, buf);
    EXPECT_EQ(r.needed, 10);
    EXPECT_STREQ(buf, "untouched");
  }
  vxc_CopyResult r{};
  int err = -1;
  // Null arguments are refused before any system call, which is why err becomes 0 rather than an
  // errno value.
  EXPECT_EQ(vxc_CanonPath(nullptr, nullptr, 0, &r, &err, 0), nullptr);
  EXPECT_EQ(r.status, VXC_COPY_NULL_ARG);
  EXPECT_EQ(err, 0);
  char buf[8];
  EXPECT_EQ(vxc_CanonPath("/", buf, sizeof buf, nullptr, nullptr, 0), buf);
  EXPECT_STREQ(buf, "/");
}

// Unlike the base and directory names, a cut canonical path reports VXC_COPY_OK. The only sign of
// the cut is a needed value larger than the length.
TEST_F(CanonPathTest, CutPathStillCountsAsStored) {
  const std::string want = canon(dir_.path());
  char buf[8];
  vxc_CopyResult r{};
  int err = -1;
  ASSERT_EQ(vxc_CanonPath(dir_.path().c_str(), buf, sizeof buf, &r, &err, 0), buf);
  EXPECT_EQ(std::string(buf), want.substr(0, 7));
  EXPECT_EQ(r.status, VXC_COPY_OK);
  EXPECT_EQ(r.length, 7);
  EXPECT_EQ(r.needed, static_cast<int>(want.size()));
  EXPECT_EQ(err, 0);
}

// The copy out of the canonicalization's work area must never be refused
// because the caller's buffer lies just before it. The test arranges a heap
// buffer directly followed by a just-freed block of the work area's size,
// the block a heap-allocated work area would get.
TEST_F(CanonPathTest, BufferJustBeforeFreedBlockIsFilled) {
  std::string deep = dir_.path();
  const std::string component(200, 'd');
  std::string rel;
  // Eight components of 200 characters and their slashes add over 1600 characters, more than
  // kSize, so the copy has to fill the whole buffer. Each level is made in turn because its parent
  // must exist.
  for (int i = 0; i < 8; ++i) {
    rel += (i == 0 ? "" : "/") + component;
    deep = dir_.mkdir(rel);
  }
  constexpr int kSize = 1100;
  std::vector<void*> held;
  char* buf = nullptr;
  for (int attempt = 0; attempt < 64 && buf == nullptr; ++attempt) {
    char* first = static_cast<char*>(std::malloc(kSize));
    char* next = static_cast<char*>(std::malloc(4097));
    ASSERT_TRUE(first != nullptr && next != nullptr);
    auto gap = reinterpret_cast<std::uintptr_t>(next) - reinterpret_cast<std::uintptr_t>(first);
    // The gap must be shorter than the path: then a range of the path's full length starting at
    // the buffer reaches into the next block, though the kSize bytes really written do not. An
    // overlap check using the full length would wrongly refuse this copy.
    if (next > first && gap < deep.size()) {
      buf = first;
      std::free(next);
    } else {
      // Unsuitable pairs stay allocated so that the allocator has to offer other blocks in the
      // next round.
      held.push_back(first);
      held.push_back(next);
    }
  }
  vxc_CopyResult r{};
  int err = -1;
  char* out = buf != nullptr ? vxc_CanonPath(deep.c_str(), buf, kSize, &r, &err, 0) : nullptr;
  // The held blocks are released only after the call; freed earlier, one of them could be handed
  // out in place of the block just behind the buffer.
  for (void* p : held) std::free(p);
  if (buf == nullptr) GTEST_SKIP() << "allocator gave no adjacent blocks";
  EXPECT_EQ(out, buf);
  EXPECT_EQ(r.status, VXC_COPY_OK);
  // The cut path fills all but the terminator's byte, 1099 characters.
  EXPECT_EQ(static_cast<int>(std::strlen(buf)), kSize - 1);
  std::free(buf);
}

TEST(FileTests, AnswerFollowingLinks) {
  scratch::ScratchDir dir;
  std::string file = dir.write("file", "x");
  std::string sub = dir.mkdir("sub");
  std::string fifo = dir.sub("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Whatever exists and is not a directory counts as a file, including the fifo and /dev/null.
  // Links are judged by their target, so a dangling one does not exist at all.
  struct Case {
    std::string path;
    int is_dir, is_file, exists;
  } cases[] = {
      {file, 0, 1, 1},
      {sub, 1, 0, 1},
      {fifo, 0, 1, 1},
      {"/dev/null", 0, 1, 1},
      {dir.symlink(file, "to_file"), 0, 1, 1},
      {dir.symlink(sub, "to_dir"), 1, 0, 1},
      {dir.symlink(dir.sub("nothing"), "dangling"), 0, 0, 0},
      {dir.sub("missing"), 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(vxc_IsADirectory(c.path.c_str()), c.is_dir);
    EXPECT_EQ(vxc_IsAFile(c.path.c_str()), c.is_file);
    EXPECT_EQ(vxc_PathExists(c.path.c_str()), c.exists);
  }
}

// The result is the reverse of the file tests above: 0 means removed, 1 means failed.
TEST(FileTests, UnlinkRemovesOrReportsWhy) {
  scratch::ScratchDir dir;
  std::string file = dir.write("file", "x");
  int err = -1;
  EXPECT_EQ(vxc_FileUnlink(file.c_str(), &err), 0);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(vxc_PathExists(file.c_str()), 0);
  EXPECT_EQ(vxc_FileUnlink(file.c_str(), &err), 1);
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(vxc_FileUnlink(dir.path().c_str(), &err), 1);
  // Linux gives EISDIR when unlink is used on a directory; other systems may report EPERM.
  EXPECT_EQ(err, EISDIR);
  EXPECT_EQ(vxc_FileUnlink(file.c_str(), nullptr), 1);
}

}  // namespace
