#include "vxmodinstall/product_walk.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "engine/search.h"
#include "modinstall_test_util.h"
#include "vxmodinstall/journal.h"

namespace {

using namespace mitest;

// The + 1 drops the slash after the root: with root /tmp/t, /tmp/t/p/a becomes p/a. Each path must
// begin with the root as the test spells it. The order is kept, so comparing the result checks the
// order too.
std::vector<std::string> paths_of(const std::vector<ProductFile>& files, const TempDir& root) {
  std::vector<std::string> out;
  for (const ProductFile& f : files) out.push_back(f.path.substr(root.path().size() + 1));
  return out;
}

std::vector<std::string> walk(const std::vector<std::string>& operands, const TempDir& root,
                              unsigned threads = 0) {
  std::vector<ProductFile> files;
  const Status status = walk_product(operands, &files, threads);
  EXPECT_TRUE(status.ok()) << status.text("vxmodinstall");
  return paths_of(files, root);
}

TEST(ProductWalk, FindsBlockFilesInByteOrderSkippingWhatIsNoPartOfIt) {
  TempDir root;
  const std::string rec = record_of(kFields);
  const std::string block = product_bytes({rec});
  put(root, "p/bin/prog", block);
  put(root, "p/bin/Prog", block);               // "P" sorts before "b" and "p"
  put(root, "p/bin/\xc3\xa9t\xc3\xa9", block);  // bytes above 0x7f sort last
  put(root, "p/bin/plain", "no block here");
  put(root, "p/lib/libx.so.1", product_bytes({"", rec}));
  put(root, "p/lib/libx.so.1.orig", block);  // vxpatchinst's backup beside it: skipped
  put(root, "p/lib/lone.bak", block);        // no "lone" beside it: a file of its own
  put(root, "p/lib/.vxpatchinst.abc123", block);
  put(root, "p/.vxmodinstall/backup/p/lib/libx.so.1.orig", block);
  put(root, "elsewhere/outside", block);
  ASSERT_EQ(::symlink((root / "elsewhere").c_str(), (root / "p/lib/linkdir").c_str()), 0);
  ASSERT_EQ(::symlink((root / "elsewhere/outside").c_str(), (root / "p/lib/linkfile").c_str()), 0);
  ASSERT_EQ(::link((root / "p/bin/prog").c_str(), (root / "p/lib/hardlink").c_str()), 0);
  ASSERT_EQ(::mkfifo((root / "p/lib/fifo").c_str(), 0600), 0);

  const std::vector<std::string> want = {"p/bin/Prog", "p/bin/prog", "p/bin/\xc3\xa9t\xc3\xa9",
                                         "p/lib/libx.so.1", "p/lib/lone.bak"};
  EXPECT_EQ(walk({root / "p"}, root), want);
  // Given as files, links are followed; a file reached twice counts once.
  EXPECT_EQ(walk({root / "p/lib/linkfile", root / "p/bin/prog", root / "p/lib/hardlink"}, root),
            (std::vector<std::string>{"p/lib/linkfile", "p/bin/prog"}));
  // An operand that is vxpatchinst's backup of a file beside it is skipped.
  EXPECT_TRUE(walk({root / "p/lib/libx.so.1.orig"}, root).empty());

  std::vector<ProductFile> files;
  ASSERT_TRUE(walk_product({root / "p/lib/libx.so.1"}, &files).ok());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].offsets, (std::vector<int64_t>{3000, 3000 + 8191 + 500}));
  ASSERT_EQ(files[0].areas.size(), 2u);
  EXPECT_EQ(files[0].areas[1].substr(0, rec.size()), rec);
}

// A tail found less than a record area from a file's start makes no block
// (it would start before the file): such a file is no file of the product,
// and beside a whole block it adds nothing.
TEST(ProductWalk, ATailAtTheFilesStartIsNoBlock) {
  TempDir root;
  const std::string rec = record_of(kFields);
  const std::string tail_at_start(placeholder_text().substr(100));
  const std::string whole = product_bytes({rec});
  put(root, "p/a-tail-only", tail_at_start);
  put(root, "p/b-tail-then-block", tail_at_start + whole);
  std::vector<ProductFile> files;
  const Status status = walk_product({root / "p"}, &files);
  ASSERT_TRUE(status.ok()) << status.text("vxmodinstall");
  ASSERT_EQ(paths_of(files, root), (std::vector<std::string>{"p/b-tail-then-block"}));
  const auto at = static_cast<int64_t>(tail_at_start.size() + product_offsets(1)[0]);
  EXPECT_EQ(files[0].offsets, (std::vector<int64_t>{at}));
  ASSERT_EQ(files[0].areas.size(), 1u);
  EXPECT_EQ(files[0].areas[0].substr(0, rec.size()), rec);
}

TEST(ProductWalk, ManyFilesComeBackInWalkOrderOnAnyNumberOfThreads) {
  TempDir root;
  const std::string block = product_bytes({record_of(kFields)}, 100);
  std::vector<std::string> want;
  for (int d = 0; d < 6; ++d) {
    for (int f = 0; f < 40; ++f) {
      char name[64];
      // The zero-padded numbers make the order of creation the byte order as well (f002 before
      // f010), so want can be filled in this loop without sorting. Every third file has a block:
      // 14 of 40 in each directory, 84 of 240 in all.
      std::snprintf(name, sizeof name, "p/d%d/f%03d", d, f);
      put(root, name, f % 3 == 0 ? block : std::string(20000, 'x'));
      if (f % 3 == 0) want.push_back(name);
    }
  }
  EXPECT_EQ(walk({root / "p"}, root, 1), want);
  EXPECT_EQ(walk({root / "p"}, root, 8), want);
}

// The threads walk and search side by side; the files still come back in
// the order of a walk of one directory at a time: a directory's entries in
// byte order of names, a directory's files at its name's place (before a
// sibling whose name it begins, whatever byte follows there).
TEST(ProductWalk, DirectoriesWalkedSideBySideComeBackInTheOrderOfOneWalk) {
  TempDir root;
  const std::string block = product_bytes({record_of(kFields)}, 100);
  for (int f = 0; f < 150; ++f) put(root, "p/filler/f" + std::to_string(f), "no block");
  const std::vector<std::string> want = {"p/a/f",   "p/a/z/deep",  "p/a-b",
                                         "p/a.c/g", "p/a0",        "p/ab/h",
                                         "p/b",     "p/filler0/x", "p/filler0/y"};
  for (const std::string& name : want) put(root, name, block);
  for (const unsigned threads : {1u, 2u, 8u, 32u}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(walk({root / "p"}, root, threads), want);
  }
  // Operands keep their order; a file reached twice counts at its first.
  EXPECT_EQ(walk({root / "p/b", root / "p/a", root / "p/a-b", root / "p/b"}, root, 8),
            (std::vector<std::string>{"p/b", "p/a/f", "p/a/z/deep", "p/a-b"}));
}

// The files of a product mostly hold one record: the walk keeps one copy of
// each distinct record area, whatever the number of files holding it.
TEST(ProductWalk, EqualRecordAreasShareTheirBytes) {
  TempDir root;
  const std::string rec = record_of(kFields);
  for (int f = 0; f < 100; ++f) put(root, "p/f" + std::to_string(100 + f), product_bytes({rec}));
  put(root, "p/other", product_bytes({record_of(fields_with(1, "7002")), rec}));
  std::vector<ProductFile> files;
  ASSERT_TRUE(walk_product({root / "p"}, &files, 8).ok());
  ASSERT_EQ(files.size(), 101u);
  const ProductFile& other = files.back();
  ASSERT_EQ(other.areas.size(), 2u);
  for (const ProductFile& f : files) {
    EXPECT_EQ(f.areas.shared(f.areas.size() - 1), files[0].areas.shared(0)) << f.path;
  }
  EXPECT_NE(other.areas.shared(0), other.areas.shared(1));
  EXPECT_EQ(other.areas[0].substr(0, 20), record_of(fields_with(1, "7002")).substr(0, 20));
}

TEST(ProductWalk, OperandThatIsNeitherFileNorDirectoryFails) {
  TempDir root;
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  std::vector<ProductFile> files;
  const Status fifo = walk_product({root / "fifo"}, &files);
  EXPECT_EQ(fifo.exit_status(), kExitFailed);
  EXPECT_EQ(fifo.text("vxmodinstall"),
            cat("vxmodinstall: '", root / "fifo", "' is neither a regular file nor a directory"));
  const Status missing = walk_product({root / "none"}, &files);
  EXPECT_EQ(missing.text("vxmodinstall"),
            cat("vxmodinstall: can't read '", root / "none", "': No such file or directory"));
}

TEST(ProductWalk, UnreadableDirectoryOrFileFailsNamingIt) {
  if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind root";
  TempDir root;
  put(root, "p/a/x", "x");
  put(root, "p/b/y", "y");
  ::chmod((root / "p/b/y").c_str(), 0);
  ::chmod((root / "p/a").c_str(), 0);
  std::vector<ProductFile> files;
  const Status status = walk_product({root / "p"}, &files);
  ::chmod((root / "p/a").c_str(), 0755);
  EXPECT_EQ(status.text("vxmodinstall"),
            cat("vxmodinstall: can't read '", root / "p/a", "': Permission denied"));
}

// A file system mounted inside the product is no part of it: the walk does
// not go in, and a run below the mount does not look above it for a journal.
TEST(ProductWalk, StaysOnTheOperandsFileSystem) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempDir root;
  const std::string block = product_bytes({record_of(kFields)});
  put(root, "p/bin/prog", block);
  const std::string mnt = make_dirs(root, "p/mnt");
  if (::mount("vxmodtest", mnt.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "can't mount a tmpfs here: " << std::strerror(errno);
  // Declared after root and so destroyed before it: the mount is gone when the temporary directory
  // is removed, also when a check returns early.
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mnt};
  // Written after the mount, so that it lands on the tmpfs; made earlier, it would be hidden
  // beneath it.
  put(root, "p/mnt/sub/inner", block);
  put(root, "p/.vxmodinstall/journal", "j");
  EXPECT_EQ(walk({root / "p"}, root), (std::vector<std::string>{"p/bin/prog"}));
  // Given as an operand, the mounted file system is walked.
  EXPECT_EQ(walk({root / "p/mnt"}, root), (std::vector<std::string>{"p/mnt/sub/inner"}));
  // The search upwards from p/mnt/sub ends at the mount, below the journal in p; the one from
  // p/bin reaches p and finds it.
  EXPECT_TRUE(find_journals({root / "p/mnt/sub"}).empty());
  EXPECT_EQ(find_journals({root / "p/bin"}).size(), 1u);
}

}  // namespace
