// The sample product program reads the record that the tool installed
// into a copy of it, so the block in the file is what it reads at run time.
#include <sys/stat.h>

#include <string>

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

}  // namespace
