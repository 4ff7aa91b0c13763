// vxpatchinst among what surrounds a product file, through the real binary:
// attributes a write must keep, programs that use the file, other programs
// that change the file or its directory meanwhile, file systems and limits
// that stop a backup, odd block layouts, and text that reaches the
// terminal. Setups that need root (capabilities, inode flags, mounts,
// another user through setpriv) skip with the reason otherwise.
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tool_test_util.h"
#include "scratch_fs.h"
#include "world_fixtures.h"

namespace {

using tooltest::acl_value;
using tooltest::capability_value;
using tooltest::ClosedPort;
using tooltest::Mapper;
using tooltest::mount_fuse_vfat;
using tooltest::mount_tmpfs;
using tooltest::product;
using tooltest::read_file;
using tooltest::record;
using tooltest::record_of;
using tooltest::run_tool;
using tooltest::RunResult;
using tooltest::set_inode_flags;
using tooltest::Spawned;
using tooltest::TempDir;
using tooltest::Undo;
using tooltest::write_file;
using Args = std::vector<std::string>;

const std::string kHead = "program bytes before the block";
const std::string kTail = "and after it";
constexpr uid_t kOtherUser = 4242;
constexpr uid_t kThirdUser = 4343;

bool is_root() {
  return ::geteuid() == 0;
}

// A product file with an installed record on port (a closed one).
std::string installed(const std::string& port) {
  return product(kHead, record({"inst1", port, "dba", "/opt/i", "/opt/i/d", "Y"}), kTail);
}

std::string xattr_of(const std::string& path, const char* name) {
  char buf[512];
  const ssize_t got = ::lgetxattr(path.c_str(), name, buf, sizeof buf);
  return got < 0 ? std::string("<none>") : std::string(buf, static_cast<size_t>(got));
}

// The tool as another user runs it: a copy outside the build tree, which
// that user may not be able to reach.
const tooltest::ProgramCopy& tool_copy() {
  static const tooltest::ProgramCopy copy(VXPATCHINST_BIN);
  return copy;
}

// The tool run as another user (no groups but its own).
RunResult run_as(uid_t uid, const Args& args) {
  return tool_copy().run_as(uid, args);
}

// The tool under a shell limit ("ulimit -f 4").
RunResult run_limited(const std::string& limit, const Args& args) {
  Args all = {"-c",
              "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"; "
              "for f in /proc/$$/fd/*; do n=${f##*/}; "
              "if [ \"$n\" -gt 2 ]; then eval \"exec $n>&-\" 2>/dev/null; fi; done; " +
                  limit + " && exec \"$0\" \"$@\"",
              VXPATCHINST_BIN};
  all.insert(all.end(), args.begin(), args.end());
  Spawned s(all, -1, "/bin/bash");
  return s.wait();
}

// ---- attributes -----------------------------------------------------------

// A daemon's file capability and set-id bits stay after install and
// modify, and its backup carries none of them (it is 0400).
TEST(World, FileCapabilityAndSetIdBitsSurviveTheWrite) {
  if (!is_root()) GTEST_SKIP() << "setting a file capability needs root";
  TempDir dir;
  const std::string file = dir / "daemon";
  write_file(file, product(kHead, "", kTail), 0755);
  const std::string cap = capability_value(CAP_NET_BIND_SERVICE);
  if (::setxattr(file.c_str(), "security.capability", cap.data(), cap.size(), 0) != 0) {
    GTEST_SKIP() << "no file capabilities on " << dir.path();
  }
  ASSERT_EQ(::chmod(file.c_str(), 04755), 0);
  ASSERT_EQ(::setxattr(file.c_str(), "security.capability", cap.data(), cap.size(), 0), 0);
  ClosedPort closed;
  const RunResult install =
      run_tool({"-install", file, "inst1", closed.text(), "dba", "/h", "/d", "Y"});
  ASSERT_EQ(install.status, 0) << install.err;
  EXPECT_EQ(xattr_of(file, "security.capability"), cap);
  EXPECT_EQ(tooltest::mode_of(file) & 07777, 04755u);
  const RunResult modify = run_tool({"-zzadmin", "other", file});
  ASSERT_EQ(modify.status, 0) << modify.err;
  EXPECT_EQ(xattr_of(file, "security.capability"), cap);
  EXPECT_EQ(tooltest::mode_of(file) & 07777, 04755u);
  EXPECT_EQ(tooltest::mode_of(file + ".orig") & 07777, 0400u);
  EXPECT_EQ(xattr_of(file + ".orig", "security.capability"), "<none>");
}

// An owner who is not root: the kernel clears set-id bits on the write;
// they are put back. A file capability such an owner cannot set again
// refuses the file before anything is written.
TEST(World, OwnerKeepsSetIdBitsAndIsStoppedBeforeLosingACapability) {
  if (!is_root()) GTEST_SKIP() << "running as another user needs root (setpriv)";
  if (!tool_copy().unreachable().empty()) GTEST_SKIP() << tool_copy().unreachable();
  TempDir top;
  ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
  const std::string dir = top / "own";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chown(dir.c_str(), kOtherUser, kOtherUser), 0);
  const std::string file = dir + "/prog";
  ClosedPort closed;
  write_file(file, installed(closed.text()), 0755);
  ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::chmod(file.c_str(), 06755), 0);
  const RunResult kept = run_as(kOtherUser, {"-zzadmin", "other", file});
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(tooltest::mode_of(file) & 07777, 06755u);
  EXPECT_NE(read_file(file).find(record({"inst1", closed.text(), "other"})), std::string::npos);

  const std::string cap = capability_value(CAP_NET_BIND_SERVICE);
  if (::setxattr(file.c_str(), "security.capability", cap.data(), cap.size(), 0) != 0) {
    GTEST_SKIP() << "no file capabilities on " << dir;
  }
  const std::string before = read_file(file);
  const RunResult refused = run_as(kOtherUser, {"-zzadmin", "third", file});
  EXPECT_EQ(refused.status, 3);
  EXPECT_EQ(refused.err, "vxpatchinst: " + file +
                             " carries security.capability, which a write drops and this process "
                             "cannot set again (it needs CAP_SETFCAP); nothing was written\n");
  EXPECT_EQ(read_file(file), before);
  EXPECT_EQ(xattr_of(file, "security.capability"), cap);
}

// The backup stays 0400 and carries the file's user.* attributes and its
// ACL's named entries (granting nothing through its mask).
TEST(World, BackupCarriesUserAttributesAndTheAcl) {
  TempDir dir;
  const std::string file = dir / "prog";
  ClosedPort closed;
  write_file(file, installed(closed.text()), 0755);
  if (::setxattr(file.c_str(), "user.origin", "build 7", 7, 0) != 0) {
    GTEST_SKIP() << "no user.* attributes on " << dir.path();
  }
  const std::string acl = acl_value(kOtherUser);
  const bool has_acl =
      ::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  const RunResult r = run_tool({"-accctl", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(xattr_of(file, "user.origin"), "build 7");
  EXPECT_EQ(xattr_of(file + ".orig", "user.origin"), "build 7");
  EXPECT_EQ(tooltest::mode_of(file + ".orig") & 07777, 0400u);
  if (has_acl) {
    EXPECT_EQ(xattr_of(file, "system.posix_acl_access"), acl);
    const std::string copied = xattr_of(file + ".orig", "system.posix_acl_access");
    EXPECT_NE(copied, "<none>");
    EXPECT_NE(copied.find(std::string(reinterpret_cast<const char*>(&kOtherUser), 4)),
              std::string::npos);
  }
}

// ---- the directory and the names beside the file ------------------------

// The product's directory is renamed and a link to another directory put
// in its place while the run waits for the lock: nothing is created
// anywhere, the file is not written.
TEST(World, DirectorySwappedWhileWaitingEndsTheRun) {
  TempDir top;
  const std::string prod = top / "prod";
  const std::string other = top / "other";
  ASSERT_EQ(::mkdir(prod.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
  ClosedPort closed;
  const std::string before = installed(closed.text());
  write_file(prod + "/prog", before);
  write_file(other + "/prog", "another program");
  write_file(other + "/prog.bak", "a file root must not replace", 0600);
  const int holder = ::open((prod + "/prog").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_SH), 0);
  Spawned run({"-zzadmin", "x", prod + "/prog"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(::rename(prod.c_str(), (top / "moved").c_str()), 0);
  ASSERT_EQ(::symlink("other", prod.c_str()), 0);
  ::close(holder);
  const RunResult r = run.wait();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "vxpatchinst: " + prod +
                       "/prog's directory was replaced by another program; nothing was written\n");
  EXPECT_EQ(tooltest::list_dir(other), (std::vector<std::string>{"prog", "prog.bak"}));
  EXPECT_EQ(read_file(other + "/prog.bak"), "a file root must not replace");
  EXPECT_EQ(tooltest::list_dir(top / "moved"), std::vector<std::string>{"prog"});
  EXPECT_EQ(read_file(top / "moved/prog"), before);
}

// A backup name that is the file itself, by a link either way, is refused
// before anything is written, by the real run and the dry run alike.
TEST(World, BackupNameThatIsTheFileIsRefused) {
  ClosedPort closed;
  const struct {
    const char* name;
    const char* shown;  // the backup name that is the file
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"ProgramMovedAndLinkedBack", ".bak",
       [&](const std::string& f) {
         write_file(f + ".bak", installed(closed.text()));
         write_file(f + ".orig", installed(closed.text()), 0400);
         ASSERT_EQ(::symlink("prog.bak", f.c_str()), 0);
       }},
      {"HardLinkedOrig", ".orig",
       [&](const std::string& f) {
         write_file(f, installed(closed.text()));
         ASSERT_EQ(::link(f.c_str(), (f + ".orig").c_str()), 0);
       }},
      {"BakLinksToTheFile", ".bak",
       [&](const std::string& f) {
         write_file(f, installed(closed.text()));
         write_file(f + ".orig", installed(closed.text()), 0400);
         ASSERT_EQ(::symlink("prog", (f + ".bak").c_str()), 0);
       }},
  };
  for (const auto& c : cases) {
    for (const bool dry : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (dry ? " dry run" : ""));
      TempDir dir;
      const std::string file = dir / "prog";
      c.make(file);
      const std::string before = read_file(file);
      const std::vector<std::string> names = tooltest::list_dir(dir.path());
      Args args = {"-zzadmin", "x", file};
      if (dry) args.insert(args.begin(), "-dryrun");
      const RunResult r = run_tool(args);
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.err, "vxpatchinst: " + file + c.shown + " is " + file +
                           " itself; nothing was written\n");
      EXPECT_EQ(read_file(file), before);
      EXPECT_EQ(tooltest::list_dir(dir.path()), names);
    }
  }
}

// ---- other records, other processes, other writers ----------------------

// Two blocks carry two instances' records: modify refuses them unless
// forced, naming the offsets and the instance names; the dry run too.
TEST(World, BlocksWithDifferentRecordsAreRefusedUnlessForced) {
  TempDir dir;
  const std::string file = dir / "prog";
  tooltest::FakeDaemon second(tooltest::FakeDaemon::Mode::kReply,
                              {"HTTP/1.0 200 msg=OK&ident=Vorlaxen&instance=b&pid=%01%00%00%00"});
  const tooltest::BlockFile f = tooltest::blocks_file(
      "head",
      {record({"a", "17100", "dba", "/a", "/a/d", "Y"}),
       record({"b", std::to_string(second.port()), "dba", "/b", "/b/d", "Y"})},
      {"middle", "end"});
  write_file(file, f.bytes);
  const std::string message =
      "vxpatchinst: the blocks of " + file + " carry different records (instance at " +
      std::to_string(f.offsets[0]) + " 'a', at " + std::to_string(f.offsets[1]) +
      " 'b'); nothing was written\nvxpatchinst: use -force to write the merged record into every "
      "block\n";
  for (const bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "real run");
    Args args = {"-zzadmin", "x", file};
    if (dry) args.insert(args.begin(), "-dryrun");
    const RunResult r = run_tool(args);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(read_file(file), f.bytes);
  }
  const RunResult forced = run_tool({"-force", "-zzadmin", "x", file});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(read_file(file), tooltest::written_at(f.bytes, f.offsets,
                                                  record({"a", "17100", "x", "/a", "/a/d", "Y"})));
}

// A running process that maps the file (a program that loaded a product
// library) holds off install and modify unless forced.
TEST(World, FileMappedByARunningProcessIsRefusedUnlessForced) {
  TempDir dir;
  const std::string file = dir / "lib.so";
  ClosedPort closed;
  const std::string before = installed(closed.text());
  write_file(file, before);
  Mapper mapper(file);
  ASSERT_TRUE(mapper.mapped());
  for (const bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "real run");
    Args args = {"-zzadmin", "x", file};
    if (dry) args.insert(args.begin(), "-dryrun");
    const RunResult r = run_tool(args);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err.rfind("vxpatchinst: " + file + " is in use by process " +
                              std::to_string(mapper.pid()) + " (",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("); stop it, or use -force if you are certain\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(file), before);
  }
  const RunResult forced = run_tool({"-force", "-zzadmin", "x", file});
  EXPECT_EQ(forced.status, 0) << forced.err;
}

// Bytes that another program writes outside the record area while the
// run is under way (here: while the probe waits for the daemon's answer,
// after the backup) are seen before the write.
TEST(World, WritesDuringTheRunEndItBeforeTheWrite) {
  TempDir dir;
  const std::string file = dir / "prog";
  // A listener that writes into the file when asked who it is, and then
  // answers as no daemon of the product.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string before = installed(std::to_string(ntohs(addr.sin_port)));
  write_file(file, before);
  std::thread writer([&] {
    const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return;
    char buf[64];
    (void)!::recv(conn, buf, sizeof buf, 0);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    (void)!::pwrite(fd, "PROGRAM", 7, 0);
    ::close(fd);
    (void)!::send(conn, "HTTP/1.0 404 Not Found\r\n\r\n", 26, MSG_NOSIGNAL);
    ::close(conn);
  });
  const RunResult r = run_tool({"-zzadmin", "x", file});
  writer.join();
  ::close(listener);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "vxpatchinst: " + file +
                       " was changed by another program while it was backed up; nothing was "
                       "written\n");
  EXPECT_EQ(read_file(file), "PROGRAM" + before.substr(7));
  EXPECT_EQ(read_file(file + ".orig"), before);
}

// ---- the lock -----------------------------------------------------------

// Any reader may hold a lock on the file: after a second the run says that
// it waits; when the lock comes free it goes on.
TEST(World, WaitingForTheLockIsAnnouncedAfterASecond) {
  TempDir dir;
  const std::string file = dir / "prog";
  ClosedPort closed;
  write_file(file, installed(closed.text()));
  const int holder = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  Spawned run({"-zzadmin", "x", file});
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  EXPECT_TRUE(run.running());
  ::close(holder);
  const RunResult r = run.wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "vxpatchinst: waiting for " + file + ", locked by another program\n");
}

// A lock that is never released ends the run after 30 seconds; the dry
// run waits the same way.
TEST(World, LockHeldForEverEndsTheRunAfterThirtySeconds) {
  TempDir dir;
  const std::string file = dir / "prog";
  ClosedPort closed;
  const std::string before = installed(closed.text());
  write_file(file, before);
  const int holder = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_SH), 0);
  const auto start = std::chrono::steady_clock::now();
  Spawned real({"-zzadmin", "x", file});
  Spawned dry({"-dryrun", "-zzadmin", "x", file});
  const RunResult r = real.wait();
  const RunResult d = dry.wait();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ::close(holder);
  const std::string message = "vxpatchinst: waiting for " + file +
                              ", locked by another program\nvxpatchinst: " + file +
                              " is locked by another program; nothing was written\n";
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, message);
  EXPECT_EQ(d.status, 3);
  EXPECT_EQ(d.err, message);
  EXPECT_EQ(read_file(file), before);
  EXPECT_EQ(tooltest::list_dir(dir.path()), std::vector<std::string>{"prog"});
}

// ---- the dry run against the real run -----------------------------------

// A directory that the setup mounts or flags, undone when it goes away.
struct DryCase {
  const char* name;
  bool needs_root;
  // Prepares dir; returns the file or an empty string to skip (with *why).
  std::function<std::string(const TempDir& dir, Undo* setup, std::string* why)> make;
  std::function<RunResult(const Args&)> run = [](const Args& a) { return run_tool(a); };
  int status = 3;
};

std::vector<DryCase> dry_cases() {
  static const ClosedPort closed;  // refuses connections for every case
  const std::string port = closed.text();
  return {
      {"BackupNameTooLong", false,
       [port](const TempDir& dir, Undo*, std::string*) {
         const std::string file = dir / std::string(252, 'p');
         write_file(file, installed(port));
         return file;
       }},
      {"FullFileSystem", true,
       [port](const TempDir& dir, Undo* setup, std::string* why) {
         const std::string at = dir / "small";
         ::mkdir(at.c_str(), 0755);
         if (!mount_tmpfs(at, "size=64k", setup)) {
           *why = "no tmpfs mount";
           return std::string();
         }
         const std::string file = at + "/prog";
         write_file(file, installed(port) + std::string(20000, 'x'));
         tooltest::fill_file_system(at);
         return file;
       }},
      {"FileSizeLimit", false,
       [port](const TempDir& dir, Undo*, std::string*) {
         const std::string file = dir / "prog";
         write_file(file, std::string(4000, 'h') + installed(port));
         return file;
       },
       [](const Args& a) { return run_limited("ulimit -f 4", a); }},
      // Without a backup the write itself would cross the limit.
      {"BlockPastTheFileSizeLimitWithoutBackup", false,
       [port](const TempDir& dir, Undo*, std::string*) {
         const std::string file = dir / "prog";
         write_file(file, std::string(8000, 'h') + installed(port));
         return file;
       },
       [](const Args& a) {
         Args without = {"-nobackup"};
         without.insert(without.end(), a.begin(), a.end());
         return run_limited("ulimit -f 4", without);
       }},
      {"DescriptorLimit", false,
       [port](const TempDir& dir, Undo*, std::string*) {
         const std::string file = dir / "prog";
         write_file(file, installed(port));
         return file;
       },
       [](const Args& a) { return run_limited("ulimit -n 4", a); }},
      {"ImmutableBak", true,
       [port](const TempDir& dir, Undo* setup, std::string* why) {
         const std::string file = dir / "prog";
         write_file(file, installed(port));
         write_file(file + ".orig", installed(port), 0400);
         write_file(file + ".bak", installed(port), 0400);
         if (!set_inode_flags(file + ".bak", FS_IMMUTABLE_FL, 0)) {
           *why = "no inode flags";
           return std::string();
         }
         setup->on_end([file] { set_inode_flags(file + ".bak", 0, FS_IMMUTABLE_FL); });
         return file;
       }},
      {"AppendOnlyDirectory", true,
       [port](const TempDir& dir, Undo* setup, std::string* why) {
         const std::string sub = dir / "prod";
         ::mkdir(sub.c_str(), 0755);
         write_file(sub + "/prog", installed(port));
         if (!set_inode_flags(sub, FS_APPEND_FL, 0)) {
           *why = "no inode flags";
           return std::string();
         }
         setup->on_end([sub] { set_inode_flags(sub, 0, FS_APPEND_FL); });
         return sub + "/prog";
       }},
      {"StickyDirectoryOtherUsersBak", true,
       [port](const TempDir& dir, Undo*, std::string* why) {
         if (!tool_copy().unreachable().empty()) {
           *why = tool_copy().unreachable();
           return std::string();
         }
         ::chmod(dir.path().c_str(), 0755);
         const std::string sub = dir / "shared";
         ::mkdir(sub.c_str(), 0777);
         ::chmod(sub.c_str(), 01777);
         const std::string file = sub + "/prog";
         write_file(file, installed(port));
         write_file(file + ".orig", installed(port), 0400);
         write_file(file + ".bak", installed(port), 0400);
         (void)!::chown(file.c_str(), kOtherUser, kOtherUser);
         (void)!::chown((file + ".orig").c_str(), kOtherUser, kOtherUser);
         (void)!::chown((file + ".bak").c_str(), kThirdUser, kThirdUser);
         return file;
       },
       [](const Args& a) { return run_as(kOtherUser, a); }},
      {"FuseVfat", true,
       [port](const TempDir& dir, Undo* setup, std::string* why) {
         const std::string at = dir / "fat";
         ::mkdir(at.c_str(), 0755);
         if (!mount_fuse_vfat(dir, at, setup)) {
           *why = "no FUSE vfat (mkfs.vfat, fusefat)";
           return std::string();
         }
         const std::string file = at + "/prog";
         write_file(file, installed(port));
         return file;
       },
       [](const Args& a) { return run_tool(a); }, 0},
      {"FileIsItsBackup", false,
       [port](const TempDir& dir, Undo*, std::string*) {
         const std::string file = dir / "prog";
         write_file(file + ".bak", installed(port));
         write_file(file + ".orig", installed(port), 0400);
         ::symlink("prog.bak", file.c_str());
         return file;
       }},
  };
}

// In each setup the dry run ends with the real run's status and message,
// and leaves the directory as it found it; where the real run succeeds
// the dry run reports what it would do.
TEST(World, DryRunEndsAsTheRealRunInEverySetup) {
  for (const DryCase& c : dry_cases()) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !is_root()) {
      std::printf("dry-run table %s: skipped, needs root\n", c.name);
      continue;
    }
    RunResult dry;
    RunResult real;
    {
      TempDir dir;
      Undo setup;
      std::string why;
      const std::string file = c.make(dir, &setup, &why);
      if (file.empty()) {
        std::printf("dry-run table %s: skipped, %s\n", c.name, why.c_str());
        continue;
      }
      const std::string parent = file.substr(0, file.rfind('/'));
      const std::vector<std::string> names = tooltest::list_dir(parent);
      const std::string before = read_file(file);
      dry = c.run({"-dryrun", "-zzadmin", "x", file});
      EXPECT_EQ(tooltest::list_dir(parent), names) << "the dry run left something";
      EXPECT_EQ(read_file(file), before);
      real = c.run({"-zzadmin", "x", file});
      if (c.status != 0) {
        EXPECT_EQ(read_file(file), before);
        EXPECT_EQ(tooltest::list_dir(parent), names) << "the failed run left something";
      } else {
        EXPECT_NE(read_file(file), before);
        EXPECT_EQ(read_file(file + ".orig"), before) << "no complete first backup";
      }
    }
    EXPECT_EQ(real.status, c.status) << real.err;
    EXPECT_EQ(dry.status, real.status) << dry.err;
    if (c.status != 0) {
      EXPECT_EQ(dry.err, real.err);
      EXPECT_NE(real.err, "");
    } else {
      EXPECT_EQ(dry.err, "");
      EXPECT_NE(dry.out.find("dry run, nothing written"), std::string::npos) << dry.out;
    }
    std::printf("dry-run table %s: dry %d, real %d: %s", c.name, dry.status, real.status,
                real.err.empty() ? "\n" : real.err.c_str());
  }
}

// Where the file system has neither hard links nor RENAME_NOREPLACE (a
// FUSE vfat), the first backup is still made, complete, and the next run
// replaces ".bak".
TEST(World, FirstBackupOnAFileSystemWithoutLinks) {
  if (!is_root()) GTEST_SKIP() << "mounting needs root";
  TempDir dir;
  Undo setup;
  const std::string at = dir / "fat";
  ::mkdir(at.c_str(), 0755);
  if (!mount_fuse_vfat(dir, at, &setup)) GTEST_SKIP() << "no FUSE vfat (mkfs.vfat, fusefat)";
  const std::string file = at + "/prog";
  const std::string pristine = product(kHead, "", kTail);
  write_file(file, pristine);
  ClosedPort closed;
  const RunResult install =
      run_tool({"-install", file, "inst1", closed.text(), "dba", "/h", "/d", "Y"});
  ASSERT_EQ(install.status, 0) << install.err;
  EXPECT_EQ(read_file(file + ".orig"), pristine);
  const std::string after_install = read_file(file);
  const RunResult modify = run_tool({"-zzadmin", "x", file});
  ASSERT_EQ(modify.status, 0) << modify.err;
  EXPECT_EQ(read_file(file + ".bak"), after_install);
  EXPECT_EQ(tooltest::list_dir(at), (std::vector<std::string>{"prog", "prog.bak", "prog.orig"}));
}

// ---- odd layouts --------------------------------------------------------

// A tail 10 bytes into the file makes no block (it would start before
// the file): install writes the real block, and show and modify work on it.
TEST(World, TailThatWouldStartBeforeTheFileIsNoBlock) {
  TempDir dir;
  const std::string file = dir / "prog";
  const std::string bytes =
      std::string(10, 'x') + tooltest::tail_text() + "gap" + tooltest::block_text() + "end";
  write_file(file, bytes);
  ClosedPort closed;
  const RunResult install =
      run_tool({"-install", file, "inst1", closed.text(), "dba", "/h", "/d", "Y"});
  ASSERT_EQ(install.status, 0) << install.err;
  const RunResult show = run_tool({"-show", file});
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.out, tooltest::show_text(file, {"inst1", closed.text(), "dba", "/h", "/d", "Y"}));
  const RunResult modify = run_tool({"-zzadmin", "x", file});
  EXPECT_EQ(modify.status, 0) << modify.err;
}

// A tail right after a complete block makes a block whose record area lies
// in the first block's tail: install and modify refuse both rather than
// write over the first block's marker text (an install that wrote the
// pristine block would leave a file that every later run refuses).
TEST(World, OverlappingBlocksAreRefused) {
  ClosedPort closed;
  const std::vector<std::string> fields = {"inst1", closed.text(), "dba", "/h", "/d", "Y"};
  const struct {
    const char* name;
    std::string first;  // the first block's record ("" pristine)
    bool install;
  } cases[] = {
      {"ModifyOverAnInstalledBlock", record_of(fields), false},
      {"ModifyOverAPristineBlock", "", false},
      {"InstallOverAPristineBlock", "", true},
      {"InstallBesideAnInstalledBlock", record_of(fields), true},
  };
  const long first = static_cast<long>(kHead.size());
  const long second = first + 8191 - 2592;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir / "prog";
    const std::string bytes = product(kHead, c.first, tooltest::tail_text() + "end");
    write_file(file, bytes);
    for (const bool dry : {true, false}) {
      Args args = {"-zzadmin", "x", file};
      if (c.install) {
        args = {"-install", file};
        args.insert(args.end(), fields.begin(), fields.end());
      }
      if (dry) args.insert(args.begin(), "-dryrun");
      const RunResult r = run_tool(args);
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.err, "vxpatchinst: blocks of " + file + " overlap at " + std::to_string(first) +
                           " and " + std::to_string(second) + "; nothing was written\n");
      EXPECT_EQ(read_file(file), bytes);
      // The real run's early backup stays, as it does for any file whose
      // blocks refuse the run; the dry run leaves nothing.
      if (dry) {
        EXPECT_EQ(tooltest::list_dir(dir.path()), std::vector<std::string>{"prog"});
      }
    }
  }
}

// ---- text that reaches the terminal -------------------------------------

TEST(World, ControlBytesInWordsAndNamesAreEscaped) {
  const RunResult option = run_tool({"-fo\no", "file"});
  EXPECT_EQ(option.status, 255);
  EXPECT_EQ(option.err,
            "vxpatchinst: unknown option '-fo\\x0ao'\nType 'vxpatchinst -help' for more "
            "information.\n");
  TempDir dir;
  const std::string name = dir /
                           "a\xc2\x9b"
                           "31m\x9b"
                           "b\xc3\xa9";
  const RunResult file = run_tool({"-show", name});
  EXPECT_EQ(file.status, 3);
  EXPECT_EQ(file.err, "vxpatchinst: can't open file '" + dir.path() +
                          "/a\\xc2\\x9b31m\\x9bb\xc3\xa9': No such file or directory\n");
}

// ---- a program being run ------------------------------------------------

// A program that is about to exit keeps its file busy only for a moment:
// the run waits that out.
TEST(World, ProgramThatExitsSoonIsWaitedFor) {
  TempDir dir;
  const std::string prog = dir / "prog";
  // A copy of sleep with a block behind its last byte still runs.
  write_file(prog, read_file("/bin/sleep") + tooltest::block_text(), 0755);
  Spawned running({"0.4"}, -1, prog.c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ClosedPort closed;
  const RunResult r = run_tool({"-install", prog, "inst1", closed.text(), "dba", "/h", "/d", "Y"});
  running.wait();
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
