// The sample product programs read the record that the tool installed
// into a copy of them, so the blocks in the file are what they read at run
// time.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tool_test_util.h"

namespace {

using tooltest::run_program;
using tooltest::run_tool;

TEST(Sample, ReadsTheRecordWrittenIntoItsFile) {
  tooltest::TempDir dir;
  const std::string copy = dir / "vxsample";
  tooltest::write_file(copy, tooltest::read_file(VXSAMPLE_BIN), 0755);
  auto r = run_program(copy);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vxsample: no instance record installed in this program\n");

  ASSERT_EQ(run_tool({"-install", copy, "inst1", "710", "dba", "/opt/i", "/opt/d", "Y"}).status, 0);
  r = run_program(copy);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "vxsample belongs to instance 'inst1'\n  daemon port     710\n"
            "  administrator   'dba'\n  instance home   '/opt/i'\n"
            "  daemon home     '/opt/d'\n  access control  on\n");
}

// What one part of a sample program prints for its record.
std::string printed(const std::string& who, const std::vector<std::string>& f) {
  return who + " belongs to instance '" + f[0] + "'\n  daemon port     " + f[1] +
         "\n  administrator   '" + f[2] + "'\n  instance home   '" + f[3] +
         "'\n  daemon home     '" + f[4] + "'\n  access control  " + (f[5] == "Y" ? "on" : "off") +
         "\n";
}

std::string both_print(const std::vector<std::string>& f) {
  return printed("vxsample2", f) + printed("vxsample_part", f);
}

// The program built with a static library that carries its own block: its
// file holds two blocks, the tool writes both, and each part reads its own.
TEST(Sample, ProgramAndLibraryPartReadTheRecordOfTheirOwnBlocks) {
  tooltest::TempDir dir;
  const std::string copy = dir / "vxsample2";
  tooltest::write_file(copy, tooltest::read_file(VXSAMPLE2_BIN), 0755);
  auto r = run_program(copy);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "vxsample2: no instance record installed in this program\n"
            "vxsample_part: no instance record installed in this part\n");

  // The dry run names the two blocks.
  r = run_tool({"-dryrun", "-nobackup", "-install", copy, "a", "1", "b", "c", "d", "Y"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string blocks_line = r.out.substr(r.out.find('\n') + 1);
  ASSERT_EQ(blocks_line.rfind("  blocks         2 at ", 0), 0u) << r.out;
  const size_t first = std::stoul(blocks_line.substr(21));
  const size_t second = std::stoul(blocks_line.substr(blocks_line.find(", ") + 2));
  ASSERT_LT(first, second);

  const std::vector<std::string> installed = {"inst1", "710", "dba", "/opt/i", "/opt/d", "Y"};
  ASSERT_EQ(run_tool({"-install", copy, "inst1", "710", "dba", "/opt/i", "/opt/d", "Y"}).status, 0);
  r = run_program(copy);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, both_print(installed));
  r = run_tool({"-show", copy});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nplaceholder blocks: 2, 0 with another record, 0 without a record\n"),
            std::string::npos)
      << r.out;

  const std::vector<std::string> modified = {"inst2", "7400", "dba", "/opt/i", "/opt/d2", "N"};
  r = run_tool({"-force", "-zzinstance", "inst2", "-port", "7400", "-zzdaemonhome", "/opt/d2",
                "-noaccctl", copy});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_program(copy);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, both_print(modified));

  // A record put into one block by hand reaches one part only: each part
  // reads its own block, not the other's.
  const std::vector<std::string> other = {"other", "9", "x", "/x", "/x/d", "Y"};
  std::string bytes = tooltest::read_file(copy);
  const std::string rec = tooltest::record_of(other);
  ASSERT_LT(second + rec.size(), bytes.size());
  bytes.replace(second, rec.size(), rec);
  tooltest::write_file(copy, bytes, 0755);
  r = run_program(copy);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == printed("vxsample2", modified) + printed("vxsample_part", other) ||
              r.out == printed("vxsample2", other) + printed("vxsample_part", modified))
      << r.out;
  r = run_tool({"-show", copy});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n  instance name  'inst2'\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nplaceholder blocks: 2, 1 with another record, 0 without a record\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
