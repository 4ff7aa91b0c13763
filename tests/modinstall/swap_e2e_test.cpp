// vxmodinstall against another user who may write to the product's
// directory and swaps a product file for a link to a file elsewhere between
// what the run checked of the path and its open: the file elsewhere (here
// another copy of the product holding the same bytes) is never written.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "journal.h"
#include "modinstall_test_util.h"
#include "search.h"
#include "state_dir.h"

namespace {

using namespace mitest;

const std::string kRecord = record_of(kFields);
const std::string kPorted = record_of(fields_with(1, "7002"));

#ifdef VXM_SWAPINJ_LIB
// The environment of the runs started while it lives: the preloaded
// library that renames from over path just before the at-th open of path.
class ScopedSwap {
 public:
  ScopedSwap(const std::string& path, const std::string& from, int at) {
    ::setenv("LD_PRELOAD", VXM_SWAPINJ_LIB, 1);
    ::setenv("VXM_SWAP_PATH", path.c_str(), 1);
    ::setenv("VXM_SWAP_FROM", from.c_str(), 1);
    ::setenv("VXM_SWAP_AT", std::to_string(at).c_str(), 1);
  }
  ScopedSwap(const ScopedSwap&) = delete;
  ScopedSwap& operator=(const ScopedSwap&) = delete;
  ~ScopedSwap() {
    for (const char* name : {"LD_PRELOAD", "VXM_SWAP_PATH", "VXM_SWAP_FROM", "VXM_SWAP_AT"})
      ::unsetenv(name);
  }
};

// A product of one file, another copy of it outside the product, and the
// link to that copy that is renamed over the product's file.
struct Swapped {
  TempDir root;
  std::string dir = root / "p";
  std::string file, elsewhere, link;
  std::string bytes;
  explicit Swapped(const std::string& rec) : bytes(product_bytes({rec})) {
    file = put(root, "p/a", bytes);
    elsewhere = put(root, "q/a", bytes);
    link = root / "p/zz-link";
    EXPECT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
  }
};

TEST(ModinstallSwap, FileSwappedForALinkAfterTheWalkIsNotWritten) {
  for (const bool backup : {true, false}) {
    SCOPED_TRACE(backup ? "with backups" : "-nobackup");
    Swapped s(kRecord);
    std::vector<std::string> args = {"-port", "7002", "-force", s.dir};
    if (!backup) args.insert(args.begin(), "-nobackup");
    RunResult r;
    {
      // The walk opens the file first, the run's own open for writing next.
      ScopedSwap swap(s.file, s.link, 2);
      r = run(args);
    }
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.err.find(s.file), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(s.elsewhere) == s.bytes) << "the copy outside the product was written";
    EXPECT_FALSE(exists(s.dir + "/.vxmodinstall/journal"));
  }
}

TEST(ModinstallSwap, RecoverWritesNoFileButTheOneItsJournalLists) {
  // A run cut short left p/a with the new record and its journal.
  Swapped s(kPorted);
  char* real = ::realpath(s.file.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string abs = real;
  ::free(real);
  struct stat st;
  ASSERT_EQ(::stat(abs.c_str(), &st), 0);
  JournalFile f;
  f.path = abs;
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  f.new_record = kPorted;
  const std::string old_area =
      product_bytes({kRecord}).substr(static_cast<size_t>(product_offsets(1)[0]), kRecordAreaSize);
  f.blocks.push_back({product_offsets(1)[0], old_area});
  Journal j;
  j.files.push_back(f);
  const std::string state = s.dir + "/.vxmodinstall";
  ASSERT_TRUE(make_state_dir("vxmodinstall", state).ok());
  ASSERT_TRUE(write_journal("vxmodinstall", state, j).ok());
  RunResult r;
  {
    ScopedSwap swap(abs, s.link, 1);
    r = run({"-recover", s.dir});
  }
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_NE(r.err.find("is no longer the file it lists"), std::string::npos) << r.err;
  EXPECT_TRUE(read_file(s.elsewhere) == s.bytes) << "a file the journal does not list was written";
  EXPECT_TRUE(exists(journal_path(state)));
}
#else
TEST(ModinstallSwap, NeedsThePreloadedLibrary) {
  GTEST_SKIP() << "a sanitizer build cannot preload the swapping library";
}
#endif

}  // namespace
