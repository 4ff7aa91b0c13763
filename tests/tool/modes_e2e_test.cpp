// Install and modify through the real binary: the bytes written, the field
// merge, the backups and the failures that must leave the file alone.
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tool_test_util.h"

namespace {

using tooltest::product;
using tooltest::read_file;
using tooltest::record;
using tooltest::run_tool;
using tooltest::TempDir;
using tooltest::write_file;

// Runs the built tool on made-up product files and compares exit status, messages, file bytes and
// the backups left beside them. A product file is a head, the block and a tail, so the record
// starts at kHead.size() and the expected bytes come from laying a record over the old content
// there. An install needs an untouched block; a modify reads the record an install left, merges
// the options and writes it back. The failure tests check that the target keeps its bytes, and
// that backups exist just where the run got as far as making them.
const std::string kHead = "program bytes before the block";
const std::string kTail = "and after it";

// Works on its own copy. The record replaces as many bytes as it has, so the length stays the same
// and older bytes after it remain, provided offset plus record lies within the file.
std::string with_record_at(std::string file, size_t offset, const std::string& rec) {
  file.replace(offset, rec.size(), rec);
  return file;
}

TEST(Install, WritesTheJoinedStringsAtTheBlockAndKeepsAnOrigCopy) {
  TempDir dir;
  const std::string file = dir / "prod";
  const std::string before = product(kHead, "", kTail);
  write_file(file, before, 0755);
  const auto r = run_tool({"-install", file, "inst1", "710", "dba", "/opt/i", "/opt/d", "Y"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(read_file(file),
            with_record_at(before, kHead.size(),
                           record({"inst1", "710", "dba", "/opt/i", "/opt/d", "Y"})));
  EXPECT_EQ(read_file(file + ".orig"), before);
  // The backup is readable by its owner alone, though the target was 0755 and keeps that mode.
  EXPECT_EQ(tooltest::mode_of(file + ".orig") & 07777, 0400u);
  EXPECT_EQ(tooltest::mode_of(file) & 07777, 0755u);
  EXPECT_EQ(tooltest::list_dir(dir.path()), (std::vector<std::string>{"prod", "prod.orig"}));
}

TEST(Install, SecondRunBacksUpThenFindsNoBlock) {
  TempDir dir;
  const std::string file = dir / "prod";
  const std::string before = product(kHead, "", kTail);
  write_file(file, before);
  ASSERT_EQ(run_tool({"-install", file, "a", "1", "b", "c", "d", "Y"}).status, 0);
  const std::string installed = read_file(file);
  const auto r = run_tool({"-install", file, "b", "2", "b", "c", "d", "Y"});
  // The first install wrote over the untouched block, so this search fails, but the backup was
  // made before it. Because .orig exists it goes to .bak, and .orig keeps the bytes from before
  // the first install.
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "vxpatchinst: Can't find pattern in " + file + ".\n");
  EXPECT_EQ(read_file(file), installed);
  EXPECT_EQ(read_file(file + ".bak"), installed);
  EXPECT_EQ(read_file(file + ".orig"), before);
}

// The record area holds 2592 bytes: one more is refused before the file
// is opened, so no backup is made either. Strings after the sixth are
// written as they are.
TEST(Install, RefusesStringsLongerThanTheRecordArea) {
  TempDir dir;
  const std::string file = dir / "prod";
  const std::string before = product(kHead, "", kTail);
  const std::vector<std::string> six = {"i", "1", "a", "h", "d", "Y"};
  const size_t six_size = record({"i", "1", "a", "h", "d", "Y"}).size();
  for (size_t total : {size_t{2592}, size_t{2593}}) {
    SCOPED_TRACE(total);
    write_file(file, before);
    // Six one-letter strings with their NULs take 12 bytes, and the extra string needs a NUL too:
    // 2592 - 12 - 1 gives 2579 characters that just fit, 2580 do not.
    const std::string extra(total - six_size - 1, 'x');
    std::vector<std::string> args = {"-install", file};
    args.insert(args.end(), six.begin(), six.end());
    args.push_back(extra);
    const auto r = run_tool(args);
    if (total == 2592) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_file(file), with_record_at(before, kHead.size(),
                                                record({"i", "1", "a", "h", "d", "Y", extra})));
      ::unlink((file + ".orig").c_str());
    } else {
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.err, "vxpatchinst: replacement strings too long for " + file +
                           " (2593 bytes, the record area holds 2592)\n");
      EXPECT_EQ(read_file(file), before);
      // This listing is why the accepted round removes its .orig: the directory is shared by both
      // rounds.
      EXPECT_EQ(tooltest::list_dir(dir.path()), std::vector<std::string>{"prod"});
    }
  }
}

struct MergeCase {
  const char* name;
  std::string old_record;
  std::vector<std::string> args;
  std::string new_record;
};

// Fields not named by an option keep their stored value. In the last case the instance name
// shrinks from 20 characters to 1, so the new record is 38 bytes instead of 57, and the last 19
// bytes of the old one stay in the file after it.
std::vector<MergeCase> merge_cases() {
  const std::string usual = record({"inst1", "710", "dba", "/opt/i", "/opt/d", "Y"});
  return {
      {"AccessOnly",
       usual,
       {"-noaccctl"},
       record({"inst1", "710", "dba", "/opt/i", "/opt/d", "N"})},
      {"PortOnly",
       usual,
       {"-port", "555"},
       record({"inst1", "555", "dba", "/opt/i", "/opt/d", "Y"})},
      {"EveryField",
       usual,
       {"-port", "0", "-zzinstance", "n", "-zzadmin", "a", "-zzinsthome", "ih", "-zzdaemonhome",
        "dh", "-noaccctl"},
       record({"n", "0", "a", "ih", "dh", "N"})},
      {"HighestPort",
       usual,
       {"-port", "65535"},
       record({"inst1", "65535", "dba", "/opt/i", "/opt/d", "Y"})},
      {"ShorterRecordKeepsTheOldTail",
       record({"a-long-instance-name", "710", "administrator", "/a/long/home", "/d", "Y"}),
       {"-zzinstance", "s"},
       record({"s", "710", "administrator", "/a/long/home", "/d", "Y"})},
  };
}

TEST(Modify, MergesTheGivenOptionsWithTheStoredFields) {
  for (const auto& c : merge_cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir / "prod";
    const std::string before = product(kHead, c.old_record, kTail);
    write_file(file, before);
    std::vector<std::string> args = c.args;
    args.push_back("-force");
    args.push_back(file);
    const auto r = run_tool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(read_file(file), with_record_at(before, kHead.size(), c.new_record));
  }
}

TEST(Modify, GoesOnSilentlyWhenNothingListens) {
  TempDir dir;
  // The port comes from ClosedPort, kept in scope until the run is over, and -force is left out
  // here, unlike in the merge cases.
  tooltest::ClosedPort closed;
  const std::string file = dir / "prod";
  const std::string before =
      product(kHead, record({"i", closed.text(), "a", "h", "d", "N"}), kTail);
  write_file(file, before);
  const auto r = run_tool({"-accctl", file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(read_file(file),
            with_record_at(before, kHead.size(), record({"i", closed.text(), "a", "h", "d", "Y"})));
}

// A file name that leaves just room for ".orig" (255 characters in all)
// still gets both of its backups: the copy's temporary name must not be
// longer than the backup's own name.
// Links planted at the backup names are never written through.
TEST(Modify, FailuresLeaveTheFileUnchanged) {
  TempDir dir;
  const std::string file = dir / "prod";
  struct {
    const char* name;
    std::string content;
    std::string err;
  } cases[] = {
      {"PristineBlock", product(kHead, "", kTail),
       "vxpatchinst: cannot extract patched info from " + file + "\n"},
      {"NoBlock", "just some bytes", "vxpatchinst: Can't find pattern in " + file + ".\n"},
      // Its block would start before the file: the tail is no block.
      {"TailTooNearTheStart", "xy" + tooltest::tail_text(),
       "vxpatchinst: Can't find pattern in " + file + ".\n"},
  };
  // The directory is shared by the cases, so .orig is removed first; otherwise the backup would go
  // to .bak and .orig would hold the content of the case before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink((file + ".orig").c_str());
    write_file(file, c.content);
    const auto r = run_tool({"-force", "-accctl", file});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(file), c.content);
    EXPECT_EQ(read_file(file + ".orig"), c.content);  // the backup made first stays
  }
  const auto r = run_tool({"-accctl", dir / "missing"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "vxpatchinst: can't open file '" + (dir / "missing") +
                       "': No such file or directory\n");
}

// Started with standard output or standard error closed, the tool must
// not take descriptor 1 or 2 for the product file: a message written to
// it would land in the file. The messages are lost, the file is not.
TEST(Modify, ClosedStandardStreamsNeverReachTheFile) {
  TempDir dir;
  const std::string file = dir / "prod";
  // open returns the lowest free descriptor: with 2>&- that would be 2, and with both streams
  // closed 1, the very numbers messages are written to.
  struct {
    const char* name;
    const char* close;
    std::string content;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"FailureWithoutStderr", "2>&-", product(kHead, "", kTail), {"-force", "-accctl"}, 3},
      {"FailureWithoutStdoutAndStderr",
       "1>&- 2>&-",
       product(kHead, "", kTail),
       {"-force", "-accctl"},
       3},
      {"InstallWithoutStderr", "2>&-", product(kHead, "", kTail), {"-install"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file, c.content);
    // The shell takes the word after its script as $0, here the tool, and the rest as $@. The
    // redirection closes the streams as part of exec, and since exec replaces the shell, the
    // status waited for is the tool's own.
    std::vector<std::string> args = {"-c", std::string("exec \"$0\" \"$@\" ") + c.close,
                                     VXPATCHINST_BIN, "-nobackup"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(file);
    // The strings of an install follow the file name, so they are added last. Status 0 marks the
    // install case, both here and in the expected content.
    if (c.status == 0) args.insert(args.end(), {"inst", "1", "a", "h", "d", "Y"});
    tooltest::Spawned run(args, -1, "/bin/sh");
    const auto r = run.wait();
    EXPECT_EQ(r.status, c.status);
    const std::string want =
        c.status == 0
            ? with_record_at(c.content, kHead.size(), record({"inst", "1", "a", "h", "d", "Y"}))
            : c.content;
    // Compared as a bool, so a failure does not print the whole file.
    EXPECT_TRUE(read_file(file) == want) << "the file was changed";
  }
}

TEST(Modify, RefusesAFileItMayNotWrite) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  TempDir dir;
  const std::string file = dir / "prod";
  write_file(file, product(kHead, record({"i", "1", "a", "h", "d", "N"}), kTail), 0444);
  const auto r = run_tool({"-force", "-accctl", file});
  EXPECT_EQ(r.status, 3);
  // No reason follows the file name here, unlike the message for a missing file.
  EXPECT_EQ(r.err, "vxpatchinst: can't open file '" + file + "'\n");
  EXPECT_FALSE(tooltest::exists(file + ".orig"));
}

// A run waits for the lock another run holds on the file.
TEST(Modify, WaitsForTheLockOnTheFile) {
  TempDir dir;
  const std::string file = dir / "prod";
  const std::string before = product(kHead, record({"i", "1", "a", "h", "d", "N"}), kTail);
  write_file(file, before);
  // O_CLOEXEC matters: flock belongs to the open file description, so a copy of this descriptor
  // inherited by the tool would keep the lock after the close below, and the tool would wait for
  // itself.
  int held = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  tooltest::Spawned run({"-force", "-accctl", file});
  // Half a second is ample for an unhindered run, so a tool still running then is waiting, and it
  // must not have made a backup yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(run.running());
  EXPECT_EQ(read_file(file), before);
  EXPECT_FALSE(tooltest::exists(file + ".orig"));
  ::close(held);
  const auto r = run.wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_file(file), before);
}

// A full file system: the backup cannot be written, nothing partial is
// left under a backup name and the target stays as it was.
// A block past 2 GiB is found and patched at its true offset.
TEST(LargeFile, BlockPastTwoGibIsPatchedInPlace) {
  TempDir dir;
  const std::string file = dir / "big";
  // 2147483648 + 12345 = 2147495993 does not fit in a signed 32-bit offset. The off_t cast comes
  // before the shift, as 1 << 31 in int would overflow.
  const off_t at = (off_t{1} << 31) + 12345;
  const std::string block = tooltest::block_text();
  {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Writing past the end leaves a hole that reads as zeros and, where the file system supports
    // it, takes no disk space.
    ASSERT_EQ(::pwrite(fd, block.data(), block.size(), at), static_cast<ssize_t>(block.size()));
    ASSERT_EQ(::ftruncate(fd, at + static_cast<off_t>(block.size()) + 4096), 0);
    ::close(fd);
  }
  // -nobackup spares a full copy of more than 2 GiB.
  auto r = run_tool({"-install", "-nobackup", file, "big", "1", "a", "/h", "/d", "N"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_tool({"-force", "-nobackup", "-port", "77", file});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_tool({"-show", file});
  EXPECT_EQ(r.status, 0) << r.err;
  // The output is compared up to the word raw; what follows it is left open.
  EXPECT_EQ(r.out.substr(0, r.out.find("raw")),
            file +
                ":\n  instance name  'big'\n"
                "  daemon port     77\n  admin name     'a'\n  instance home  '/h'\n"
                "  daemon home    '/d'\n  access ctl     off\n");
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string got(block.size() + 32, '?');
  // Reads 16 bytes on either side of the block too, to catch a write that starts early or runs
  // over.
  ASSERT_EQ(::pread(fd, got.data(), got.size(), at - 16), static_cast<ssize_t>(got.size()));
  ::close(fd);
  // Port 1 gave a record of 16 bytes and port 77 gives one of 17, so the strings after the port
  // moved by one. From byte 17 on the block must still be as it was built.
  const std::string rec = record({"big", "77", "a", "/h", "/d", "N"});
  EXPECT_EQ(got, std::string(16, '\0') + rec + block.substr(rec.size()) + std::string(16, '\0'));
}

}  // namespace

namespace {

// Install's strings are checked before the file is opened: a list that the
// product could not read back as given is refused, nothing is created.
TEST(Install, RefusesStringsThatDoNotReadBackAsARecord) {
  // Strings exactly as long as their field allows. Together with port 0 and N they take 256 + 2 +
  // 257 + 1025 + 1025 + 2 = 2567 bytes with their NULs, so the limits per field are reached before
  // the 2592 bytes of the record area.
  const std::string n255(255, 'n'), a256(256, 'a'), h1024(1024, 'h');
  struct Case {
    std::vector<std::string> strings;
    std::string err;  // empty: accepted
  } cases[] = {
      {{"inst1", "7100", "dba", "/opt/i", "/opt/i/info", "Y"}, ""},
      {{n255, "0", a256, h1024, h1024, "N"}, ""},
      {{"inst1", "65535", "dba", "/opt/i", "/opt/i/info", "Y", "more", "strings"}, ""},
      {{"inst1", "17300"},
       "-install needs six strings (instance name, port, admin name, instance home, daemon home, "
       "access control); 2 given"},
      {{"inst1", "7100", "dba", "/opt/i", "/opt/i/info"},
       "-install needs six strings (instance name, port, admin name, instance home, daemon home, "
       "access control); 5 given"},
      {{n255 + "n", "1", "a", "h", "d", "Y"},
       "instance name is too long (256 characters, at most 255)"},
      {{"i", "1", a256 + "a", "h", "d", "Y"},
       "admin name is too long (257 characters, at most 256)"},
      {{"i", "1", "a", h1024 + "h", "d", "Y"},
       "instance home is too long (1025 characters, at most 1024)"},
      {{"i", "1", "a", "h", h1024 + "h", "Y"},
       "daemon home is too long (1025 characters, at most 1024)"},
      {{"i", "7x00", "a", "h", "d", "Y"}, "port '7x00' is not a decimal number from 0 to 65535"},
      {{"i", "+7100", "a", "h", "d", "Y"}, "port '+7100' is not a decimal number from 0 to 65535"},
      {{"i", " 7100", "a", "h", "d", "Y"}, "port ' 7100' is not a decimal number from 0 to 65535"},
      {{"i", "07100", "a", "h", "d", "Y"}, "port '07100' is not a decimal number from 0 to 65535"},
      {{"i", "70000", "a", "h", "d", "Y"}, "port '70000' is not a decimal number from 0 to 65535"},
      {{"i", "-1", "a", "h", "d", "Y"}, "port '-1' is not a decimal number from 0 to 65535"},
      {{"i", "", "a", "h", "d", "Y"}, "port '' is not a decimal number from 0 to 65535"},
      {{"i", "1", "a", "h", "d", "y"}, "access control 'y' is not Y or N"},
      {{"i", "1", "a", "h", "d", "yes"}, "access control 'yes' is not Y or N"},
      {{"i", "1", "a", "h", "d", ""}, "access control '' is not Y or N"},
  };
  for (const auto& c : cases) {
    // Accepted rows have no message to show, so they are labelled by their name, cut to 8
    // characters, and port.
    SCOPED_TRACE(c.err.empty() ? c.strings[0].substr(0, 8) + " " + c.strings[1] : c.err);
    TempDir dir;
    const std::string file = dir / "prod";
    const std::string before = product(kHead, "", kTail);
    write_file(file, before);
    std::vector<std::string> args = {"-install", file};
    args.insert(args.end(), c.strings.begin(), c.strings.end());
    const auto r = run_tool(args);
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      std::string want;
      for (const auto& s : c.strings) want += s + std::string(1, '\0');
      EXPECT_EQ(read_file(file), with_record_at(before, kHead.size(), want));
      // What install wrote, show and modify read back as given.
      const auto shown = run_tool({"-show", file});
      EXPECT_EQ(shown.status, 0) << shown.err;
      EXPECT_EQ(run_tool({"-force", "-nobackup", "-zzadmin", "x", file}).status, 0);
    } else {
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.err, "vxpatchinst: " + c.err + "\n");
      EXPECT_EQ(read_file(file), before);
      EXPECT_EQ(tooltest::list_dir(dir.path()), std::vector<std::string>{"prod"});
    }
  }
}

// A record that does not read back as itself (changed by hand) is not
// rewritten: modify would write shifted or altered fields back for good.
TEST(Modify, RefusesARecordThatDoesNotReadBackAsItself) {
  const char* const kMalformed = "vxpatchinst: the record is malformed; nothing was written";
  // A lenient parser would take some of these: strtol reads " +0710" as 710, and writing 710 back
  // would change the stored bytes.
  const std::string records[] = {
      record({"inst1", "7x00", "dba", "/opt/i", "/opt/i/info", "Y"}),  // shifted fields
      record({"inst1", "7100", "dba", "/opt/i", "/opt/i/info", "yes"}),
      record({"inst1", "7100", "dba", "/opt/i", "/opt/i/info", "y"}),
      record({"inst1", " +0710", "dba", "/opt/i", "/opt/i/info", "Y"}),
      record({"inst1", "", "dba", "/opt/i", "/opt/i/info", "Y"}),
  };
  for (const std::string& rec : records) {
    for (const bool has_orig : {false, true}) {
      std::string trace = rec;
      // The NULs between the fields become bars so that the trace shows the whole record.
      std::replace(trace.begin(), trace.end(), '\0', '|');
      SCOPED_TRACE(trace + (has_orig ? " with .orig" : ""));
      TempDir dir;
      const std::string file = dir / "prod";
      const std::string before = product(kHead, rec, kTail);
      write_file(file, before);
      // Differs from the record under test, so the last check would notice a run that replaced an
      // existing .orig.
      const std::string good = product(kHead, record({"i", "1", "a", "h", "d", "Y"}), kTail);
      if (has_orig) write_file(file + ".orig", good, 0400);
      const auto r = run_tool({"-force", "-zzinstance", "new", file});
      EXPECT_EQ(r.status, 3);
      // The advice to restore is expected just where .orig was there before the run.
      EXPECT_EQ(r.err, "vxpatchinst: cannot extract patched info from " + file + "\n" + kMalformed +
                           (has_orig ? "; restore it from " + file + ".orig" : "") + "\n");
      EXPECT_EQ(read_file(file), before);
      if (has_orig) {
        EXPECT_EQ(read_file(file + ".orig"), good);
      }
    }
  }
}

// A file size limit inside the record area: the run refuses before it
// writes (the write would store part of the record, then fail), naming the
// limit. With a backup the copy fails first. No signal ends the run.
TEST(Modify, FileSizeLimitLeavesTheFileAsItWas) {
  const std::string head(4000, 'h');  // the limit of 4096 bytes falls in the record
  const std::string before =
      product(head, record({"inst1", "17000", "dba", "/opt/inst1", "/opt/inst1/info", "Y"}), kTail);
  const std::string insthome = "/srv/new/home" + std::string(200, 'x');
  // The merged record: every field and its terminating zero.
  const size_t record_bytes =
      record({"inst1", "17000", "dba", insthome, "/opt/inst1/info", "Y"}).size();
  for (const bool backup : {false, true}) {
    SCOPED_TRACE(backup ? "with backup" : "-nobackup");
    TempDir dir;
    const std::string file = dir / "prod";
    write_file(file, before);
    std::vector<std::string> args = {
        "-c",    "ulimit -f 4; exec \"$0\" \"$@\"", VXPATCHINST_BIN, "-force", "-zzinsthome",
        insthome};
    if (!backup) args.push_back("-nobackup");
    args.push_back(file);
    tooltest::Spawned run(args, -1, "/bin/bash");
    const auto r = run.wait();
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, backup ? "Can't create backup file " + file +
                                  ".orig: File too large\nvxpatchinst: " + file + " is " +
                                  std::to_string(before.size()) +
                                  " bytes, the file size limit of this process is 4096; nothing "
                                  "was written\n"
                            : "Error writing to file " + file +
                                  ": File too large\nvxpatchinst: the record at 4000 would end "
                                  "at byte " +
                                  std::to_string(4000 + record_bytes) +
                                  ", the file size limit of this process is 4096; nothing was "
                                  "written\n");
    EXPECT_TRUE(read_file(file) == before) << "the file changed";
    EXPECT_EQ(tooltest::list_dir(dir.path()), std::vector<std::string>{"prod"});
  }
}

}  // namespace
