// Built-in special options: help, version, numbers as options, DSN and
// connection-string words, and the version banner.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vxc.h"
#include "getoptions_test_util.h"

namespace {

using optest::Args;

constexpr char kUsage[] =
    "NOTE: this application is not meant to be run directly by users.\n"
    "Please run vxmodinstall instead.\n";
// The same release is spelled out twice more in BannerAndNumbers, as the cut-off name and as the
// five numbers 7, 0, 5, 2, 0, so a version change has to touch those places too.
constexpr char kBanner[] = "Vorlaxen Release 7.0.5.2.0";

// The command name comes from argv[0] without its directory and its "Cmd" ending, so
// "/opt/bin/reportCmd" gives "report" at both <CMD> marks. The help text ends without a newline
// and gets none, which is why its last "report" runs straight into "report 1.0" in the expected
// output.
TEST(HelpAndVersion, OwnTextsAndCommandName) {
  auto r = optest::run_in_child([] {
    Args a{"/opt/bin/reportCmd", "-h", "-version"};
    // With VXC_OPT_NO_EXIT the scan carries on after -h, so one call prints the help and then the
    // version text.
    vxc_getoptions(a.argc(), a.argv(), VXC_OPT_NO_EXIT, nullptr, 0, "<HELP>",
                   "usage: <CMD> [-x]\n<CMD>", "<VERSION>", "report 1.0", nullptr);
    Args b{"t", "-h"};
    // This call goes last in the child because it lacks VXC_OPT_NO_EXIT. Its first null pointer is
    // the help text and the second one ends the option list.
    vxc_getoptions(b.argc(), b.argv(), 0, nullptr, 0, "<HELP>", nullptr, nullptr);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "usage: report [-x]\nreportreport 1.0\n");
}

// The callback takes no arguments and so has no other way to report back. The test resets the
// counter before scanning.
int g_calls = 0;
void count_call() {
  ++g_calls;
}

TEST(HelpAndVersion, FunctionSpecialsAreCalledAndNeverExit) {
  g_calls = 0;
  int flag = 0;
  char msg[64];
  // Both -help and -? run the help function and -V runs the version function, giving three calls.
  // Scanning goes on to -flag and stops at "op", whose index 5 is returned.
  Args a{"t", "-help", "-?", "-V", "-flag", "op"};
  EXPECT_EQ(vxc_getoptions(a.argc(), a.argv(), 0, msg, sizeof msg, "<HELPFUNC>", count_call,
                           "<VERSFUNC>", count_call, "flag", &flag, nullptr),
            5);
  EXPECT_EQ(g_calls, 3);
  EXPECT_EQ(flag, 1);
  // Nothing is called here, yet both words count as known options, so the result is argc, 3.
  Args b{"t", "-h", "-version"};
  EXPECT_EQ(vxc_getoptions(b.argc(), b.argv(), 0, msg, sizeof msg, "<HELPFUNC>", nullptr,
                           "<VERSFUNC>", nullptr, nullptr),
            3)
      << "null functions accept the words";
}

// ---- numbers written as options --------------------------------------------

TEST(NumberSpecials, IntegerAndRealWords) {
  // The dash only marks the option and is not a sign: "-20" stores 20. Both i and d are compared
  // in each case, so a value landing in the wrong target shows up.
  struct Case {
    const char* word;
    // Declaration order decides who gets a word that fits both kinds: "-5" sets i to 5 when
    // <INTEGER> comes first, but d to 5 when <REAL> does.
    bool integer_first;
    // 2 is argc, meaning the word was accepted, and -1 means it was refused.
    int want_index;
    int i;
    double d;  // NAN: expect a NaN
  };
  const Case cases[] = {
      {"-20", true, 2, 20, 0},
      {"-0x1F", true, 2, 31, 0},
      {"-+5", true, 2, 5, 0},
      {"-99999999999", true, 2, 2147483647, 0},
      {"-5", true, 2, 5, 0},
      {"-2.5", true, 2, 0, 2.5},
      {"-5", false, 2, 0, 5},
      {"-1e3", false, 2, 0, 1000},
      {"-inf", true, 2, 0, INFINITY},
      {"-nan", true, 2, 0, NAN},
      {"-20k", true, -1, 0, 0},
      {"--5", true, -1, 0, 0},
      {"--25", true, 2, 25, 0},
      // No range check: beyond long still clamps, an overflowing real is
      // what the conversion makes of it.
      {"-99999999999999999999", true, 2, 2147483647, 0},
      {"-1e999", true, 2, 0, INFINITY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + (c.integer_first ? " int first" : " real first"));
    // Starts at 1 because a negated option stores 0, so a wrong match on "an!" would be visible.
    int i = 0, an = 1;
    double d = 0;
    char msg[64];
    Args a{"t", c.word};
    // The option list is a fixed variadic argument list, so each declaration order needs a call of
    // its own.
    int r = c.integer_first ? vxc_getoptions(a.argc(), a.argv(), 0, msg, sizeof msg, "<INTEGER>",
                                             &i, "<REAL>", &d, "an!", &an, nullptr)
                            : vxc_getoptions(a.argc(), a.argv(), 0, msg, sizeof msg, "<REAL>", &d,
                                             "<INTEGER>", &i, "an!", &an, nullptr);
    EXPECT_EQ(r, c.want_index);
    EXPECT_EQ(i, c.i);
    // A NaN never equals itself, so EXPECT_EQ could not pass for the "-nan" case.
    if (std::isnan(c.d)) {
      EXPECT_TRUE(std::isnan(d));
    } else {
      EXPECT_EQ(d, c.d);
    }
    EXPECT_EQ(an, 1) << "specials come before the \"no\" prefix";
  }
}

// ---- DSN and connection-string words ---------------------------------------

TEST(SourceWords, DsnWordTakesTheNextArgument) {
  struct Case {
    std::vector<std::string> args;
    int want_index;
    const char* dsn;
    const char* msg;
  };
  // The buffer has 16 bytes: 15 characters and the terminator fit, one more is refused. The value
  // after the word need not look like a DSN ("a=b" is taken), and the "-dsn=x" form is not
  // recognised.
  const Case cases[] = {
      {{"-dsn", "abcdefghijklmno", "op"}, 3, "abcdefghijklmno", ""},
      {{"-DSN", "x"}, 3, "x", ""},
      {{"--dsn", "a=b"}, 3, "a=b", ""},
      {{"-dsn", "abcdefghijklmnop"}, -1, "", "t: option -dsn is too long (max 15)\n"},
      {{"-dsn"}, -1, "", "t: option -dsn missing argument\n"},
      {{"-dsn=x"}, -1, "", "t: unknown option '-dsn=x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + std::to_string(c.args.size()));
    // The argument count differs between cases, as "-dsn" also appears with nothing after it, so
    // the words are built at run time behind the program name "t".
    std::vector<std::string> words{"t"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    Args a(words);
    char dsn[16] = "";
    char msg[128];
    EXPECT_EQ(vxc_getoptions(a.argc(), a.argv(), 0, msg, sizeof msg, "<DSN>", dsn, 16, nullptr),
              c.want_index);
    EXPECT_STREQ(dsn, c.dsn);
    EXPECT_STREQ(msg, c.msg);
  }
}

TEST(SourceWords, ConnStrWordForms) {
  struct Case {
    const char* word;
    int flags;
    bool taken;
  };
  // Without the flag, letter case does not matter. With VXC_OPT_CASE_SENSITIVE exactly two of the
  // spellings listed here remain valid, "connstr" and "connStr".
  const Case cases[] = {
      {"-connstr", 0, true},
      {"-connStr", 0, true},
      {"-CONNSTR", 0, true},
      {"--connstr", 0, true},
      {"-connstr", VXC_OPT_CASE_SENSITIVE, true},
      {"-connStr", VXC_OPT_CASE_SENSITIVE, true},
      {"-CONNSTR", VXC_OPT_CASE_SENSITIVE, false},
      {"-ConnStr", VXC_OPT_CASE_SENSITIVE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " " + std::to_string(c.flags));
    char conn[32] = "";
    char msg[128];
    Args a{"t", c.word, "k=v"};
    // VXC_OPT_NO_ENV_CONNSTR keeps a VX_CONNSTR set on the test machine from ending up in conn.
    int r = vxc_getoptions(a.argc(), a.argv(), c.flags | VXC_OPT_NO_ENV_CONNSTR, msg, sizeof msg,
                           "<CONNSTR>", conn, 32, nullptr);
    EXPECT_EQ(r, c.taken ? 3 : -1);
    EXPECT_STREQ(conn, c.taken ? "k=v" : "");
  }
}

// ---- version banner ----------------------------------------------------------

TEST(Version, BannerAndNumbers) {
  char buf[80];
  EXPECT_EQ(vxc_get_version_name(buf, sizeof buf), buf);
  EXPECT_STREQ(buf, kBanner);
  // Ten bytes hold nine characters and the terminator, so the name is cut after the space that
  // follows "Vorlaxen".
  char small[10];
  vxc_get_version_name(small, sizeof small);
  EXPECT_STREQ(small, "Vorlaxen ");
  int a = -1, d = -1;
  // Null pointers skip the parts the caller does not want. The fourth number still arrives in d,
  // so skipping does not shift the others.
  vxc_get_version_numbers(&a, nullptr, nullptr, &d, nullptr);
  EXPECT_EQ(a, 7);
  EXPECT_EQ(d, 2);
  int n[5];
  vxc_get_version_numbers(&n[0], &n[1], &n[2], &n[3], &n[4]);
  EXPECT_EQ(std::vector<int>(n, n + 5), (std::vector<int>{7, 0, 5, 2, 0}));
}

}  // namespace
