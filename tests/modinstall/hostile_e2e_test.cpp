// vxmodinstall run by root on a product that others may own or write, and
// after a crash: journals it may not trust, journals inside the product,
// files replaced since the crash, and names that imitate escapes.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

#include "engine/search.h"
#include "journal_fixture.h"
#include "modinstall_test_util.h"
#include "vxmodinstall/journal.h"
#include "vxmodinstall/state_dir.h"

namespace {

using namespace mitest;

const std::string kRecord = record_of(kFields);
const std::string kPorted = record_of(fields_with(1, "65001"));

// The journal that a run cut short leaves in state for files that hold
// kPorted now and held kRecord before (one block each, as product_bytes()).
void leave_journal(const std::string& state, const std::vector<std::string>& files) {
  mitest::leave_journal(state, files, kRecord, kPorted);
}

// Another user's junk journal in a directory everyone may write (a 1777
// ancestor of the product) is no journal of this run: every mode names it
// and goes on.
TEST(ModinstallHostile, AJournalOfAnotherUserBlocksNoMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving the journal to another user needs root";
  TempDir root;
  ASSERT_EQ(::chmod(root.path().c_str(), 01777), 0);
  const std::string file = put(root, "p/bin/prog", product_bytes({kRecord}));
  put(root, ".vxmodinstall/journal", "junk");
  ASSERT_EQ(::chown((root / ".vxmodinstall").c_str(), 12345, 12345), 0);
  ASSERT_EQ(::chown((root / ".vxmodinstall/journal").c_str(), 12345, 12345), 0);
  const std::string notice =
      "vxmodinstall: journal " + resolved(root / ".vxmodinstall/journal") + " is ignored: ";
  const struct {
    std::vector<std::string> args;
  } modes[] = {{{"-show", root / "p"}},
               {{"-port", "65001", "-force", "-dryrun", root / "p"}},
               {{"-port", "65001", "-force", root / "p"}},
               {{"-recover", root / "p"}}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.args.front());
    const RunResult r = run(m.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(notice), std::string::npos) << r.err;
  }
  EXPECT_TRUE(read_file(file) == tooltest::written_at(product_bytes({kRecord}),
                                                      {static_cast<size_t>(product_offsets(1)[0])},
                                                      kPorted));
  EXPECT_EQ(read_file(root / ".vxmodinstall/journal"), "junk");
}

// A run whose first operand was a file inside the product keeps its
// journal in that file's directory: a run on the whole product sees it.
TEST(ModinstallHostile, AJournalInsideTheProductIsPending) {
  TempDir root;
  const std::string before = product_bytes({kRecord});
  const std::string after =
      tooltest::written_at(before, {static_cast<size_t>(product_offsets(1)[0])}, kPorted);
  const std::string prog = put(root, "p/bin/prog", after);
  const std::string lib = put(root, "p/lib/libx.so", before);
  leave_journal(root / "p/bin/.vxmodinstall", {prog});
  const RunResult show = run({"-show", "-json", root / "p"});
  EXPECT_EQ(show.status, 4) << show.err;
  EXPECT_NE(show.err.find("is pending"), std::string::npos) << show.err;
  const RunResult modify = run({"-port", "7100", "-force", root / "p"});
  EXPECT_EQ(modify.status, 7) << modify.err;
  EXPECT_NE(modify.err.find("run vxmodinstall -recover first"), std::string::npos) << modify.err;
  EXPECT_TRUE(read_file(lib) == before);
  const RunResult recover = run({"-recover", root / "p"});
  EXPECT_EQ(recover.status, 0) << recover.err;
  EXPECT_NE(recover.out.find("1 file restored of 1 listed"), std::string::npos) << recover.out;
  EXPECT_TRUE(read_file(prog) == before);
  EXPECT_FALSE(exists(root / "p/bin/.vxmodinstall/journal"));
}

// After a crash one file was replaced by a copy (cp -p f t && mv t f):
// the others are put back, the journal keeps the one, names it, and
// -discard drops it after printing what it held.
TEST(ModinstallHostile, AFileReplacedSinceTheCrashStrandsNoOther) {
  TempDir root;
  const std::string before = product_bytes({kRecord});
  const std::string after =
      tooltest::written_at(before, {static_cast<size_t>(product_offsets(1)[0])}, kPorted);
  std::vector<std::string> files;
  for (const char* name : {"p/a", "p/b", "p/c"}) files.push_back(put(root, name, after));
  leave_journal(root / "p/.vxmodinstall", files);
  write_file(root / "p/b.t", after);
  ASSERT_EQ(::rename((root / "p/b.t").c_str(), files[1].c_str()), 0);
  const RunResult recover = run({"-recover", root / "p"});
  EXPECT_EQ(recover.status, 3) << recover.err;
  EXPECT_NE(
      recover.err.find(resolved(files[1]) + " is no longer the file it lists; it was not put back"),
      std::string::npos)
      << recover.err;
  EXPECT_NE(recover.err.find("-recover -discard"), std::string::npos) << recover.err;
  EXPECT_TRUE(read_file(files[0]) == before);
  EXPECT_TRUE(read_file(files[2]) == before);
  EXPECT_TRUE(read_file(files[1]) == after);
  // Every other mode still refuses while the journal lists b.
  EXPECT_EQ(run({"-port", "7100", "-force", root / "p"}).status, 7);
  const RunResult dropped = run({"-recover", "-discard", root / "p"});
  EXPECT_EQ(dropped.status, 0) << dropped.err;
  EXPECT_NE(dropped.out.find("held 1 file:\n  " + resolved(files[1]) + ": 1 block at " +
                             std::to_string(product_offsets(1)[0])),
            std::string::npos)
      << dropped.out;
  EXPECT_FALSE(exists(root / "p/.vxmodinstall/journal"));
  EXPECT_TRUE(read_file(files[1]) == after);
  EXPECT_EQ(run({"-show", root / "p"}).status, 4);  // the files disagree, no journal pending
}

// A name holding a backslash and the three characters after it shows as
// such, not as the control byte its escape stands for: in either tool's
// messages and in vxmodinstall's report.
TEST(ModinstallHostile, ABackslashInANameIsShownDoubled) {
  TempDir root;
  put(root, "p/a\\x1bz", product_bytes({kRecord}));
  const RunResult modify = run({"-port", "65001", "-force", root / "p"});
  EXPECT_EQ(modify.status, 0) << modify.err;
  EXPECT_NE(modify.out.find("/p/a\\\\x1bz: wrote 1 block at"), std::string::npos) << modify.out;
  put(root, "q/a\x1bz", "no block here");
  const RunResult none = run({"-show", root / "q/a\x1bz"});
  EXPECT_NE(none.err.find("/q/a\\x1bz"), std::string::npos) << none.err;
  tooltest::Spawned patch({"-show", root / "p/missing\\x1b"}, -1, VXPATCHINST_BIN);
  const RunResult shown = patch.wait();
  EXPECT_EQ(shown.status, 3);
  EXPECT_NE(shown.err.find("/p/missing\\\\x1b'"), std::string::npos) << shown.err;
}

// A product whose one file went through two modifies: its ".orig" holds
// kRecord, its ".bak" port 7100; the file port 7200.
struct Backed {
  TempDir root;
  std::string dir = root / "p";
  std::string file;
  std::string backup;  // the ".bak"
  Backed() {
    file = put(root, "p/bin/prog", product_bytes({kRecord}));
    EXPECT_EQ(run({"-port", "7100", "-force", dir}).status, 0);
    EXPECT_EQ(run({"-port", "7200", "-force", dir}).status, 0);
    backup = dir + "/.vxmodinstall/backup" + resolved(file) + ".bak";
    EXPECT_TRUE(exists(backup));
  }
  std::string holding(const std::vector<std::string>& fields) const {
    return tooltest::written_at(product_bytes({kRecord}),
                                {static_cast<size_t>(product_offsets(1)[0])}, record_of(fields));
  }
};

// -restore takes from a backup only a block that is pristine or a faithful
// record, from a state directory and mirror it may trust: anything else
// refuses and writes nothing.
TEST(ModinstallHostile, RestoreTakesOnlyAFaithfulRecordFromATrustedBackup) {
  struct Case {
    const char* name;
    void (*spoil)(const Backed& b);
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"MalformedRecord",
       [](const Backed& b) {
         // Another instance with a port that does not read back and a
         // seventh field.
         write_file(b.backup, b.holding({"other", "099999", "evil", "/h", "/d", "N", "seventh"}),
                    0400);
       },
       6, "holds a malformed record at"},
      {"StateDirOfAnotherUser",
       [](const Backed& b) {
         if (::chown((b.dir + "/.vxmodinstall").c_str(), 12345, 12345) != 0) ADD_FAILURE();
       },
       3, "is not owned by this user or is writable by others"},
      {"MirrorDirWritableByOthers",
       [](const Backed& b) {
         const std::string mirror = b.backup.substr(0, b.backup.rfind('/'));
         if (::chmod(mirror.c_str(), 0777) != 0) ADD_FAILURE();
       },
       3, "is not owned by this user or is writable by others"},
      {"MirrorDirALink",
       [](const Backed& b) {
         const std::string mirror = b.backup.substr(0, b.backup.rfind('/'));
         put(b.root, "evil/prog.bak", b.holding({"other", "9", "evil", "/h", "/d", "N"}));
         ::rename(mirror.c_str(), (mirror + ".aside").c_str());
         if (::symlink((b.root / "evil").c_str(), mirror.c_str()) != 0) ADD_FAILURE();
       },
       3, "is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (::geteuid() != 0 && std::string(c.name) == "StateDirOfAnotherUser") continue;
    Backed b;
    c.spoil(b);
    const std::string before = read_file(b.file);
    const RunResult r = run({"-restore", b.dir});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(b.file) == before);
  }
}

#ifdef VXM_SWAPINJ_LIB
// The owner of the product directory renames root's state directory aside
// and puts a tree of their own in its place just as the run opens the
// backup, and swaps the two back at the run's next open: the run reads root's backup through the
// directory it holds, or refuses; it never writes the record the other user chose.
TEST(ModinstallHostile, RestoreNeverReadsABackupSwappedIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "a state directory of another user needs root";
  Backed b;
  const std::string forged = b.holding({"other", "9", "evil", "/h", "/d", "N"});
  const std::string evil = b.root / "evil";
  put(b.root, "evil/backup" + resolved(b.file) + ".bak", forged);
  tooltest::Spawned owned({"chown", "-R", "12345:12345", evil}, -1, "/usr/bin/env");
  ASSERT_EQ(owned.wait().status, 0);
  ::setenv("LD_PRELOAD", VXM_SWAPINJ_LIB, 1);
  ::setenv("VXM_SWAP_PATH", (b.dir + "/.vxmodinstall").c_str(), 1);
  ::setenv("VXM_SWAP_FROM", evil.c_str(), 1);
  ::setenv("VXM_SWAP_WHEN", b.backup.c_str(), 1);
  ::setenv("VXM_SWAP_ASIDE", (b.dir + "/.roots").c_str(), 1);
  ::setenv("VXM_SWAP_BACK_WHEN", "*", 1);
  const RunResult r = run({"-restore", b.dir});
  for (const char* name : {"LD_PRELOAD", "VXM_SWAP_PATH", "VXM_SWAP_FROM", "VXM_SWAP_WHEN",
                           "VXM_SWAP_ASIDE", "VXM_SWAP_BACK_WHEN"}) {
    ::unsetenv(name);
  }
  // Nothing of the other user's tree was read.
  EXPECT_EQ(r.err.find(evil), std::string::npos) << r.err;
  ASSERT_TRUE(exists(evil + "/backup")) << "the state directory was not swapped back: " << r.err;
  EXPECT_FALSE(read_file(b.file) == forged) << r.out << r.err;
  if (r.status == 0) {
    EXPECT_TRUE(read_file(b.file) == b.holding(fields_with(1, "7100")));
  }
}
#endif

// A file that shares its inode with a name outside what the run changes
// (a snapshot made with cp -al, another product) is refused unless -force:
// the other name would change too. Names inside the product count once.
TEST(ModinstallHostile, AFileLinkedFromOutsideIsRefusedUnlessForced) {
  const std::string ported = tooltest::written_at(
      product_bytes({kRecord}), {static_cast<size_t>(product_offsets(1)[0])}, kPorted);
  const struct {
    const char* name;
    bool outside;  // a second name outside the product
    bool force;
    int status;
    // More operands after the product (relative to the test's directory),
    // which reach the file again by a name already counted; "p/alias" is a
    // symbolic link to it.
    std::vector<std::string> also = {};
  } cases[] = {
      {"LinkInside", false, false, 0},
      {"LinkOutside", true, false, 3},
      {"LinkOutsideForced", true, true, 0},
      {"LinkInsideOverlappingOperands", false, false, 0, {"p/bin/prog"}},
      {"LinkOutsideOverlappingOperands", true, false, 3, {"p/bin/prog"}},
      {"LinkOutsideThreeOverlappingOperands", true, false, 3, {"p/bin", "p/bin/prog"}},
      {"LinkOutsideThroughASymbolicLink", true, false, 3, {"p/alias"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const std::string prog = put(root, "p/bin/prog", product_bytes({kRecord}));
    const std::string other = c.outside ? root / "snapshot-prog" : root / "p/lib/prog";
    if (!c.outside) make_dirs(root, "p/lib");
    ASSERT_EQ(::link(prog.c_str(), other.c_str()), 0);
    ASSERT_EQ(::symlink("bin/prog", (root / "p/alias").c_str()), 0);
    std::vector<std::string> args = {"-port", "65001", root / "p"};
    for (const std::string& operand : c.also) args.push_back(root / operand);
    if (c.force) args.insert(args.begin(), "-force");
    const RunResult mod = run(args);
    EXPECT_EQ(mod.status, c.status) << mod.err;
    if (c.status == 0) {
      EXPECT_TRUE(read_file(prog) == ported);
      continue;
    }
    EXPECT_NE(mod.err.find(prog + " has 2 hard links, 1 more than this run changes"),
              std::string::npos)
        << mod.err;
    EXPECT_TRUE(read_file(other) == product_bytes({kRecord}));
    // vxpatchinst: any second name is outside what it changes.
    tooltest::Spawned patch({"-port", "65001", prog}, -1, VXPATCHINST_BIN);
    const RunResult one = patch.wait();
    EXPECT_EQ(one.status, 3) << one.err;
    EXPECT_NE(one.err.find(prog + " has 2 hard links"), std::string::npos) << one.err;
    EXPECT_TRUE(read_file(other) == product_bytes({kRecord}));
    tooltest::Spawned forced({"-force", "-port", "65001", prog}, -1, VXPATCHINST_BIN);
    EXPECT_EQ(forced.wait().status, 0);
  }
}

// A soft limit on open files below what the product needs is no limit of
// the system: the run raises it to the hard limit, and the dry run and the
// real run both change every file.
TEST(ModinstallHostile, TheSoftDescriptorLimitIsRaisedToTheHardOne) {
  struct rlimit files;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_max < 1024) GTEST_SKIP() << "the hard limit is below what 200 files need";
  TempDir root;
  std::vector<std::string> paths;
  for (int i = 0; i < 200; ++i) {
    paths.push_back(put(root, "p/f" + std::to_string(i), product_bytes({kRecord})));
  }
  for (const bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "real run");
    std::vector<std::string> args = {
        "-c", "ulimit -Sn 64 && exec \"$0\" \"$@\"", VXMODINSTALL_BIN, "-port", "65001", "-force"};
    if (dry) args.push_back("-dryrun");
    args.push_back(root / "p");
    tooltest::Spawned s(args, -1, "/bin/sh");
    const RunResult r = s.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(dry ? "200 files to change" : "200 files changed"), std::string::npos)
        << r.out;
  }
  const std::string ported = tooltest::written_at(
      product_bytes({kRecord}), {static_cast<size_t>(product_offsets(1)[0])}, kPorted);
  for (const std::string& path : paths) EXPECT_TRUE(read_file(path) == ported) << path;
}

// A report that cannot be written (standard output is /dev/full) fails
// the run once every file holds the new record: the message says so and
// never that nothing changed.
TEST(ModinstallHostile, AFailureAfterTheCommitPointSaysEveryFileChanged) {
  TempDir root;
  const std::string file = put(root, "p/bin/prog", product_bytes({kRecord}));
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  tooltest::Spawned s({"-port", "65001", "-force", root / "p"}, full, VXMODINSTALL_BIN);
  ::close(full);
  const RunResult r = s.wait();
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("error writing standard output"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("vxmodinstall: every file holds the new record"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("no file was changed"), std::string::npos) << r.err;
  EXPECT_TRUE(read_file(file) == tooltest::written_at(product_bytes({kRecord}),
                                                      {static_cast<size_t>(product_offsets(1)[0])},
                                                      kPorted));
}

#ifdef VXM_SWAPINJ_LIB
// Runs vxmodinstall with the swap library and env, each "NAME=value".
RunResult run_swapped(const std::vector<std::string>& args,
                      const std::vector<std::pair<const char*, std::string>>& env,
                      bool kill_at_journal = false, const std::string& journal = "") {
  ::setenv("LD_PRELOAD", VXM_SWAPINJ_LIB, 1);
  for (const auto& [name, value] : env) ::setenv(name, value.c_str(), 1);
  tooltest::Spawned s(args, -1, VXMODINSTALL_BIN);
  ::unsetenv("LD_PRELOAD");
  for (const auto& [name, value] : env) ::unsetenv(name);
  if (kill_at_journal) {
    for (int i = 0; i < 2500 && !exists(journal); ++i) ::usleep(2000);
    ::kill(s.pid(), SIGKILL);
  }
  return s.wait();
}

// A run killed once its journal is in place (before it writes a file)
// leaves that journal in the product's state directory.
void kill_at_journal(const std::string& product,
                     std::vector<std::string> fields = {"-port", "65001"}) {
  fields.insert(fields.end(), {"-force", product});
  const RunResult killed = run_swapped(
      fields, {{"VXM_PAUSE_RENAMED_TO", "/.vxmodinstall/journal"}, {"VXM_PAUSE_MS", "20000"}}, true,
      product + "/.vxmodinstall/journal");
  ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
}

// While -recover plays back mp2's journal, mp2's owner swaps its state
// directory for a link to another product's: the journal that goes is
// mp2's own, never the other product's.
TEST(ModinstallHostile, RecoverRemovesNoJournalButItsOwn) {
  TempDir root;
  const std::string prog = put(root, "mp2/prog", product_bytes({kRecord}));
  put(root, "victim/prog", product_bytes({kRecord}));
  kill_at_journal(root / "mp2");
  kill_at_journal(root / "victim");
  const std::string victim_journal = root / "victim/.vxmodinstall/journal";
  ASSERT_TRUE(exists(victim_journal));
  const std::string victim_bytes = read_file(victim_journal);
  ASSERT_EQ(::symlink((root / "victim/.vxmodinstall").c_str(), (root / "mp2/link").c_str()), 0);
  // Just as the playback opens mp2's file.
  const RunResult r =
      run_swapped({"-recover", root / "mp2"}, {{"VXM_SWAP_PATH", root / "mp2/.vxmodinstall"},
                                               {"VXM_SWAP_FROM", root / "mp2/link"},
                                               {"VXM_SWAP_ASIDE", root / "mp2/.aside"},
                                               {"VXM_SWAP_WHEN", resolved(prog)}});
  ASSERT_TRUE(exists(root / "mp2/.aside")) << "the state directory was not swapped: " << r.err;
  EXPECT_TRUE(exists(victim_journal))
      << "the other product's journal was removed: " << r.out << r.err;
  EXPECT_TRUE(read_file(victim_journal) == victim_bytes);
  EXPECT_FALSE(exists(root / "mp2/.aside/journal")) << r.err;
}
// Runs a system command; its result.
RunResult sh(const std::vector<std::string>& args) {
  tooltest::Spawned s(args, -1, "/usr/bin/env");
  return s.wait();
}

// An image attached to a loop device, detached at the end.
struct AttachedLoop {
  std::string device;
  explicit AttachedLoop(const std::string& image) {
    const RunResult attached = sh({"losetup", "-f", "--show", image});
    if (attached.status == 0) device = attached.out.substr(0, attached.out.find('\n'));
  }
  AttachedLoop(const AttachedLoop&) = delete;
  AttachedLoop& operator=(const AttachedLoop&) = delete;
  ~AttachedLoop() {
    if (!device.empty()) sh({"losetup", "-d", device});
  }
};

// A file system image attached to a loop device and mounted.
class LoopMount {
 public:
  LoopMount(const std::string& image, const std::string& at) : at_(at) {
    const RunResult attached = sh({"losetup", "-f", "--show", image});
    if (attached.status != 0) return;
    device_ = attached.out.substr(0, attached.out.find('\n'));
    mounted_ = sh({"mount", device_, at}).status == 0;
  }
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;
  ~LoopMount() { unmount(); }
  bool ok() const { return mounted_; }
  void unmount() {
    if (mounted_) sh({"umount", at_});
    if (!device_.empty()) sh({"losetup", "-d", device_});
    mounted_ = false;
    device_.clear();
  }

 private:
  std::string at_;
  std::string device_;
  bool mounted_ = false;
};

// A reboot that numbers the disk anew: the run was killed after writing
// its file, and the image comes back on another loop device (another
// device number, the same inodes). -recover puts the file back.
TEST(ModinstallHostile, RecoverAfterTheDeviceIsNumberedAnew) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
  TempDir root;
  const std::string image = root / "disk.img";
  const std::string mnt = root / "mnt";
  ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
  if (sh({"truncate", "-s", "32M", image}).status != 0 ||
      sh({"mkfs.ext4", "-q", image}).status != 0) {
    GTEST_SKIP() << "no mkfs.ext4";
  }
  const std::string before = product_bytes({kRecord});
  const std::string after =
      tooltest::written_at(before, {static_cast<size_t>(product_offsets(1)[0])}, kPorted);
  struct stat first;
  {
    LoopMount disk(image, mnt);
    if (!disk.ok()) GTEST_SKIP() << "cannot attach and mount a loop device here";
    const std::string prog = mnt + "/p/bin/prog";
    make_dirs(root, "mnt/p/bin");
    write_file(prog, before);
    kill_at_journal(mnt + "/p");
    // What the killed run would have written next.
    write_file(prog, after);
    ASSERT_EQ(::stat(prog.c_str(), &first), 0);
  }
  // Another image takes the loop device the disk had.
  const std::string other = root / "other.img";
  ASSERT_EQ(sh({"truncate", "-s", "1M", other}).status, 0);
  const AttachedLoop held(other);
  ASSERT_FALSE(held.device.empty());
  LoopMount disk(image, mnt);
  ASSERT_TRUE(disk.ok());
  const std::string prog = mnt + "/p/bin/prog";
  struct stat now;
  ASSERT_EQ(::stat(prog.c_str(), &now), 0);
  if (now.st_dev == first.st_dev) {
    // Another process took the other loop device meanwhile.
    GTEST_SKIP() << "the disk came back under the same device number";
  }
  EXPECT_EQ(now.st_ino, first.st_ino);
  const RunResult r = run({"-recover", mnt + "/p"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(prog) == before);
  EXPECT_FALSE(exists(mnt + "/p/.vxmodinstall/journal"));
  disk.unmount();
}
// A power loss tore the record's write at sector boundaries: the area
// holds old bytes, then new ones, then old ones again. -recover takes it
// for a write of the new record and puts the old one back; a byte that is
// neither still refuses.
TEST(ModinstallHostile, RecoverTakesAnAreaTornAtSectors) {
  for (const bool spoiled : {false, true}) {
    SCOPED_TRACE(spoiled ? "a byte neither old nor new" : "torn");
    TempDir root;
    const std::string before = product_bytes({kRecord});
    const std::string prog = put(root, "p/bin/prog", before);
    // A record long enough to cross two sector boundaries.
    const std::string home = "/opt/" + std::string(1000, 'h');
    kill_at_journal(root / "p", {"-insthome", home});
    const std::string record = record_of(fields_with(3, home));
    const size_t at = static_cast<size_t>(product_offsets(1)[0]);
    const std::string written = tooltest::written_at(before, {at}, record);
    std::string torn = written;
    // Sectors of the file: the area's first bytes (to a 512-byte boundary
    // of the file) new, the next sector old, the rest new.
    const size_t boundary = (at / 512 + 1) * 512;
    for (size_t k = boundary; k < boundary + 512 && k < at + kRecordAreaSize; ++k)
      torn[k] = before[k];
    ASSERT_NE(torn, before);
    ASSERT_NE(torn, written);
    if (spoiled) torn[at + 1] = '\x7f';
    write_file(prog, torn);
    const RunResult r = run({"-recover", root / "p"});
    if (spoiled) {
      EXPECT_EQ(r.status, 3) << r.err;
      EXPECT_NE(r.err.find("holds neither the old nor the new record"), std::string::npos) << r.err;
      EXPECT_TRUE(read_file(prog) == torn);
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(read_file(prog) == before);
    }
  }
}
// Another program holds a file of the journal locked: -recover waits as
// -wait says, says so after a second, and then gives up naming the file
// (status 8), writing nothing.
TEST(ModinstallHostile, RecoverWaitsForAFileLockAsWaitSays) {
  TempDir root;
  const std::string prog = put(root, "p/prog", product_bytes({kRecord}));
  kill_at_journal(root / "p");
  const int held = ::open(prog.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const RunResult r = run({"-recover", "-wait", "2", root / "p"});
  ::close(held);
  EXPECT_EQ(r.status, 8) << r.err;
  EXPECT_NE(r.err.find("waiting for"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(prog), std::string::npos) << r.err;
  EXPECT_TRUE(exists(root / "p/.vxmodinstall/journal"));
  EXPECT_EQ(run({"-recover", root / "p"}).status, 0);
  EXPECT_FALSE(exists(root / "p/.vxmodinstall/journal"));
}
// After a crash the product's owner moves a directory of the product
// elsewhere and leaves a link to it in its place: the file is still the
// inode the journal lists, but it lies outside the product now, and
// -recover does not write it.
TEST(ModinstallHostile, RecoverWritesNoFileMovedOutOfTheProduct) {
  TempDir root;
  const std::string before = product_bytes({kRecord});
  const std::string prog = put(root, "p/sub/prog", before);
  kill_at_journal(root / "p");
  const std::string after =
      tooltest::written_at(before, {static_cast<size_t>(product_offsets(1)[0])}, kPorted);
  write_file(prog, after);
  make_dirs(root, "q");
  ASSERT_EQ(::rename((root / "p/sub").c_str(), (root / "q/sub").c_str()), 0);
  ASSERT_EQ(::symlink((root / "q/sub").c_str(), (root / "p/sub").c_str()), 0);
  const RunResult r = run({"-recover", root / "p"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("is no longer the file it lists"), std::string::npos) << r.err;
  EXPECT_TRUE(read_file(root / "q/sub/prog") == after) << "a file outside the product was written";
  EXPECT_TRUE(exists(root / "p/.vxmodinstall/journal"));
}
#endif

}  // namespace
