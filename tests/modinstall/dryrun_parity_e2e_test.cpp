// vxmodinstall's dry run beside its real run where a run stops at a limit
// of the process or of the file system, or at what surrounds a backup:
// in each setup the dry run ends with the real run's status and messages
// (naming the same file of the product) and leaves the product as it
// found it. Setups that need root (mounts, inode flags) skip otherwise.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "modinstall_test_util.h"
#include "unique_fd.h"
#include "vxmodinstall/backup_names.h"
#include "scratch_fs.h"

namespace {

using namespace mitest;
using tooltest::Undo;
using Args = std::vector<std::string>;

const std::string kRecord = record_of(kFields);

bool is_root() {
  return ::geteuid() == 0;
}

// vxmodinstall under a shell limit ("ulimit -f 100"; empty: none), with no
// descriptor of this process but the standard ones.
RunResult run_limited(const std::string& limit, const Args& args) {
  if (limit.empty()) return run(args);
  Args all = {"-c",
              "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"; "
              "for f in /proc/$$/fd/*; do n=${f##*/}; "
              "if [ \"$n\" -gt 2 ]; then eval \"exec $n>&-\" 2>/dev/null; fi; done; " +
                  limit + " && exec \"$0\" \"$@\"",
              VXMODINSTALL_BIN};
  all.insert(all.end(), args.begin(), args.end());
  tooltest::Spawned s(all, -1, "/bin/bash");
  return s.wait();
}

// Makes dir and every directory above it that is missing (mode 0755).
void make_dirs_to(const std::string& dir) {
  for (size_t at = 1; (at = dir.find('/', at)) != std::string::npos; ++at) {
    ::mkdir(dir.substr(0, at).c_str(), 0755);
  }
  ::mkdir(dir.c_str(), 0755);
}

// The product dir made of files (name relative to dir, bytes).
std::string make_product(const std::string& dir,
                         const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [name, bytes] : files) {
    const std::string path = dir + "/" + name;
    make_dirs_to(path.substr(0, path.rfind('/')));
    write_file(path, bytes);
  }
  return dir;
}

// A file of about size bytes with one block holding kRecord.
std::string installed(size_t size) {
  std::string bytes = product_bytes({kRecord});
  if (bytes.size() < size) bytes += std::string(size - bytes.size(), 'z');
  return bytes;
}

// A file whose one block (holding kRecord) starts at 200 KiB.
std::string late_block() {
  return std::string(200 * 1024, 'h') + product_bytes({kRecord}, 0);
}

std::string parent_of(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

// The backup stem of file in the state directory of the product dir, its
// directories made as a run makes them (the state directory 0700).
std::string mirror_of(const std::string& dir, const std::string& file) {
  char* real = ::realpath(file.c_str(), nullptr);
  const std::string out = dir + "/.vxmodinstall/backup" + (real != nullptr ? real : "");
  std::free(real);
  make_dirs_to(parent_of(out));
  ::chmod((dir + "/.vxmodinstall").c_str(), 0700);
  return out;
}

struct RunSetup {
  std::string product;  // the operand; empty: skipped (why says why)
  std::string limit;    // a shell limit for both runs, or empty
  Args options = {"-admin", "x"};
  uid_t user = 0;  // another user who runs both (kOtherUser), or 0: this one
};

constexpr uid_t kOtherUser = 4242;
constexpr uid_t kThirdUser = 4343;

// vxmodinstall as another user runs it: a copy that user can reach.
const tooltest::ProgramCopy& tool_copy() {
  static const tooltest::ProgramCopy copy(VXMODINSTALL_BIN);
  return copy;
}

RunResult run_setup(const RunSetup& s, const Args& args) {
  if (s.user != 0) return tool_copy().run_as(s.user, args);
  return run_limited(s.limit, args);
}

// A product dir of one file lib/x that kOtherUser owns (and may write),
// in directories every user may enter; false (and *why) when another user
// cannot reach it.
std::string others_product(const TempDir& dir, std::string* why) {
  if (!tool_copy().unreachable().empty()) {
    *why = tool_copy().unreachable();
    return std::string();
  }
  ::chmod(dir.path().c_str(), 0755);
  const std::string product = make_product(dir / "p", {{"lib/x", installed(0)}});
  (void)!::chown((product + "/lib/x").c_str(), kOtherUser, kOtherUser);
  return product;
}

struct ParityCase {
  const char* name;
  bool needs_root;
  std::function<RunSetup(const TempDir&, Undo*, std::string* why)> make;
  int status;        // the real run's
  std::string says;  // part of the real run's messages: the setup did stop it
};

// A product of n files under a limit of `limit` open files.
RunSetup many_files(const TempDir& dir, int n, std::string* why, int limit = 1024) {
#if defined(__SANITIZE_ADDRESS__)
  *why = "the sanitizer runtime needs free descriptors; the release build runs this";
  (void)dir;
  (void)n;
  (void)limit;
  return RunSetup{};
#else
  (void)why;
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "lib/f%03d", i);
    files.emplace_back(name, installed(0));
  }
  return RunSetup{make_product(dir / "p", files), "ulimit -n " + std::to_string(limit)};
#endif
}

// A tmpfs of size at dir/small; empty (and *why says so) when none can be
// mounted.
std::string small_file_system(const TempDir& dir, const char* size, Undo* undo, std::string* why) {
  const std::string at = dir / "small";
  ::mkdir(at.c_str(), 0755);
  const std::string options = std::string("size=") + size;
  if (tooltest::mount_tmpfs(at, options.c_str(), undo)) return at;
  *why = "no tmpfs mount";
  return std::string();
}

// A product of one file whose last run was killed once it had listed its
// backup and made the copy, before its journal was in place: the list (a
// run not committed) and the pending copy, no journal.
RunSetup left_by_killed_run(const TempDir& dir) {
  const std::string product = make_product(dir / "p", {{"a", installed(0)}});
  const std::string final_name = mirror_of(product, product + "/a") + ".orig";
  const std::string state = product + "/.vxmodinstall";
  PendingBackup b;
  b.final = final_name.substr(state.size() + 1);
  b.pending = pending_name_of(b.final);
  make_dirs_to(parent_of(state + "/" + b.pending));
  write_file(state + "/" + b.pending, installed(0));
  vxc::UniqueFd held(::open(state.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_TRUE(write_backup_names(state, held.get(), BackupPhase::kPrepare, {b}).ok());
  return RunSetup{product, ""};
}

std::vector<ParityCase> cases() {
  return {
      // The process's limits.
      {"FileSizeLimit", false,
       [](const TempDir& dir, Undo*, std::string*) {
         // The second file in the walk is the one above the limit.
         return RunSetup{make_product(dir / "p", {{"a/small", installed(20000)},
                                                  {"b/big", installed(208 * 1024)},
                                                  {"c/small", installed(20000)}}),
                         "ulimit -f 100"};
       },
       3, "b/big is 212992 bytes, the file size limit of this process is 102400"},
      // A block beyond the limit: without backups the write itself would
      // cross it; with them the backup fails first, in both runs.
      {"BlockPastTheFileSizeLimit", false,
       [](const TempDir& dir, Undo*, std::string*) {
         return RunSetup{make_product(dir / "p", {{"a", installed(0)}, {"b", late_block()}}),
                         "ulimit -f 100",
                         {"-nobackup", "-admin", "x"}};
       },
       3, "the record at 204800 would end at byte"},
      {"BlockPastTheFileSizeLimitWithBackups", false,
       [](const TempDir& dir, Undo*, std::string*) {
         return RunSetup{make_product(dir / "p", {{"a", installed(0)}, {"b", late_block()}}),
                         "ulimit -f 100"};
       },
       3, "the file size limit of this process is 102400; nothing was written"},
      // 250 files within 1024 descriptors (a run holds two a file), and
      // 600 beyond them.
      {"DescriptorLimit", false,
       [](const TempDir& dir, Undo*, std::string* why) { return many_files(dir, 250, why); }, 0,
       ""},
      // More files than may be open at once are changed a batch at a time;
      // a limit that leaves room for fewer than two files refuses the run.
      {"MoreFilesThanDescriptors", false,
       [](const TempDir& dir, Undo*, std::string* why) { return many_files(dir, 600, why); }, 0,
       ""},
      {"DescriptorLimitTooLow", false,
       [](const TempDir& dir, Undo*, std::string* why) { return many_files(dir, 600, why, 40); }, 3,
       "too few file descriptors left"},
      // The file system: full, or with room for some backups only, or for
      // no journal.
      {"FullFileSystem", true,
       [](const TempDir& dir, Undo* undo, std::string* why) {
         const std::string at = small_file_system(dir, "256k", undo, why);
         if (at.empty()) return RunSetup{};
         std::vector<std::pair<std::string, std::string>> files;
         for (const char* name : {"a", "b", "c", "d", "e"})
           files.emplace_back(name, installed(20000));
         const std::string product = make_product(at + "/p", files);
         tooltest::fill_file_system(at);
         return RunSetup{product, ""};
       },
       3, "No space left on device"},
      {"RoomForTwoBackupsOfFive", true,
       [](const TempDir& dir, Undo* undo, std::string* why) {
         const std::string at = small_file_system(dir, "2m", undo, why);
         if (at.empty()) return RunSetup{};
         std::vector<std::pair<std::string, std::string>> files;
         for (const char* name : {"a", "b", "c", "d", "e"}) {
           files.emplace_back(name, installed(112 * 1024));
         }
         const std::string product = make_product(at + "/p", files);
         tooltest::fill_file_system(at);
         // Two and a half copies' room.
         struct stat st;
         ::stat((at + "/filler").c_str(), &st);
         if (::truncate((at + "/filler").c_str(), st.st_size - 280 * 1024) != 0) {
           *why = "the filler cannot be cut";
           return RunSetup{};
         }
         return RunSetup{product, ""};
       },
       3, "No space left on device"},
      {"NoRoomForTheJournal", true,
       [](const TempDir& dir, Undo* undo, std::string* why) {
         const std::string at = small_file_system(dir, "256k", undo, why);
         if (at.empty()) return RunSetup{};
         const std::string product = make_product(at + "/p", {{"a", installed(20000)}});
         tooltest::fill_file_system(at);
         return RunSetup{product, "", {"-nobackup", "-admin", "x"}};
       },
       3, "can't write journal"},
      // What surrounds a backup in the state directory.
      {"BackupNameTooLong", false,
       [](const TempDir& dir, Undo*, std::string*) {
         return RunSetup{make_product(dir / "p", {{std::string(252, 'n'), installed(0)}}), ""};
       },
       3, "File name too long"},
      {"ImmutableBak", true,
       [](const TempDir& dir, Undo* undo, std::string* why) {
         const std::string product = make_product(dir / "p", {{"lib/x", installed(0)}});
         const std::string mirror = mirror_of(product, product + "/lib/x");
         write_file(mirror + ".orig", installed(0), 0400);
         write_file(mirror + ".bak", installed(0), 0400);
         if (!tooltest::set_inode_flags(mirror + ".bak", FS_IMMUTABLE_FL, 0)) {
           *why = "no inode flags";
           return RunSetup{};
         }
         undo->on_end([mirror] { tooltest::set_inode_flags(mirror + ".bak", 0, FS_IMMUTABLE_FL); });
         return RunSetup{product, ""};
       },
       3, ".bak is immutable; nothing was written"},
      {"AppendOnlyMirrorDirectory", true,
       [](const TempDir& dir, Undo* undo, std::string* why) {
         const std::string product = make_product(dir / "p", {{"lib/x", installed(0)}});
         const std::string mirror_dir = parent_of(mirror_of(product, product + "/lib/x"));
         if (!tooltest::set_inode_flags(mirror_dir, FS_APPEND_FL, 0)) {
           *why = "no inode flags";
           return RunSetup{};
         }
         undo->on_end([mirror_dir] { tooltest::set_inode_flags(mirror_dir, 0, FS_APPEND_FL); });
         return RunSetup{product, ""};
       },
       3, "is append-only; nothing was written"},
      // An append-only product directory takes the new state directory.
      {"AppendOnlyProductDirectory", true,
       [](const TempDir& dir, Undo* undo, std::string* why) {
         const std::string product = make_product(dir / "p", {{"x", installed(0)}});
         if (!tooltest::set_inode_flags(product, FS_APPEND_FL, 0)) {
           *why = "no inode flags";
           return RunSetup{};
         }
         undo->on_end([product] { tooltest::set_inode_flags(product, 0, FS_APPEND_FL); });
         return RunSetup{product, ""};
       },
       0, ""},
      {"BackupIsTheFileItself", false,
       [](const TempDir& dir, Undo*, std::string*) {
         const std::string product = make_product(dir / "p", {{"lib/x", installed(0)}});
         const std::string mirror = mirror_of(product, product + "/lib/x");
         ::symlink((product + "/lib/x").c_str(), (mirror + ".orig").c_str());
         return RunSetup{product, ""};
       },
       3, "/lib/x itself; nothing was written"},
      // Another user: what root may do and that user may not.
      {"StateDirectoryCannotBeMade", true,
       [](const TempDir& dir, Undo*, std::string* why) {
         const std::string product = others_product(dir, why);
         return RunSetup{product, "", {"-admin", "x"}, kOtherUser};
       },
       3, "/p/.vxmodinstall: Permission denied"},
      {"FileNotWritable", true,
       [](const TempDir& dir, Undo*, std::string* why) {
         const std::string product = others_product(dir, why);
         if (product.empty()) return RunSetup{};
         (void)!::chown(product.c_str(), kOtherUser, kOtherUser);
         (void)!::chown((product + "/lib/x").c_str(), 0, 0);
         return RunSetup{product, "", {"-admin", "x"}, kOtherUser};
       },
       3, "Permission denied"},
      {"StickyMirrorDirectoryOtherUsersBak", true,
       [](const TempDir& dir, Undo*, std::string* why) {
         const std::string product = others_product(dir, why);
         if (product.empty()) return RunSetup{};
         (void)!::chown(product.c_str(), kOtherUser, kOtherUser);
         const std::string mirror = mirror_of(product, product + "/lib/x");
         (void)!::chown((product + "/.vxmodinstall").c_str(), kOtherUser, kOtherUser);
         ::chmod(parent_of(mirror).c_str(), 01777);
         write_file(mirror + ".orig", installed(0), 0400);
         write_file(mirror + ".bak", installed(0), 0400);
         (void)!::chown((mirror + ".orig").c_str(), kOtherUser, kOtherUser);
         (void)!::chown((mirror + ".bak").c_str(), kThirdUser, kThirdUser);
         return RunSetup{product, "", {"-admin", "x"}, kOtherUser};
       },
       3, ".bak belongs to another user in a sticky directory"},
      {"FuseVfat", true,
       [](const TempDir& dir, Undo* undo, std::string* why) {
         const std::string at = dir / "fat";
         ::mkdir(at.c_str(), 0755);
         if (!tooltest::mount_fuse_vfat(dir, at, undo)) {
           *why = "no FUSE vfat (mkfs.vfat, fusefat)";
           return RunSetup{};
         }
         return RunSetup{make_product(at + "/p", {{"a", installed(0)}, {"b", installed(0)}}), ""};
       },
       0, ""},
      {"BackupsOfAKilledRunToSettle", false,
       [](const TempDir& dir, Undo*, std::string*) { return left_by_killed_run(dir); }, 0, ""},
      {"NothingInTheWay", false,
       [](const TempDir& dir, Undo*, std::string*) {
         return RunSetup{make_product(dir / "p", {{"a", installed(0)}, {"b/c", installed(30000)}}),
                         ""};
       },
       0, ""},
  };
}

TEST(DryRunParity, DryRunEndsAsTheRealRunInEverySetup) {
  for (const ParityCase& c : cases()) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !is_root()) {
      std::printf("vxmodinstall dry-run table %s: skipped, needs root\n", c.name);
      continue;
    }
    RunResult dry;
    RunResult real;
    {
      TempDir dir;
      Undo undo;
      std::string why;
      const RunSetup s = c.make(dir, &undo, &why);
      if (s.product.empty()) {
        std::printf("vxmodinstall dry-run table %s: skipped, %s\n", c.name, why.c_str());
        continue;
      }
      Args args = s.options;
      args.push_back(s.product);
      const auto before = snapshot(s.product);
      Args dry_args = args;
      dry_args.insert(dry_args.begin(), "-dryrun");
      dry = run_setup(s, dry_args);
      EXPECT_TRUE(snapshot(s.product) == before) << "the dry run left something:\n"
                                                 << names_of(snapshot(s.product));
      real = run_setup(s, args);
      if (c.status != 0) {
        EXPECT_TRUE(snapshot(s.product) == before) << "the failed run left something:\n"
                                                   << names_of(snapshot(s.product));
      } else {
        EXPECT_TRUE(snapshot(s.product) != before) << "the real run changed nothing";
      }
    }
    EXPECT_EQ(real.status, c.status) << real.err;
    EXPECT_NE(real.err.find(c.says), std::string::npos) << real.err;
    EXPECT_EQ(dry.status, real.status) << dry.err;
    EXPECT_EQ(dry.err, real.err);
    if (c.status == 0) {
      EXPECT_EQ(dry.out.rfind("dry run, nothing written\n", 0), 0u) << dry.out;
    }
    std::printf("vxmodinstall dry-run table %s: dry %d, real %d: %s", c.name, dry.status,
                real.status, real.err.empty() ? "\n" : real.err.c_str());
  }
}

}  // namespace

// At every limit on open files, from one that barely lets the program
// start to one that lets the run through, the dry run ends as the real
// run does: a run stops before it locks a file or not at all.
TEST(DryRunParity, EveryDescriptorLimitEndsTheSameWay) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime needs free descriptors; the release build runs this";
#endif
  bool stopped = false;
  bool went_through = false;
  for (int limit = 8; limit <= 260 && !went_through; limit += 4) {
    SCOPED_TRACE(cat(std::string("open files limit "), std::to_string(limit)));
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 20; ++i)
      files.emplace_back(cat(std::string("f"), std::to_string(i)), installed(0));
    const std::string product = make_product(dir / "p", files);
    const std::string shell_limit = cat(std::string("ulimit -n "), std::to_string(limit));
    const RunResult dry = run_limited(shell_limit, {"-dryrun", "-admin", "x", product});
    const RunResult real = run_limited(shell_limit, {"-admin", "x", product});
    // Below the descriptors that the loader itself needs, neither starts.
    if (real.status == 127) continue;
    EXPECT_EQ(dry.status, real.status) << real.err;
    EXPECT_EQ(dry.err, real.err);
    stopped = stopped || real.status == 3;
    went_through = real.status == 0;
  }
  EXPECT_TRUE(stopped) << "no limit stopped the run";
  EXPECT_TRUE(went_through) << "no limit let the run through";
}
