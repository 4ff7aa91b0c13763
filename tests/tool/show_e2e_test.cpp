// The show report of the real binary, line by line.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "tool_test_util.h"

namespace {

using tooltest::product;
using tooltest::record;
using tooltest::run_tool;
using tooltest::TempDir;
using tooltest::write_file;

// Runs the real binary with -show on product files in a temporary directory and compares exit
// status, standard output and standard error with exact expected text. The tests put a record into
// a block with product(), start the tool through run_tool() and, where it should succeed, let
// report() lay out the expected text. That text shows the record twice: first the parsed values,
// then the six raw fields in record order. The port and the access word come in as separate
// arguments because their parsed form can differ from the stored bytes. parsed holds instance
// name, admin name, instance home and daemon home, in that order.
std::string report(const std::string& file, const std::string& parsed_port, const char* access,
                   const std::string raw[6], const std::string parsed[5]) {
  return file + ":\n" +                               //
         "  instance name  '" + parsed[0] + "'\n" +   //
         "  daemon port     " + parsed_port + "\n" +  //
         "  admin name     '" + parsed[1] + "'\n" +   //
         "  instance home  '" + parsed[2] + "'\n" +   //
         "  daemon home    '" + parsed[3] + "'\n" +   //
         "  access ctl     " + access + "\n" +        //
         "raw information:\n" +                       //
         "  instance name  '" + raw[0] + "'\n" +      //
         "  daemon port    '" + raw[1] + "'\n" +      //
         "  admin name     '" + raw[2] + "'\n" +      //
         "  instance home  '" + raw[3] + "'\n" +      //
         "  daemon home    '" + raw[4] + "'\n" +      //
         "  access ctl     '" + raw[5] + "'\n";
}

struct ShowCase {
  const char* name;
  // In record order: instance name, port, admin name, instance home, daemon home, access.
  std::string raw[6];
  // Text, not a number, as it is pasted into the report: an empty port field is expected to print
  // as -1.
  std::string parsed_port;
  const char* access;
};

TEST(Show, PrintsTheParsedAndTheRawRecord) {
  // Access reads "on" for an upper-case Y; both N and a lower-case y give "off", while the raw
  // part still shows the stored letter.
  const ShowCase cases[] = {
      {"Usual", {"inst1", "710", "dba", "/opt/inst1", "/opt/inst1/info", "Y"}, "710", "on"},
      {"EmptyPort", {"i", "", "a", "/h", "/d", "Y"}, "-1", "on"},
      {"AccessN", {"i", "7", "a", "/h", "/d", "N"}, "7", "off"},
      {"LowerCaseY", {"i", "7", "a", "/h", "/d", "y"}, "7", "off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir / "prod";
    const auto& f = c.raw;
    // Mode 0444 because showing a record must not need write permission on the file.
    write_file(file, product("head", record({f[0], f[1], f[2], f[3], f[4], f[5]}), "tail"), 0444);
    const auto r = run_tool({"-show", file});
    const std::string parsed[5] = {f[0], f[2], f[3], f[4]};
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, report(file, c.parsed_port, c.access, c.raw, parsed));
    // The directory must still hold just the product file, so a temporary file left behind by the
    // tool fails the test.
    EXPECT_EQ(tooltest::list_dir(dir.path()), std::vector<std::string>{"prod"});
  }
}

// Control bytes in the record and in the file name reach the terminal as
// visible escapes; other bytes, non-ASCII ones too, as they are.
TEST(Show, ControlBytesAreShownAsEscapes) {
  TempDir dir;
  const std::string file = dir / "pr\x1b[2Jod";
  // The literal is split after \x07 because a hex escape takes in all hex digits that follow:
  // "\x07b" would be the single byte 0x7b. The newline in the admin name would start a line of its
  // own in the report if it were printed raw.
  write_file(file, product("head",
                           record({"a\x1b]0;t\x07"
                                   "b",
                                   "7", "d\nforged", "/h\x7f", "/d\xc3\xa9", "Y"}),
                           "tail"));
  const auto r = run_tool({"-show", file});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string raw[6] = {"a\\x1b]0;t\\x07b", "7",          "d\\x0aforged",
                              "/h\\x7f",          "/d\xc3\xa9", "Y"};
  const std::string parsed[5] = {raw[0], raw[2], raw[3], raw[4]};
  EXPECT_EQ(r.out, report(dir / "pr\\x1b[2Jod", "7", "on", raw, parsed));
}

// A port field with text after its number: the parser takes the admin
// name from behind the number, the raw walk ends the port field at its
// NUL, so its sixth field runs on to the end of the record area.
TEST(Show, RawWalkStopsAtTheEndOfTheRecordArea) {
  TempDir dir;
  const std::string file = dir / "prod";
  // The length is given because the fields contain NULs, at which a plain C string would end: 2 +
  // 9 + 3 + 3 + 2 = 19 bytes.
  std::string area = std::string(
      "n\0"
      "12Xadmin\0"
      "ih\0"
      "dh\0"
      "Y\0",
      19);
  // Fills the area to its full 2592 bytes with 2573 Z's and no NUL, so only the area's end can
  // stop the sixth raw field; a walk going further would add text from the block's tail.
  const std::string rest(2592 - area.size(), 'Z');
  write_file(file, product("", area + rest, "tail"));
  const auto r = run_tool({"-show", file});
  EXPECT_EQ(r.status, 0) << r.err;
  // Raw values sit one label early from the third field on: "ih" appears as the admin name and "Y"
  // as the daemon home.
  const std::string raw[6] = {"n", "12Xadmin", "ih", "dh", "Y", rest};
  const std::string parsed[5] = {"n", "admin", "ih", "dh"};
  EXPECT_EQ(r.out, report(file, "12", "on", raw, parsed));
}

TEST(Show, FailuresPrintNothingOnStandardOutput) {
  TempDir dir;
  const std::string file = dir / "prod";
  const std::string block = tooltest::block_text();
  struct {
    const char* name;
    std::string content;
    std::string err;
  } cases[] = {
      {"PristineBlock", product("h", "", "t"),
       "vxpatchinst: cannot extract patched info from " + file + "\n"},
      {"TailCutShort", "h" + block.substr(0, 8000),
       "vxpatchinst: Can't find pattern in " + file + ".\n"},
      {"Empty", "", "vxpatchinst: Can't find pattern in " + file + ".\n"},
      // Its block would start before the file: the tail is no block.
      {"TailNearTheStart", std::string(100, 'x') + tooltest::tail_text(),
       "vxpatchinst: Can't find pattern in " + file + ".\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is truncated on each write, so nothing of the previous case's content remains.
    write_file(file, c.content);
    const auto r = run_tool({"-show", file});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  const auto r = run_tool({"-show", dir / "missing"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "vxpatchinst: can't open file '" + (dir / "missing") +
                       "': No such file or directory\n");
}

// An output that cannot be written is an error, never a success.
TEST(Show, ReportsAFailedWriteToStandardOutput) {
  TempDir dir;
  const std::string file = dir / "prod";
  write_file(file, product("", record({"i", "1", "a", "h", "d", "Y"}), ""));

  // On Linux, writes to /dev/full fail with ENOSPC. The close-on-exec flag does not carry over to
  // the copy that becomes the child's descriptor 1.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const auto r = run_tool({"-show", file}, full);
  ::close(full);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "vxpatchinst: error writing standard output: No space left on device\n");

  int fds[2];
  // The read end is closed before the tool starts, so its first write finds no reader. Death by
  // SIGPIPE would show up as status 128 + 13 = 141; the expected 3 means the tool lives on to
  // report the error.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  const auto closed = run_tool({"-show", file}, fds[1]);
  ::close(fds[1]);
  EXPECT_EQ(closed.status, 3);
  EXPECT_EQ(closed.err, "vxpatchinst: error writing standard output: Broken pipe\n");
}

}  // namespace
