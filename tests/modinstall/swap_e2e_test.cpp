// vxmodinstall against another user who may write to the product's
// directory and swaps a product file for a link to a file elsewhere between
// what the run checked of the path and its open: the file elsewhere (here
// another copy of the product holding the same bytes) is never written.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "vxmodinstall/journal.h"
#include "journal_fixture.h"
#include "modinstall_test_util.h"
#include "engine/search.h"
#include "vxmodinstall/state_dir.h"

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
  // bytes of product_bytes() with rec at the start of its one block.
  static std::string with_record(std::string bytes, const std::string& rec) {
    return bytes.replace(static_cast<size_t>(product_offsets(1)[0]), rec.size(), rec);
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

// While the walk searches the files of p/sub, another user renames sub
// away and puts a link to another product's bin in its place. The walk
// opens each file relative to the directory it listed, so it reads and
// records the file that was in p/sub; the run then finds the path naming
// another file and writes nothing: the other product is never touched.
TEST(ModinstallSwap, DirectorySwappedForALinkDuringTheWalkSendsNoWriteOutside) {
  for (const bool backup : {true, false}) {
    SCOPED_TRACE(backup ? "with backups" : "-nobackup");
    TempDir root;
    const std::string bytes = product_bytes({kRecord});
    put(root, "p/sub/a-large", std::string(size_t{4} << 20, 'x'));
    const std::string prog = put(root, "p/sub/prog", bytes);
    const std::string other = put(root, "rootprod/bin/prog", bytes);
    const std::string link = root / "sub-link";
    ASSERT_EQ(::symlink((root / "rootprod/bin").c_str(), link.c_str()), 0);
    std::vector<std::string> args = {"-port", "7300", "-force", root / "p"};
    if (!backup) args.insert(args.begin(), "-nobackup");
    ::setenv("VXM_SWAP_WHEN", prog.c_str(), 1);
    ::setenv("VXM_SWAP_ASIDE", (root / "sub-aside").c_str(), 1);
    RunResult r;
    {
      // Just before the walk opens p/sub/prog (after p/sub/a-large).
      ScopedSwap swap(root / "p/sub", link, 1);
      r = run(args);
    }
    ::unsetenv("VXM_SWAP_WHEN");
    ::unsetenv("VXM_SWAP_ASIDE");
    ASSERT_TRUE(exists(root / "sub-aside/prog")) << "the directory was not swapped";
    EXPECT_TRUE(read_file(other) == bytes) << "the other product's file was written";
    EXPECT_TRUE(read_file(root / "sub-aside/prog") == bytes);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.err.find(prog), std::string::npos) << r.err;
    EXPECT_FALSE(exists(root / "rootprod/bin/.vxmodinstall"));
  }
}

TEST(ModinstallSwap, RecoverWritesNoFileButTheOneItsJournalLists) {
  // A run cut short left p/a with the new record and its journal.
  Swapped s(kPorted);
  char* real = ::realpath(s.file.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string abs = real;
  ::free(real);
  // Its size and attributes as the run saw them: only the swap can make
  // the playback refuse.
  const std::string old_area =
      product_bytes({kRecord}).substr(static_cast<size_t>(product_offsets(1)[0]), kRecordAreaSize);
  Journal j;
  j.product = resolved(s.dir);
  j.files.push_back(journal_file(abs, old_area, product_offsets(1), kPorted));
  const std::string state = s.dir + "/.vxmodinstall";
  ASSERT_TRUE(make_state_dir(state).ok());
  ASSERT_TRUE(write_journal(state, j).ok());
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
// Two runs at once on different files of one directory share its state
// directory. The second one has found no journal and is about to lock its
// file when the first one puts its journal in place and holds still there:
// the second one must neither replace that journal with its own nor remove
// it while the first one is writing.
TEST(ModinstallSwap, SecondRunLeavesTheJournalOfARunInProgress) {
  TempDir root;
  const std::string a = put(root, "p/a", product_bytes({kRecord}));
  const std::string b = put(root, "p/b", product_bytes({kRecord}));
  const std::string journal = root / "p/.vxmodinstall/journal";
  const auto spawn = [](const std::vector<std::string>& args,
                        const std::vector<std::pair<const char*, std::string>>& env) {
    ::setenv("LD_PRELOAD", VXM_SWAPINJ_LIB, 1);
    for (const auto& [name, value] : env) ::setenv(name, value.c_str(), 1);
    auto s = std::make_unique<tooltest::Spawned>(args, -1, VXMODINSTALL_BIN);
    ::unsetenv("LD_PRELOAD");
    for (const auto& [name, value] : env) ::unsetenv(name);
    return s;
  };
  // The second run holds still for 1 s at its open of b for writing (the
  // walk's open comes first); there is no swap (VXM_SWAP_FROM is missing).
  auto second = spawn({"-port", "7003", "-force", b},
                      {{"VXM_PAUSE_OPEN", b}, {"VXM_PAUSE_AT", "2"}, {"VXM_PAUSE_MS", "1000"}});
  ::usleep(200000);
  // The first run holds still for 3 s once its journal is in place.
  auto first =
      spawn({"-port", "7002", "-force", a},
            {{"VXM_PAUSE_RENAMED_TO", "/.vxmodinstall/journal"}, {"VXM_PAUSE_MS", "3000"}});
  // The first run's journal is the one that lists a (the second run may
  // come first and have its own journal in place for a moment).
  char* real = ::realpath(a.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string listed = real;
  ::free(real);
  std::string first_journal;
  for (int i = 0; i < 2500 && first_journal.find(listed) == std::string::npos; ++i) {
    ::usleep(2000);
    first_journal = exists(journal) ? read_file(journal) : std::string();
  }
  ASSERT_NE(first_journal.find(listed), std::string::npos) << "the first run wrote no journal";
  // Whatever the second run does, it has done it by now; the first one
  // still holds still.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_TRUE(exists(journal) && read_file(journal) == first_journal)
      << "the journal of the run in progress is gone or replaced";
  const RunResult r1 = first->wait();
  const RunResult r2 = second->wait();
  EXPECT_EQ(r1.status, 0) << r1.err;
  EXPECT_EQ(r2.status, 0) << r2.err;
  EXPECT_TRUE(read_file(a) == Swapped::with_record(product_bytes({kRecord}), kPorted));
  EXPECT_TRUE(read_file(b) ==
              Swapped::with_record(product_bytes({kRecord}), record_of(fields_with(1, "7003"))));
  EXPECT_FALSE(exists(journal));
  EXPECT_FALSE(exists(journal + ".new"));
}
// The journal of a run in progress is no journal to play back: -recover
// waits for the run, which then has removed it.
TEST(ModinstallSwap, RecoverWaitsForARunInProgress) {
  TempDir root;
  const std::string a = put(root, "p/a", product_bytes({kRecord}));
  const std::string journal = root / "p/.vxmodinstall/journal";
  ::setenv("LD_PRELOAD", VXM_SWAPINJ_LIB, 1);
  ::setenv("VXM_PAUSE_RENAMED_TO", "/.vxmodinstall/journal", 1);
  ::setenv("VXM_PAUSE_MS", "1000", 1);
  tooltest::Spawned running({"-port", "7002", "-force", root / "p"}, -1, VXMODINSTALL_BIN);
  for (const char* name : {"LD_PRELOAD", "VXM_PAUSE_RENAMED_TO", "VXM_PAUSE_MS"}) ::unsetenv(name);
  for (int i = 0; i < 500 && !exists(journal); ++i) ::usleep(2000);
  ASSERT_TRUE(exists(journal));
  const RunResult recovered = run({"-recover", root / "p"});
  const RunResult done = running.wait();
  EXPECT_EQ(recovered.status, 0) << recovered.err;
  EXPECT_EQ(recovered.out, "vxmodinstall: nothing to recover\n") << recovered.err;
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_TRUE(read_file(a) == Swapped::with_record(product_bytes({kRecord}), kPorted));
  EXPECT_FALSE(exists(journal));
}
// The product's directory moved aside and replaced by a link to another
// product once the run has walked it, just before the run opens its state
// directory: the run keeps to the directory it walked, and the other
// product's state directory (a list of backups and a journal that a run
// cut short left there) is neither read nor written.
TEST(ModinstallSwap, ProductSwappedForALinkAfterTheWalkLeavesAnotherStateDirAlone) {
  TempDir root;
  const std::string bytes = product_bytes({kRecord});
  put(root, "p/bin/prog", bytes);
  put(root, "v/bin/prog", bytes);
  put(root, "v/.vxmodinstall/backups", "vxmodinstall backups 1\nprepare\n");
  put(root, "v/.vxmodinstall/journal", "the journal of v's run");
  ASSERT_EQ(::chmod((root / "v/.vxmodinstall").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((root / "p/.vxmodinstall").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((root / "v").c_str(), (root / "p-link").c_str()), 0);
  const auto other = snapshot(root / "v");
  ::setenv("VXM_SWAP_WHEN", (root / "p/.vxmodinstall").c_str(), 1);
  ::setenv("VXM_SWAP_ASIDE", (root / "p-walked").c_str(), 1);
  RunResult r;
  {
    // At the second open of the state directory: once every check of the
    // run has passed, as it makes its first backup.
    ScopedSwap swap(root / "p", root / "p-link", 2);
    tooltest::Spawned s({"-port", "7300", "-force", root / "p"}, -1, program_under_test());
    r = s.wait();
  }
  ::unsetenv("VXM_SWAP_WHEN");
  ::unsetenv("VXM_SWAP_ASIDE");
  ASSERT_TRUE(exists(root / "p-walked/bin/prog")) << "the product was not swapped";
  EXPECT_TRUE(snapshot(root / "v") == other) << r.err << "the other product was touched:\n"
                                             << names_of(snapshot(root / "v"));
  // What the run wrote, it wrote in the product it walked.
  if (r.status == 0) {
    EXPECT_TRUE(read_file(root / "p-walked/bin/prog") == Swapped::with_record(bytes, kPorted))
        << r.err;
  } else {
    EXPECT_TRUE(read_file(root / "p-walked/bin/prog") == bytes) << r.err;
  }
}

#else
TEST(ModinstallSwap, NeedsThePreloadedLibrary) {
  GTEST_SKIP() << "a sanitizer build cannot preload the swapping library";
}
#endif

}  // namespace
