// The tool's own option table in the option library: what each command
// line stores, and the built-in help and version words.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "vxpatchinst/cli.h"
#include "getoptions_test_util.h"
#include "vxc.h"

namespace {

using optest::Args;

const std::string kUsage = kUsageText;
// Without the line end; the tests add it where they compare the output.
constexpr char kBanner[] = "Vorlaxen Release 7.0.5.2.0";

struct ToolCase {
  const char* name;
  std::vector<std::string> args;  // after argv[0]
  // The argv index of the first operand, with argv[0] counted, or -1 after a failure. For -port
  // 543 -noaccctl f the options take 1 to 3, so it is 4; with no operand it equals argc.
  int want_index;
  // An unknown-option message that comes last has no newline at its end, but the messages about
  // option values do.
  const char* want_msg;  // exact buffer text
  // -17 in port and accctl means not given, which keeps a given 0 apart from no option at all.
  // make_backup starts at 1, the other flags at 0.
  int port, accctl, force, backup, show, install;
  const char* inst_name;
};

// The longest value -zzinstance accepts, and below it one character more. Both must stand above
// kToolCases, which takes a pointer into kLong255 while it is initialised.
const std::string kLong255(255, 'n');
const std::string kLong256(256, 'n');

// Some rows need a second look. -noforce sets force to 1, since the prefix clears only options
// that can be negated, and -backup=no sets make_backup because the value is not read as a no. In
// TrailingGarbage force stays 0: the refused 12x is looked at again as the next word, is no
// option, and ends the scan before -force. After -bogus the scan goes on, so there force becomes
// 1. A "--" is consumed, and the index is that of the word behind it.
const ToolCase kToolCases[] = {
    {"NoArguments", {}, 1, "", -17, -17, 0, 1, 0, 0, ""},
    {"PortNoAccctlFile", {"-port", "543", "-noaccctl", "f"}, 4, "", 543, 0, 0, 1, 0, 0, ""},
    {"LongFormInline", {"--port=543", "f"}, 2, "", 543, -17, 0, 1, 0, 0, ""},
    {"FoldedInline", {"-PORT=543"}, 2, "", 543, -17, 0, 1, 0, 0, ""},
    {"NegativeValueTakesDashArgument", {"-port", "-5"}, 3, "", -5, -17, 0, 1, 0, 0, ""},
    {"PortMissingArgument",
     {"-port"},
     -1,
     "vxpatchinst: option port missing argument\n",
     -17,
     -17,
     0,
     1,
     0,
     0,
     ""},
    {"EmptyInlineIsUnknown",
     {"-port="},
     -1,
     "vxpatchinst: unknown option '-port='",
     -17,
     -17,
     0,
     1,
     0,
     0,
     ""},
    {"TrailingGarbage",
     {"-port", "12x", "-force"},
     -1,
     "vxpatchinst: option port: trailing garbage in numeric argument '12x'\n",
     -17,
     -17,
     0,
     1,
     0,
     0,
     ""},
    {"NoPrefixOnPlainFlagSets", {"-noforce"}, 2, "", -17, -17, 1, 1, 0, 0, ""},
    {"NoPrefixClearsNegatable", {"-nobackup"}, 2, "", -17, -17, 0, 0, 0, 0, ""},
    {"NegatableWithValueSets", {"-nobackup", "-backup=no"}, 3, "", -17, -17, 0, 1, 0, 0, ""},
    {"NoPrefixIgnoredForValues", {"-noport", "7"}, 3, "", 7, -17, 0, 1, 0, 0, ""},
    {"AccctlGiven", {"-accctl", "-port", "0", "f"}, 4, "", 0, 1, 0, 1, 0, 0, ""},
    {"InstallAndShow", {"-install", "-show", "f", "a", "b"}, 3, "", -17, -17, 0, 1, 1, 1, ""},
    {"FileStopsScan", {"f", "-show"}, 1, "", -17, -17, 0, 1, 0, 0, ""},
    {"DoubleDashEndsScan", {"-force", "--"}, 3, "", -17, -17, 1, 1, 0, 0, ""},
    {"DoubleDashBeforeDashWord", {"--", "-show"}, 2, "", -17, -17, 0, 1, 0, 0, ""},
    {"LoneDashUnknown", {"-"}, -1, "vxpatchinst: unknown option '-'", -17, -17, 0, 1, 0, 0, ""},
    {"StringAtLimit",
     {"-zzinstance", kLong255, "f"},
     3,
     "",
     -17,
     -17,
     0,
     1,
     0,
     0,
     kLong255.c_str()},
    {"StringTooLong",
     {"-zzinstance", kLong256},
     -1,
     "vxpatchinst: option zzinstance is too long (max 255)\n",
     -17,
     -17,
     0,
     1,
     0,
     0,
     ""},
    {"EmptyString", {"-zzinstance", "", "f"}, 3, "", -17, -17, 0, 1, 0, 0, ""},
    {"FailuresDoNotStopTheScan",
     {"-bogus", "-force", "-port=x"},
     -1,
     "vxpatchinst: unknown option '-bogus'\n"
     "vxpatchinst: option port=x: bad numeric argument 'x'\n",
     -17,
     -17,
     1,
     1,
     0,
     0,
     ""},
    {"ShortVersionWordIsCaseExact",
     {"-v"},
     -1,
     "vxpatchinst: unknown option '-v'",
     -17,
     -17,
     0,
     1,
     0,
     0,
     ""},
    {"LongFormOneCharacter",
     {"--h"},
     -1,
     "vxpatchinst: unknown option '--h'",
     -17,
     -17,
     0,
     1,
     0,
     0,
     ""},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ToolCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ToolCase& c, std::ostream* os) {
  *os << c.name;
}

class ToolOptions : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolOptions, ParsesAsTheToolExpects) {
  const ToolCase& c = GetParam();
  // The program name is given with a directory, yet the messages start with plain "vxpatchinst:",
  // so the path must be cut off.
  std::vector<std::string> words{"/opt/bin/vxpatchinst"};
  words.insert(words.end(), c.args.begin(), c.args.end());
  // The words are copied into a; the originals are needed again at the end to see whether parsing
  // left argv as it was.
  Args a(words);
  Options v;
  // Empty from the start, so a successful parse that writes nothing compares equal to "".
  char msg[256] = "";
  EXPECT_EQ(parse_command_line(a.argc(), a.argv(), &v, msg, sizeof msg), c.want_index);
  EXPECT_STREQ(msg, c.want_msg);
  EXPECT_EQ(v.port, c.port);
  EXPECT_EQ(v.accctl, c.accctl);
  EXPECT_EQ(v.force, c.force);
  EXPECT_EQ(v.make_backup, c.backup);
  EXPECT_EQ(v.show, c.show);
  EXPECT_EQ(v.install, c.install);
  EXPECT_STREQ(v.inst_name, c.inst_name);
  // The "=" of a name=value word is put back after the lookup.
  for (int i = 0; i < a.argc(); ++i) EXPECT_EQ(a.at(i), words[static_cast<std::size_t>(i)]);
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolOptions, ::testing::ValuesIn(kToolCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Runs the tool's option table over args in a child; the child
// prints the result and the message buffer on standard error when the call
// returns.
optest::ChildResult run_tool_specs(std::vector<std::string> args, int flags = 0) {
  // Help and version end the process, which would take the whole test program with them; hence the
  // child. The lambda may take args by reference because the call waits for the child's result.
  return optest::run_in_child([&] {
    args.insert(args.begin(), "/usr/bin/vxpatchinst");
    Args a(args);
    Options options;
    char msg[256] = "";
    const int r = parse_command_line(a.argc(), a.argv(), &options, msg, sizeof msg, flags);
    // Reached only when parse_command_line returns. The tests below tell the two ends apart by
    // status: 99 after a return, 0 after the exit of help or version.
    std::fprintf(stderr, "%d|%s|port=%d", r, msg, options.port);
  });
}

TEST(HelpAndVersion, PrintAndExitWithStatusZero) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string banner = std::string(kBanner) + "\n";
  // The last two rows fix the order: failures in earlier words do not keep help from running, and
  // the first of two such words wins, since -V exits before -help is reached.
  const Case cases[] = {
      {{"-help"}, kUsage},
      {{"-h"}, kUsage},
      {{"-H"}, kUsage},
      {{"-HELP"}, kUsage},
      {{"--help"}, kUsage},
      {{"-?"}, kUsage},
      {{"-V"}, banner},
      {{"-version"}, banner},
      {{"-VERSION"}, banner},
      {{"--version"}, banner},
      {{"-bogus", "-port=1x", "-help"}, kUsage},
      {{"-port", "5", "-V", "-help"}, banner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto r = run_tool_specs(c.args);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    // Empty also because the child's own result line was never printed.
    EXPECT_EQ(r.err, "") << "earlier messages stay in the buffer";
  }
}

TEST(HelpAndVersion, WordsThatAreNotHelpOrVersion) {
  struct Case {
    std::vector<std::string> args;
    int flags;
    std::string err;
  };
  // -v is no version word even when case is ignored, and the one-character words do not work with
  // two dashes. With the case-sensitive flag the upper-case spellings of help and version fail as
  // well.
  const Case cases[] = {
      {{"--h"}, 0, "-1|vxpatchinst: unknown option '--h'|port=-17"},
      {{"--?"}, 0, "-1|vxpatchinst: unknown option '--?'|port=-17"},
      {{"-v"}, 0, "-1|vxpatchinst: unknown option '-v'|port=-17"},
      {{"-H"}, VXC_OPT_CASE_SENSITIVE, "-1|vxpatchinst: unknown option '-H'|port=-17"},
      {{"-HELP"}, VXC_OPT_CASE_SENSITIVE, "-1|vxpatchinst: unknown option '-HELP'|port=-17"},
      {{"-VERSION"}, VXC_OPT_CASE_SENSITIVE, "-1|vxpatchinst: unknown option '-VERSION'|port=-17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto r = run_tool_specs(c.args, c.flags);
    EXPECT_EQ(r.status, 99);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // The two words that are exact in themselves, -? and -V, still work when case matters.
  auto q = run_tool_specs({"-?"}, VXC_OPT_CASE_SENSITIVE);
  EXPECT_EQ(q.status, 0);
  EXPECT_EQ(q.out, kUsage);
  auto v = run_tool_specs({"-V"}, VXC_OPT_CASE_SENSITIVE);
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, std::string(kBanner) + "\n");
}

TEST(HelpAndVersion, NoExitPrintsAndGoesOn) {
  // Both words print, in the order given, and the scan continues to -port. With argv[0] counted, f
  // is word 5, which is the index in the expected result.
  auto r = run_tool_specs({"-help", "-V", "-port", "5", "f"}, VXC_OPT_NO_EXIT);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 99);
  EXPECT_EQ(r.out, std::string(kUsage) + kBanner + "\n");
  // Nothing stands between the bars: the message buffer stays empty.
  EXPECT_EQ(r.err, "5||port=5");
}

TEST(ToolOptions, IgnoreBadSkipsFailedWords) {
  Options v;
  char msg[256] = "";
  Args a{"t", "-bogus", "-port", "5", "f"};
  // -bogus is passed over without a message, -port takes words 2 and 3, and f is word 4.
  EXPECT_EQ(parse_command_line(a.argc(), a.argv(), &v, msg, sizeof msg, VXC_OPT_IGNORE_BAD), 4);
  EXPECT_EQ(v.port, 5);
  EXPECT_STREQ(msg, "");
  Options w;
  Args b{"t", "-port", "12x"};
  // A refused value differs from an unknown word: its message is still stored although the call
  // returns an index and not -1. The scan ends at 12x, which is word 2.
  EXPECT_EQ(parse_command_line(b.argc(), b.argv(), &w, msg, sizeof msg, VXC_OPT_IGNORE_BAD), 2)
      << "the refused value is the first operand";
  EXPECT_STREQ(msg, "t: option port: trailing garbage in numeric argument '12x'\n");
}

}  // namespace
