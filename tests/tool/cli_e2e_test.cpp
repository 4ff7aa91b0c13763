// The command line of the real binary: mode rules, refusals and their
// exact texts.
#include <string>
#include <vector>

#include "tool_test_util.h"

namespace {

using tooltest::kUsage;
using tooltest::run_tool;
using tooltest::TempDir;

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;  // "FILE" stands for an existing product file
  // The text is compared with the whole of standard error, so it includes each line end.
  std::string err;
};

// The usage text follows the message after one blank line, as it does for the missing and extra
// file names.
const std::string kNoOptions = "vxpatchinst: No options specified.\n\n" + kUsage;

// -force, -nobackup and an empty -zzinstance do not count as something to change, so each of them
// alone ends in kNoOptions. The order of the checks shows too: FILE -show leaves two operands and
// no option set, because the scan ends at the file, and the answer is the missing options, not the
// extra argument.
std::vector<RefusalCase> refusal_cases() {
  return {
      {"NoArguments", {}, kNoOptions},
      {"ForceAlone", {"-force", "FILE"}, kNoOptions},
      {"BackupOffAlone", {"-nobackup", "FILE"}, kNoOptions},
      {"EmptyInstanceName", {"-zzinstance", "", "FILE"}, kNoOptions},
      {"OptionAfterTheFile", {"FILE", "-show"}, kNoOptions},
      {"ModifyWithoutFile", {"-port", "1"}, "vxpatchinst: No filename given.\n\n" + kUsage},
      {"ModifyWithTwoFiles",
       {"-port", "1", "FILE", "FILE"},
       "vxpatchinst: Extra arguments given.\n\n" + kUsage},
      {"InstallWithPort",
       {"-install", "-port", "1", "FILE", "x"},
       "vxpatchinst: use of -install together with other options prohibited\n"},
      {"InstallWithoutStrings",
       {"-install", "FILE"},
       "-install needs a file name and replacement strings\n"},
      {"InstallWithoutFile", {"-install"}, "-install needs a file name and replacement strings\n"},
      {"ShowWithAccessOff",
       {"-show", "-noaccctl", "FILE"},
       "vxpatchinst: use of -show together with other options prohibited\n"},
      {"ShowWithPortZero",
       {"-show", "-port", "0", "FILE"},
       "vxpatchinst: use of -show together with other options prohibited\n"},
      {"ShowWithTwoFiles", {"-show", "FILE", "FILE"}, "-show needs a file name\n"},
      {"ShowWithoutFile", {"-show"}, "-show needs a file name\n"},
      {"UnknownOption",
       {"-bogus", "FILE"},
       "vxpatchinst: unknown option '-bogus'\nType 'vxpatchinst -help' for more information.\n"},
      // A port no daemon can have is refused before the file is opened.
      {"PortAboveRange",
       {"-port", "70000", "FILE"},
       "vxpatchinst: port 70000 is out of range (0 to 65535)\n"},
      {"NegativePort",
       {"-port", "-5", "FILE"},
       "vxpatchinst: port -5 is out of range (0 to 65535)\n"},
      {"BadPortValue",
       {"-port", "12x", "FILE"},
       "vxpatchinst: option port: trailing garbage in numeric argument '12x'\n\n"
       "Type 'vxpatchinst -help' for more information.\n"},
  };
}

// Refusals exit 255 and touch nothing: no backup, no change to the file.
TEST(CommandLine, RefusesWithExactTexts) {
  for (const auto& c : refusal_cases()) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory, so a file left by one case can't disturb the listing
    // checked in the next.
    TempDir dir;
    const std::string file = dir / "prod";
    // An empty record makes a block that install would accept, as InstallWinsOverShow does with
    // the same bytes; an unchanged file is therefore due to the refusal.
    const std::string content = tooltest::product("h", "", "t");
    tooltest::write_file(file, content);
    std::vector<std::string> args = c.args;
    // The loop changes the copy, by reference; ModifyWithTwoFiles has both of its FILE words
    // replaced by the same path.
    for (auto& a : args) {
      if (a == "FILE") a = file;
    }
    const auto r = run_tool(args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(tooltest::read_file(file), content);
    // A backup such as prod.orig would show up here as a second name.
    EXPECT_EQ(tooltest::list_dir(dir.path()), std::vector<std::string>{"prod"});
  }
}

TEST(CommandLine, HelpPrintsTheUsageText) {
  const auto r = run_tool({"-help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(r.err, "");
}

// -port 0 and -noaccctl are modification options: modify runs (and here
// fails at the open, which proves it ran).
TEST(CommandLine, ZeroPortAndAccessOffSelectModify) {
  TempDir dir;
  // The file is never created, so the open fails with the system's text for a missing file.
  const std::string missing = dir / "missing";
  // The element type is spelled out because a range-for can't deduce one from nested brace lists.
  for (const std::vector<std::string>& opts :
       {std::vector<std::string>{"-port", "0"}, std::vector<std::string>{"-noaccctl"}}) {
    std::vector<std::string> args = opts;
    args.push_back(missing);
    const auto r = run_tool(args);
    // Status 3 comes from the failed open; a refusal by the mode rules would have ended with 255.
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "vxpatchinst: can't open file '" + missing + "': No such file or directory\n");
  }
}

// With both flags install wins; force and -nobackup are accepted with it.
TEST(CommandLine, InstallWinsOverShow) {
  TempDir dir;
  const std::string file = dir / "prod";
  tooltest::write_file(file, tooltest::product("h", "", "t"));
  // -show stands first and still loses, so the order of the two flags does not decide. The six
  // words after the file are the strings of the record.
  const auto r =
      run_tool({"-show", "-install", "-force", "-nobackup", file, "a", "1", "b", "c", "d", "N"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // Only the empty record may have given way to the new one; head and tail must be as before.
  EXPECT_EQ(tooltest::read_file(file),
            tooltest::product("h", tooltest::record({"a", "1", "b", "c", "d", "N"}), "t"));
  EXPECT_FALSE(tooltest::exists(file + ".orig"));
}

}  // namespace
