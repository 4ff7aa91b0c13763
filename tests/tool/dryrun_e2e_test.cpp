// The dry run of install and modify, through the real binary: it ends as
// the real run would, and leaves the directory as it found it.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tool_test_util.h"

namespace {

using tooltest::BlockFile;
using tooltest::FakeDaemon;
using tooltest::product;
using tooltest::read_file;
using tooltest::record;
using tooltest::record_of;
using tooltest::run_tool;
using tooltest::RunResult;
using tooltest::TempDir;
using tooltest::write_file;
using tooltest::written_at;
using Args = std::vector<std::string>;
using Fields = std::vector<std::string>;

// In the order of the record: instance name, daemon port, admin name, instance home, daemon home,
// access control as Y or N. report_body indexes the fields by this order.
const Fields kStrings = {"inst1", "7100", "dba", "/opt/i", "/opt/i/info", "Y"};

// The pid travels as four raw bytes in the byte order of the host. 424 is 0x1A8, so a
// little-endian host gives A8 01 00 00; the explicit length keeps the zero bytes, which a C string
// would cut off.
std::string pid_bytes(int32_t pid) {
  char raw[4];
  std::memcpy(raw, &pid, 4);
  return std::string(raw, 4);
}

// What a daemon of the product answers to the probe.
std::string identifying_reply() {
  return "HTTP/1.0 200 msg=OK&ident=Vorlaxen 7.0&instance=inst1&pid=" + pid_bytes(424) + "&x=1";
}

// -install file and the six strings.
Args install(const std::string& file, const Fields& strings = kStrings) {
  // The file comes right after -install, then the strings in the given order. Nothing is checked
  // here, so the refusal cases can pass too few or malformed strings.
  Args args = {"-install", file};
  args.insert(args.end(), strings.begin(), strings.end());
  return args;
}

Args with_dryrun(const Args& args) {
  // The flag must come first: the option scan stops at the first word that is no option, so behind
  // the file it would be taken as an operand.
  Args out = {"-dryrun"};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

// Every entry below dir, with what would show a change: type and mode,
// size, modification and change times; and the bytes of every file.
struct Snapshot {
  std::vector<std::string> entries;
  // Regular files only, in the order of entries; the names are left to entries, which is why both
  // vectors have to be compared.
  std::vector<std::string> bytes;
};

// Walks the tree depth first. prefix is the path below the top directory, so a nested file is
// listed as ro/prod and the entries don't depend on where the temporary directory lies.
void add_to_snapshot(const std::string& dir, const std::string& prefix, Snapshot* snap) {
  for (const std::string& name : tooltest::list_dir(dir)) {
    const std::string path = dir + "/" + name;
    struct stat st;
    // lstat describes a symbolic link itself and does not follow it to its target.
    if (::lstat(path.c_str(), &st) != 0) {
      ADD_FAILURE() << "lstat " << path << ": " << std::strerror(errno);
      // The failure is recorded and the walk goes on, so the other entries are still compared.
      continue;
    }
    // The change time also moves when a file is rewritten with the same bytes or its mode is set
    // again, which the other values would not show. The access time is left out because reading a
    // file may move it, and the snapshot itself reads.
    snap->entries.push_back(
        prefix + name + " mode " + std::to_string(st.st_mode) + " size " +
        std::to_string(st.st_size) + " mtime " + std::to_string(st.st_mtim.tv_sec) + "." +
        std::to_string(st.st_mtim.tv_nsec) + " ctime " + std::to_string(st.st_ctim.tv_sec) + "." +
        std::to_string(st.st_ctim.tv_nsec));
    // Other types must not be opened: reading the FIFO of ModifyFifo would block for want of a
    // writer.
    if (S_ISREG(st.st_mode)) {
      snap->bytes.push_back(read_file(path));
    } else if (S_ISDIR(st.st_mode)) {
      add_to_snapshot(path, prefix + name + "/", snap);
    }
  }
}

Snapshot snapshot(const TempDir& dir) {
  Snapshot snap;
  add_to_snapshot(dir.path(), "", &snap);
  return snap;
}

void expect_unchanged(const Snapshot& before, const TempDir& dir) {
  const Snapshot after = snapshot(dir);
  EXPECT_EQ(after.entries, before.entries);
  // Compared as a plain truth value, so a failure does not print whole product files.
  EXPECT_TRUE(after.bytes == before.bytes) << "a file's bytes changed";
}

// What a setup may keep alive for both runs.
struct Extras {
  // Owned here because it has to outlive setup and answer both the dry and the real run. It stays
  // null in the cases without a probe.
  std::unique_ptr<FakeDaemon> daemon;
};

struct Refusal {
  const char* name;
  // Prepares dir and returns the command line of the real run.
  std::function<Args(const TempDir&, Extras*)> setup;
  // Such a case can't fail for root, whom file permissions don't stop, so the test skips it there.
  bool unprivileged_only = false;  // a check that root passes
};

std::vector<Refusal> refusals() {
  const std::string one_block = product("head", "", "tail");
  const std::string installed = product("head", record_of(kStrings), "tail");
  // The port 7x00 is not a number; the other five fields are those of kStrings.
  const std::string malformed =
      product("head", record({"inst1", "7x00", "dba", "/opt/i", "/opt/i/info", "Y"}), "tail");
  // Turns file contents and a command line builder into a setup function. The bytes are captured
  // by value because setup runs after refusals() has returned and its locals are gone.
  auto file_with = [](std::string bytes, Args (*args)(const std::string&)) {
    return [bytes, args](const TempDir& dir, Extras*) {
      write_file(dir / "prod", bytes);
      return args(dir / "prod");
    };
  };
  // -force keeps the run from probing, so these cases end the same whether or not something
  // listens on port 7100. It captures nothing and so converts to the function pointer file_with
  // takes.
  auto modify = [](const std::string& file) { return Args{"-force", "-zzadmin", "new", file}; };
  // install itself does not fit the pointer type of file_with: its default argument doesn't change
  // that it takes two parameters.
  auto do_install = [](const std::string& file) { return install(file); };
  return {
      // The mode rules.
      {"NothingToDo", [](const TempDir&, Extras*) { return Args{}; }},
      {"InstallWithAModification",
       [](const TempDir& dir, Extras*) {
         write_file(dir / "prod", product("head", "", "tail"));
         // The modification goes in front of -install, where the scan still sees it as an option.
         Args args = {"-port", "1"};
         for (const auto& a : install(dir / "prod")) args.push_back(a);
         return args;
       }},
      {"InstallWithoutStrings",
       [](const TempDir& dir, Extras*) {
         write_file(dir / "prod", product("head", "", "tail"));
         return Args{"-install", dir / "prod"};
       }},
      {"ModifyWithoutAFile",
       [](const TempDir&, Extras*) {
         return Args{"-zzadmin", "new"};
       }},
      {"ModifyTwoFiles",
       [](const TempDir& dir, Extras*) {
         // The file itself is good, so the second operand is the only ground for refusal.
         write_file(dir / "prod", product("head", record_of(kStrings), "tail"));
         return Args{"-zzadmin", "new", dir / "prod", dir / "prod"};
       }},
      {"ModifyPortOutOfRange",
       [](const TempDir& dir, Extras*) {
         // One above the highest port, 65535.
         write_file(dir / "prod", product("head", record_of(kStrings), "tail"));
         return Args{"-port", "65536", dir / "prod"};
       }},
      // The install strings.
      {"InstallFiveStrings",
       [](const TempDir& dir, Extras*) {
         write_file(dir / "prod", product("head", "", "tail"));
         // One string short of the six. The mode rules ask only for a file and some strings, so
         // the refusal comes after the mode is chosen.
         return Args{"-install", dir / "prod", "inst1", "7100", "dba", "/opt/i", "/opt/i/info"};
       }},
      {"InstallPortWithALeadingZero",
       [](const TempDir& dir, Extras*) {
         write_file(dir / "prod", product("head", "", "tail"));
         // 7100 alone would be accepted; the zero in front is what makes it a refusal.
         return install(dir / "prod", {"inst1", "07100", "dba", "/opt/i", "/opt/i/info", "Y"});
       }},
      {"InstallPortTooLarge",
       [](const TempDir& dir, Extras*) {
         write_file(dir / "prod", product("head", "", "tail"));
         return install(dir / "prod", {"inst1", "65536", "dba", "/opt/i", "/opt/i/info", "Y"});
       }},
      {"InstallAccessLowerCase",
       [](const TempDir& dir, Extras*) {
         write_file(dir / "prod", product("head", "", "tail"));
         return install(dir / "prod", {"inst1", "7100", "dba", "/opt/i", "/opt/i/info", "y"});
       }},
      {"InstallNameTooLong",
       [](const TempDir& dir, Extras*) {
         write_file(dir / "prod", product("head", "", "tail"));
         // 256 characters, one more than the option -zzinstance accepts.
         return install(dir / "prod",
                        {std::string(256, 'n'), "7100", "dba", "/opt/i", "/opt/i/info", "Y"});
       }},
      {"InstallStringsOverflowTheArea",
       [](const TempDir& dir, Extras*) {
         write_file(dir / "prod", product("head", "", "tail"));
         Args args = install(dir / "prod");
         args.push_back(std::string(2600, 'x'));
         return args;
       }},
      // The file.
      {"InstallMissingFile", [](const TempDir& dir, Extras*) { return install(dir / "prod"); }},
      {"ModifyMissingFile", [modify](const TempDir& dir, Extras*) { return modify(dir / "prod"); }},
      {"InstallDirectory",
       [](const TempDir& dir, Extras*) {
         ::mkdir((dir / "prod").c_str(), 0755);
         // The directory bears the product file's name, so the path exists but is no regular file.
         return install(dir / "prod");
       }},
      {"ModifyFifo",
       [modify](const TempDir& dir, Extras*) {
         ::mkfifo((dir / "prod").c_str(), 0644);
         // Nobody writes to the FIFO, so both runs must end without waiting for data from it.
         return modify(dir / "prod");
       }},
      {"InstallNoBlock", file_with("just some bytes", do_install)},
      {"InstallEveryBlockInstalled",
       file_with(tooltest::blocks_file(
                     "h", {record_of(kStrings), record({"a", "1", "b", "c", "d", "N"})}, {"gap"})
                     .bytes,
                 do_install)},
      {"ModifyNoBlock", file_with("just some bytes", modify)},
      {"ModifyTailTooNearTheStart", file_with("xy" + tooltest::tail_text(), modify)},
      {"ModifyEveryBlockPristine",
       file_with(tooltest::blocks_file("h", {"", ""}, {"gap"}).bytes, modify)},
      {"ModifyMalformedRecord", file_with(malformed, modify)},
      {"ModifyMalformedRecordWithAnEarlierOrig",
       [=](const TempDir& dir, Extras*) {
         write_file(dir / "prod", malformed);
         // A well-formed record in the earlier backup must not help: the record in prod counts.
         // The snapshot also shows whether the dry run touches the backup.
         write_file(dir / "prod.orig", installed, 0400);
         return modify(dir / "prod");
       }},
      // The first installed block is the one read, though a later one is
      // well formed.
      {"ModifyMalformedFirstInstalledBlock",
       file_with(tooltest::blocks_file(
                     "h", {"", record({"i", "007", "a", "h", "d", "Y"}), record_of(kStrings)},
                     {"g1", "g2"})
                     .bytes,
                 modify)},
      // The probe.
      {"ModifyWhileTheDaemonAnswers",
       [](const TempDir& dir, Extras* extras) {
         // The daemon has to be running before the file is written, since its port goes into the
         // record that tells modify where to probe.
         extras->daemon = std::make_unique<FakeDaemon>(
             FakeDaemon::Mode::kReply, std::vector<std::string>{identifying_reply()});
         const std::string port = std::to_string(extras->daemon->port());
         // The first block is pristine, so the port is read from the second one, the first that is
         // installed.
         write_file(
             dir / "prod",
             tooltest::blocks_file(
                 "h", {"", record({"inst1", port, "dba", "/opt/i", "/opt/i/info", "Y"})}, {"gap"})
                 .bytes);
         // No -force here, or the probe would be skipped and the run would succeed.
         return Args{"-zzadmin", "new", dir / "prod"};
       }},
      // The backup: with an ".orig" present it goes to ".bak", where a
      // directory is in the way.
      {"InstallBakIsADirectory",
       [](const TempDir& dir, Extras*) {
         write_file(dir / "prod", product("head", "", "tail"));
         write_file(dir / "prod.orig", product("head", "", "tail"), 0400);
         ::mkdir((dir / "prod.bak").c_str(), 0755);
         // The file and the strings are good; only the place of the backup is blocked, and the dry
         // run has to notice this without trying to write there.
         return install(dir / "prod");
       }},
      {"ModifyBakIsADirectory",
       [modify](const TempDir& dir, Extras*) {
         write_file(dir / "prod", product("head", record_of(kStrings), "tail"));
         write_file(dir / "prod.orig", product("head", "", "tail"), 0400);
         ::mkdir((dir / "prod.bak").c_str(), 0755);
         ::mkdir((dir / "prod.bak/inside").c_str(), 0755);
         // The same obstacle for modify, here with a directory that is not empty.
         return modify(dir / "prod");
       }},
      {"InstallDirectoryNotWritable",
       [](const TempDir& dir, Extras*) {
         ::mkdir((dir / "ro").c_str(), 0755);
         // Written while the directory still has mode 0755; after the chmod to 0555 an ordinary
         // user could no longer create it.
         write_file(dir / "ro/prod", product("head", "", "tail"));
         ::chmod((dir / "ro").c_str(), 0555);
         return install(dir / "ro/prod");
       },
       true},
      {"ModifyFileNotWritable",
       [modify](const TempDir& dir, Extras*) {
         // The directory stays writable, so it is the mode of the file alone that stops the run.
         write_file(dir / "prod", product("head", record_of(kStrings), "tail"), 0444);
         return modify(dir / "prod");
       },
       true},
  };
}

// Each refusal once as a dry run, then for real: the dry run ends with the
// real run's status and messages and leaves every entry and byte alone.
TEST(DryRun, RefusesWhatTheRealRunRefuses) {
  const bool root = ::geteuid() == 0;
  for (const auto& c : refusals()) {
    SCOPED_TRACE(c.name);
    if (c.unprivileged_only && root) continue;  // root passes this check
    TempDir dir;
    Extras extras;
    const Args args = c.setup(dir, &extras);
    // Taken after setup, so that it holds what setup has put there, and before the first run.
    const Snapshot before = snapshot(dir);
    // The dry run goes first: the real one may not be the first to touch the directory, or the
    // comparison would start from a changed state.
    const RunResult dry = run_tool(with_dryrun(args));
    expect_unchanged(before, dir);
    const RunResult real = run_tool(args);
    // Equal statuses alone would also hold for two successes, so the case must prove that it is a
    // refusal.
    EXPECT_NE(real.status, 0) << "the real run did not refuse";
    EXPECT_EQ(dry.status, real.status);
    EXPECT_EQ(dry.err, real.err);
    EXPECT_EQ(dry.out, real.out);
    if (extras.daemon) {
      // The counter runs over both runs, one connection each.
      EXPECT_EQ(extras.daemon->connections(), 2) << "both runs probe";
    }
    // Gives the directory its write permission back so that its contents can be removed. In
    // ModifyFileNotWritable there is no ro, and the chmod fails without effect.
    if (c.unprivileged_only) ::chmod((dir / "ro").c_str(), 0755);
  }
}

// ---- where the real run succeeds -----------------------------------------

struct Plan {
  Args args;                    // the real run's command line
  std::string file;             // the file it writes
  std::string before;           // its bytes
  // Byte offsets in the file, in rising order, as the report lists them.
  std::vector<size_t> offsets;  // of the blocks it writes
  Fields rec;                   // the record it writes there
  std::string backup;           // the backup it makes, empty for none
  std::string report;           // the dry run's report, but for its first line
};

// The dry run's report but for its first line: the blocks, the backup and
// the parsed record.
std::string report_body(const std::vector<size_t>& offsets, const std::string& backup,
                        const Fields& f) {
  // The first offset is led in by " at ", the later ones by a comma: {4, 8795} gives " at 4,
  // 8795", and the line reads "2 at 4, 8795". f must hold all six fields, since they are read by
  // index without a check.
  std::string at;
  for (const size_t o : offsets) at += (at.empty() ? " at " : ", ") + std::to_string(o);
  return "  blocks         " + std::to_string(offsets.size()) + at + "\n" + "  backup         " +
         (backup.empty() ? "none" : backup) + "\n" + "  instance name  '" + f[0] + "'\n" +  //
         "  daemon port     " + f[1] + "\n" +                                               //
         "  admin name     '" + f[2] + "'\n" +                                              //
         "  instance home  '" + f[3] + "'\n" +                                              //
         "  daemon home    '" + f[4] + "'\n" +                                              //
         "  access ctl     " + (f[5] == "Y" ? "on" : "off") + "\n";
}

struct Success {
  const char* name;
  std::function<Plan(const TempDir&, Extras*)> setup;
  // Counted for one run; the test expects this number after the dry run and twice as many after
  // the real one.
  int probes = 0;  // connections each run makes to the daemon
};

Plan plan(Args args, std::string file, const BlockFile& bf, std::vector<size_t> offsets, Fields rec,
          std::string backup) {
  // Must come before the next statement, which moves the file name away.
  write_file(file, bf.bytes);
  Plan p{std::move(args), std::move(file),   bf.bytes, std::move(offsets),
         std::move(rec),  std::move(backup), ""};
  // Built from the members of p because the parameters have been moved from by now.
  p.report = report_body(p.offsets, p.backup, p.rec);
  return p;
}

std::vector<Success> successes() {
  // Each field differs from the one in kStrings, so a record taken from the wrong block can't pass
  // unnoticed.
  const Fields kB = {"second", "7200", "administrator", "/srv/second/home", "/srv/second/daemon",
                     "N"};
  return {
      {"InstallOneBlock",
       [](const TempDir& dir, Extras*) {
         // The four bytes of "head" put the only block at offset 4.
         const BlockFile bf = tooltest::blocks_file("head", {""}, {"tail"});
         return plan(install(dir / "prod"), dir / "prod", bf, bf.offsets, kStrings,
                     dir / "prod.orig");
       }},
      {"InstallTwoBlocks",
       [](const TempDir& dir, Extras*) {
         const BlockFile bf = tooltest::blocks_file("head", {"", ""}, {std::string(600, '-')});
         // Pins the layout in numbers: from 4 to 8795 are 8791 bytes, and less the gap of 600 the
         // block takes 8191.
         EXPECT_EQ(bf.offsets, (std::vector<size_t>{4, 8795}));
         return plan(install(dir / "prod"), dir / "prod", bf, bf.offsets, kStrings,
                     dir / "prod.orig");
       }},
      {"InstallSkipsTheInstalledBlock",
       [kB](const TempDir& dir, Extras*) {
         const BlockFile bf =
             tooltest::blocks_file("head", {"", record_of(kB), ""}, {"g1", "g2", "tail"});
         // The middle block already has a record, so install leaves it alone, and the report must
         // name just the first and the third offset.
         return plan(install(dir / "prod"), dir / "prod", bf, {bf.offsets[0], bf.offsets[2]},
                     kStrings, dir / "prod.orig");
       }},
      {"InstallBesideAnOrig",
       [](const TempDir& dir, Extras*) {
         // An .orig that exists is kept, and the new backup goes to .bak.
         write_file(dir / "prod.orig", "an earlier copy", 0400);
         const BlockFile bf = tooltest::blocks_file("head", {""}, {"tail"});
         return plan(install(dir / "prod"), dir / "prod", bf, bf.offsets, kStrings,
                     dir / "prod.bak");
       }},
      {"InstallOverABak",
       [](const TempDir& dir, Extras*) {
         write_file(dir / "prod.orig", "an earlier copy", 0400);
         // The .bak, unlike the .orig, is overwritten although it is read-only. The directory then
         // holds the same names as before.
         write_file(dir / "prod.bak", "a later copy", 0400);
         const BlockFile bf = tooltest::blocks_file("head", {""}, {"tail"});
         return plan(install(dir / "prod"), dir / "prod", bf, bf.offsets, kStrings,
                     dir / "prod.bak");
       }},
      {"InstallOrigIsADirectory",
       [](const TempDir& dir, Extras*) {
         ::mkdir((dir / "prod.orig").c_str(), 0755);
         // A directory named prod.orig also counts as taken, so the backup again goes to .bak.
         const BlockFile bf = tooltest::blocks_file("head", {""}, {"tail"});
         return plan(install(dir / "prod"), dir / "prod", bf, bf.offsets, kStrings,
                     dir / "prod.bak");
       }},
      {"InstallWithoutBackup",
       [](const TempDir& dir, Extras*) {
         const BlockFile bf = tooltest::blocks_file("head", {"", ""}, {"g", "tail"});
         Args args = install(dir / "prod");
         // In front of -install, because behind the file name it would be one of the strings.
         args.insert(args.begin(), "-nobackup");
         // The empty backup makes the report say "none" and makes the test expect no new name in
         // the directory.
         return plan(args, dir / "prod", bf, bf.offsets, kStrings, "");
       }},
      {"ModifyEveryBlock",
       [kB](const TempDir& dir, Extras*) {
         // The empty first gap puts the first two blocks side by side.
         const BlockFile bf = tooltest::blocks_file(
             "head", {"", record_of(kStrings), record_of(kB)}, {"", "g2", "tail"});
         // Modify writes all three blocks, the pristine one too, with a single record: that of the
         // first installed block, with the new admin name. The kB record in the third block is
         // therefore replaced by inst1's.
         return plan({"-force", "-zzadmin", "new", dir / "prod"}, dir / "prod", bf, bf.offsets,
                     {"inst1", "7100", "new", "/opt/i", "/opt/i/info", "Y"}, dir / "prod.orig");
       }},
      {"ModifyEveryField",
       [kB](const TempDir& dir, Extras*) {
         const BlockFile bf = tooltest::blocks_file("head", {record_of(kB)}, {"tail"});
         // Replaces all six fields, so nothing of kB may remain. Port 0 is a value to store here
         // and does not mean that the option is absent.
         return plan({"-force", "-nobackup", "-zzinstance", "i2", "-port", "0", "-zzadmin", "a2",
                      "-zzinsthome", "/h2", "-zzdaemonhome", "/d2", "-accctl", dir / "prod"},
                     dir / "prod", bf, bf.offsets, {"i2", "0", "a2", "/h2", "/d2", "Y"}, "");
       }},
      // A daemon that is not of the product lets both runs go on.
      {"ModifyAfterAProbe",
       [](const TempDir& dir, Extras* extras) {
         // The reply has none of the identifying fields, so the probe finds a listener but not the
         // product's daemon.
         extras->daemon = std::make_unique<FakeDaemon>(
             FakeDaemon::Mode::kReply, std::vector<std::string>{"HTTP/1.0 404 Not Found\r\n\r\n"});
         const std::string port = std::to_string(extras->daemon->port());
         const BlockFile bf = tooltest::blocks_file(
             "head", {record({"inst1", port, "dba", "/opt/i", "/opt/i/info", "N"})}, {"tail"});
         // Without -force each run probes once; the only field that changes is the access control,
         // from N to Y.
         return plan({"-accctl", dir / "prod"}, dir / "prod", bf, bf.offsets,
                     {"inst1", port, "dba", "/opt/i", "/opt/i/info", "Y"}, dir / "prod.orig");
       },
       1},
      {"ModifyForcedPastADaemon",
       [](const TempDir& dir, Extras* extras) {
         // This daemon would identify itself and stop a modify. With -force it is never asked,
         // hence 0 connections.
         extras->daemon = std::make_unique<FakeDaemon>(
             FakeDaemon::Mode::kReply, std::vector<std::string>{identifying_reply()});
         const std::string port = std::to_string(extras->daemon->port());
         const BlockFile bf = tooltest::blocks_file(
             "head", {record({"inst1", port, "dba", "/opt/i", "/opt/i/info", "N"})}, {"tail"});
         return plan({"-force", "-accctl", dir / "prod"}, dir / "prod", bf, bf.offsets,
                     {"inst1", port, "dba", "/opt/i", "/opt/i/info", "Y"}, dir / "prod.orig");
       },
       0},
  };
}

// The dry run reports what the real run then does: the blocks it writes,
// the backup it makes and the record; itself it writes nothing.
TEST(DryRun, ReportsWhatTheRealRunThenDoes) {
  for (const auto& c : successes()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Extras extras;
    const Plan p = c.setup(dir, &extras);
    const Snapshot before = snapshot(dir);
    // Kept from before the runs, as the base for the names expected after the real one.
    const std::vector<std::string> names = tooltest::list_dir(dir.path());

    const RunResult dry = run_tool(with_dryrun(p.args));
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.err, "");
    // The first line names the file; the rest was computed in plan() before either run.
    EXPECT_EQ(dry.out, p.file + ": dry run, nothing written\n" + p.report);
    expect_unchanged(before, dir);
    if (extras.daemon) {
      // Checked between the runs, so the dry run's connections are counted by themselves.
      EXPECT_EQ(extras.daemon->connections(), c.probes);
    }

    const RunResult real = run_tool(p.args);
    EXPECT_EQ(real.status, 0) << real.err;
    // A successful real run is silent; the report belongs to the dry run.
    EXPECT_EQ(real.out + real.err, "");
    // Compares the complete file, so a byte changed outside the planned blocks fails as well.
    EXPECT_TRUE(read_file(p.file) == written_at(p.before, p.offsets, record_of(p.rec)));
    std::vector<std::string> want_names = names;
    if (!p.backup.empty()) {
      // The backup has to hold the bytes from before the write, also where it replaced an older
      // .bak.
      EXPECT_TRUE(read_file(p.backup) == p.before);
      // Cuts off the directory and the slash behind it, hence the + 1: what is left is prod.orig
      // or prod.bak.
      const std::string base = p.backup.substr(dir.path().size() + 1);
      // With InstallOverABak the name is already there, and adding it again would make the lists
      // differ.
      if (std::find(names.begin(), names.end(), base) == names.end()) {
        want_names.push_back(base);
        // The lists are compared element by element, so the added name has to go to its sorted
        // place.
        std::sort(want_names.begin(), want_names.end());
      }
    }
    EXPECT_EQ(tooltest::list_dir(dir.path()), want_names);
    if (extras.daemon) {
      // The counter has gone on from the dry run, so it now holds the connections of both.
      EXPECT_EQ(extras.daemon->connections(), 2 * c.probes);
    }
  }
}

// With show the flag changes nothing: the report, or the refusal, is the
// same.
TEST(DryRun, ShowRunsAsUsual) {
  const std::string rec = record_of(kStrings);
  const struct {
    const char* name;
    std::string bytes;  // empty: no file
  } cases[] = {
      {"OneBlock", product("head", rec, "tail")},
      {"ThreeBlocks",
       tooltest::blocks_file("h", {"", rec, record({"a", "1", "b", "c", "d", "N"})}, {"g1", "g2"})
           .bytes},
      {"Pristine", product("head", "", "tail")},
      {"NoBlock", "just some bytes"},
      {"Missing", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir / "prod";
    // Read-only, since show has no need to write; for the Missing case no file is made.
    if (!c.bytes.empty()) write_file(file, c.bytes, 0444);
    // Taken before the plain run too, so the last check covers all three runs.
    const Snapshot before = snapshot(dir);
    const RunResult plain = run_tool({"-show", file});
    // The flag is tried on either side of -show, as its place among the options must not matter.
    for (const Args& args : {Args{"-dryrun", "-show", file}, Args{"-show", "-dryrun", file}}) {
      SCOPED_TRACE(args[0]);
      const RunResult dry = run_tool(args);
      EXPECT_EQ(dry.status, plain.status);
      EXPECT_EQ(dry.out, plain.out);
      EXPECT_EQ(dry.err, plain.err);
    }
    expect_unchanged(before, dir);
  }
}

// The dry run takes the file's lock as the real run does: it waits while
// another run holds it.
TEST(DryRun, WaitsForTheLockOnTheFile) {
  TempDir dir;
  const std::string file = dir / "prod";
  write_file(file, product("head", "", "tail"));
  // Closed on exec for a reason: a flock belongs to the open file description, and a tool process
  // that inherited the descriptor would keep the lock alive after the close below.
  const int held = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const Snapshot before = snapshot(dir);
  // Started only once the lock is held, or the run could be over before it has anything to wait
  // for.
  tooltest::Spawned run(with_dryrun(install(file)));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Half a second later the run must not have ended: it is waiting for the lock.
  EXPECT_TRUE(run.running());
  ::close(held);
  // Closing the test's descriptor has released the lock, so the run can now go through to its
  // normal end.
  const RunResult r = run.wait();
  EXPECT_EQ(r.status, 0) << r.err;
  // Only the first line is compared here; the body of the report is checked in
  // ReportsWhatTheRealRunThenDoes.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), file + ": dry run, nothing written");
  expect_unchanged(before, dir);
}

}  // namespace
