// Scanning, matching and the scalar kinds of the option library.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "vxc.h"
#include "getoptions_test_util.h"

namespace {

using optest::Args;

// ---- numeric kinds -------------------------------------------------------

struct Numbers {
  // The targets start at zero, and a refused value must leave them so; the failing cases compare
  // against a fresh Numbers to check this.
  int i = 0;
  long l = 0;
  unsigned u = 0;
  unsigned long p = 0;
  long long n = 0;
  unsigned long long x = 0;
  double d = 0;
  char msg[256] = "";

  // The targets travel through a variadic call, so each pointer type must agree with the kind
  // letter after "=". A new kind needs a field, an entry here and a branch in stored().
  int parse(Args& a) {
    return vxc_getoptions(a.argc(), a.argv(), 0, msg, sizeof msg, "int=i", &i, "long=l", &l,
                          "uns=u", &u, "ulong=p", &p, "ll=n", &n, "ull=x", &x, "dbl=d", &d,
                          nullptr);
  }
  // Turning the target into text lets one table cover all the numeric types. Doubles come out with
  // six decimals, so 2.5 is expected as "2.500000". A name without a branch falls through to the
  // double.
  std::string stored(const std::string& opt) const {
    if (opt == "int") return std::to_string(i);
    if (opt == "long") return std::to_string(l);
    if (opt == "uns") return std::to_string(u);
    if (opt == "ulong") return std::to_string(p);
    if (opt == "ll") return std::to_string(n);
    if (opt == "ull") return std::to_string(x);
    return std::to_string(d);
  }
};

// One row is one option word with one separate value argument. The name also becomes part of the
// test name.
struct NumCase {
  const char* name;
  const char* opt;
  const char* value;
  const char* want;  // stored value, or the message when the word fails
  bool ok;
};

// The prefix picks the base: "010" is 8 and "0x10" is 16. Unsigned kinds accept a minus sign and
// wrap: " -4294967295" becomes 4294967296 - 4294967295 = 1, while "-4294967296" is refused because
// its magnitude does not fit in 32 bits. The long rows expect a 64-bit long. Leading spaces are
// accepted, trailing ones are not.
const NumCase kNumCases[] = {
    {"IntDecimal", "int", "42", "42", true},
    {"IntHex", "int", "0x10", "16", true},
    {"IntHexUpper", "int", "0X1f", "31", true},
    {"IntOctal", "int", "010", "8", true},
    {"IntLeadingSpace", "int", "  -3", "-3", true},
    {"IntMax", "int", "2147483647", "2147483647", true},
    {"IntMin", "int", "-2147483648", "-2147483648", true},
    {"IntAboveRange", "int", "2147483648",
     "t: option int: numeric argument '2147483648' out of range\n", false},
    {"IntBelowRange", "int", "-2147483649",
     "t: option int: numeric argument '-2147483649' out of range\n", false},
    {"IntEmpty", "int", "", "t: option int: bad numeric argument ''\n", false},
    {"IntTrailingSpace", "int", "5 ", "t: option int: trailing garbage in numeric argument '5 '\n",
     false},
    {"IntNotANumber", "int", "abc", "t: option int: bad numeric argument 'abc'\n", false},
    {"LongFull", "long", "-9223372036854775808", "-9223372036854775808", true},
    {"LongOverflow", "long", "9223372036854775808",
     "t: option long: numeric argument '9223372036854775808' out of range\n", false},
    {"UnsMinusOne", "uns", "-1", "4294967295", true},
    {"UnsMinusAfterSpace", "uns", " -4294967295", "1", true},
    {"UnsMax", "uns", "4294967295", "4294967295", true},
    {"UnsAboveRange", "uns", "4294967296",
     "t: option uns: numeric argument '4294967296' out of range\n", false},
    {"UnsNegativeAboveRange", "uns", "-4294967296",
     "t: option uns: numeric argument '-4294967296' out of range\n", false},
    {"UlongMinusOne", "ulong", "-1", "18446744073709551615", true},
    {"LlMin", "ll", "-9223372036854775808", "-9223372036854775808", true},
    {"UllMax", "ull", "0xffffffffffffffff", "18446744073709551615", true},
    {"UllMinusOne", "ull", "-1", "18446744073709551615", true},
    {"UllOverflow", "ull", "18446744073709551616",
     "t: option ull: numeric argument '18446744073709551616' out of range\n", false},
    {"Double", "dbl", "2.5", "2.500000", true},
    {"DoubleExponent", "dbl", "-1e3", "-1000.000000", true},
    {"DoubleOverflow", "dbl", "1e999", "t: option dbl: numeric argument '1e999' out of range\n",
     false},
    {"DoubleGarbage", "dbl", "1.5x", "t: option dbl: trailing garbage in numeric argument '1.5x'\n",
     false},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name on failure
// instead of the raw bytes of the struct.
void PrintTo(const NumCase& c, std::ostream* os) {
  *os << c.name;
}

class NumericKinds : public ::testing::TestWithParam<NumCase> {};

TEST_P(NumericKinds, ConvertsOrReportsExactly) {
  const NumCase& c = GetParam();
  std::string word = std::string("-") + c.opt;
  // The path and the "Cmd" ending are there to be stripped, since the expected messages begin with
  // just "t:".
  Args a{"/bin/tCmd", word.c_str(), c.value};
  Numbers v;
  int r = v.parse(a);
  if (c.ok) {
    // Program name, option word and value are all consumed, so the index equals argc.
    EXPECT_EQ(r, 3);
    EXPECT_STREQ(v.msg, "");
    EXPECT_EQ(v.stored(c.opt), c.want);
  } else {
    EXPECT_EQ(r, -1);
    // A refused value is looked at next; one that begins with "-" is a word.
    std::string want = c.want;
    // The first message already ends in a newline and the next one is joined with another, which
    // leaves a blank line between them. For "-2147483649" the out-of-range text is followed by
    // "unknown option '-2147483649'".
    if (c.value[0] == '-') want += std::string("\nt: unknown option '") + c.value + "'";
    EXPECT_EQ(v.msg, want);
    EXPECT_EQ(v.stored(c.opt), Numbers{}.stored(c.opt)) << "a refused value is not stored";
  }
}

// GoogleTest requires the generated names to be unique and made of letters and digits, which is
// why the names in the table have no spaces.
INSTANTIATE_TEST_SUITE_P(Cases, NumericKinds, ::testing::ValuesIn(kNumCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(NumericKinds, RefusedValueIsLookedAtNext) {
  Numbers v;
  // The refused "12x" is not consumed, so it is examined as the next word. Having no dash, it is
  // an operand and stops the scan before -long.
  Args a{"t", "-int", "12x", "-long", "5"};
  EXPECT_EQ(v.parse(a), -1);
  EXPECT_EQ(v.l, 0) << "12x ends the scan";
  // Here the bad value sits in the same word as the option, so the scan moves on to -long and
  // stores 5 although the result is still -1. The message quotes the whole word, "int=1x", as the
  // option.
  Args b{"t", "-int=1x", "-long", "5"};
  Numbers w;
  EXPECT_EQ(w.parse(b), -1);
  EXPECT_EQ(w.l, 5) << "an inline value consumes no argument";
  EXPECT_STREQ(w.msg, "t: option int=1x: trailing garbage in numeric argument '1x'\n");
}

// ---- one-character clusters, abbreviations, case ---------------------------

struct ClusterVars {
  // "v" and "V" are declared as separate options with separate targets, which lets the tests see
  // which one a word reached.
  int a = 0, b = 0, n = 0, v = 0, cap_v = 0, word = 0;
  // Eight bytes make seven characters the longest value, the limit named in the too-long message.
  char s[8] = "";
  char msg[256] = "";
  // A string option takes two entries after its declaration, the buffer and its size, whereas the
  // other kinds used here take one pointer.
  int parse(Args& args, int flags = 0) {
    return vxc_getoptions(args.argc(), args.argv(), flags, msg, sizeof msg, "a", &a, "b", &b, "n=i",
                          &n, "s=s", s, 8, "v", &v, "V", &cap_v, "word", &word, nullptr);
  }
};

TEST(Clusters, SetsFlagsAndTakesTheRestAsValue) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int want_index, a, b, n;
    const char* s;
    const char* msg;
  };
  // Letters are applied from left to right and stay applied when a later one fails: "-abq" sets a
  // and b, then returns -1. A number must use up the rest of the word, so "-an1x" fails with n
  // still 0. Numbers in a cluster are clamped instead of range-checked, so "-n99999999999" stores
  // INT_MAX. A string takes the whole rest, and its error names that rest, "sabcdefgh", without
  // the letters before it.
  const Case cases[] = {
      {"FlagsThenInt", {"-abn12"}, 2, 1, 1, 12, "", ""},
      {"FlagsThenUnknown", {"-abq"}, -1, 1, 1, 0, "", "t: unknown option '-abq'"},
      {"IntThroughExactPath", {"-n", "12"}, 3, 0, 0, 12, "", ""},
      {"IntClampedWithoutRangeCheck", {"-n99999999999"}, 2, 0, 0, INT_MAX, "", ""},
      {"IntNeedsWholeNumber", {"-an1x"}, -1, 1, 0, 0, "", "t: unknown option '-an1x'"},
      {"IntNeedsDigits", {"-an"}, -1, 1, 0, 0, "", "t: unknown option '-an'"},
      {"StringRest", {"-bsabc"}, 2, 0, 1, 0, "abc", ""},
      {"StringTooLong",
       {"-asabcdefgh"},
       -1,
       1,
       0,
       0,
       "",
       "t: option sabcdefgh is too long (max 7)\n"},
      {"ClusterTakesNoArgument", {"-ab", "x"}, 2, 1, 1, 0, "", ""},
      {"LongFormIsNoCluster", {"--ab"}, -1, 0, 0, 0, "", "t: unknown option '--ab'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words{"t"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    Args args(words);
    // A fresh set of targets for each case keeps flags set by one word from leaking into the next.
    ClusterVars v;
    EXPECT_EQ(v.parse(args), c.want_index);
    EXPECT_EQ(v.a, c.a);
    EXPECT_EQ(v.b, c.b);
    EXPECT_EQ(v.n, c.n);
    EXPECT_STREQ(v.s, c.s);
    EXPECT_STREQ(v.msg, c.msg);
  }
}

// Names of one character are not case-folded even without VXC_OPT_CASE_SENSITIVE. The two-dash
// form "--v" is refused, but the "-V" before it keeps its effect.
TEST(Matching, OneCharacterNamesKeepTheirCase) {
  ClusterVars v;
  Args a{"t", "-v"};
  EXPECT_EQ(v.parse(a), 2);
  EXPECT_EQ(v.v, 1);
  EXPECT_EQ(v.cap_v, 0);
  ClusterVars w;
  Args b{"t", "-V", "--v"};
  EXPECT_EQ(w.parse(b), -1);
  EXPECT_EQ(w.cap_v, 1);
  EXPECT_EQ(w.v, 0);
  EXPECT_STREQ(w.msg, "t: unknown option '--v'");
}

// The flag covers the "no" prefix as well as the names. "-NOneg" is refused, but scanning
// continues and "-noneg" still stores 0.
TEST(Matching, CaseSensitiveFlagStopsFolding) {
  ClusterVars v;
  Args a{"t", "-word", "-WORD"};
  EXPECT_EQ(v.parse(a, VXC_OPT_CASE_SENSITIVE), -1);
  EXPECT_EQ(v.word, 1);
  EXPECT_STREQ(v.msg, "t: unknown option '-WORD'");
  // Any start value other than 0 works; it makes the store by "-noneg" visible.
  int neg = 5;
  char msg[128];
  Args b{"t", "-NOneg", "-noneg"};
  EXPECT_EQ(vxc_getoptions(b.argc(), b.argv(), VXC_OPT_CASE_SENSITIVE, msg, sizeof msg, "neg!",
                           &neg, nullptr),
            -1);
  EXPECT_EQ(neg, 0);
  EXPECT_STREQ(msg, "t: unknown option '-NOneg'");
}

TEST(Matching, AbbreviationsMustBeUnambiguous) {
  struct Case {
    const char* word;
    int flags;
    int want_index, install, instance, port;
  };
  // "inst" and "insta" begin both install and instance and are refused, while "instan" fits only
  // instance. The full "-install" is taken as it is. Abbreviations ignore case, and "-p" can stand
  // for port and fetch its value from the next argument. Without VXC_OPT_ABBREV even a unique
  // prefix is unknown.
  const Case cases[] = {
      {"-inst", VXC_OPT_ABBREV, -1, 0, 0, 0},
      {"-insta", VXC_OPT_ABBREV, -1, 0, 0, 0},
      {"-instan", VXC_OPT_ABBREV, 2, 0, 1, 0},
      {"-INSTAN", VXC_OPT_ABBREV, 2, 0, 1, 0},
      {"-install", VXC_OPT_ABBREV, 2, 1, 0, 0},
      {"-p", VXC_OPT_ABBREV, 3, 0, 0, 9},
      {"-instan", 0, -1, 0, 0, 0},
      {"-", VXC_OPT_ABBREV, -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    int install = 0, instance = 0, port = 0;
    char msg[128];
    // The "9" is present in every case, but only port consumes it. That separates index 3 from
    // index 2, where it is left as an operand.
    Args a{"t", c.word, "9"};
    int r = vxc_getoptions(a.argc(), a.argv(), c.flags, msg, sizeof msg, "install", &install,
                           "instance", &instance, "port=i", &port, nullptr);
    EXPECT_EQ(r, c.want_index);
    EXPECT_EQ(install, c.install);
    EXPECT_EQ(instance, c.instance);
    EXPECT_EQ(port, c.port);
    if (r == -1) {
      EXPECT_EQ(std::string(msg), std::string("t: unknown option '") + c.word + "'");
    }
  }
}

// Words that more than one matching step could take: the earlier step wins.
TEST(Matching, EarlierStepWinsOverLaterOnes) {
  struct Case {
    const char* name;
    const char* word;
    int flags;
    const char* want;  // the variables after the scan
  };
  // "-5" is the name of an option and beats <INTEGER>. "-12" is read as a number before it can be
  // a cluster of "1" and "2". "-s=ab" is a cluster, so s receives "=ab" with its equals sign.
  // "-noth" negates th although it also begins "nothing", while "-nothi" has no "thi" to negate
  // and falls through to the abbreviation. "--1=x" cannot be a cluster and sets one.
  const Case cases[] = {
      {"ExactBeforeSpecials", "-5", 0, "int=0 five=1 one=0 two=0 s= th=9 nothing=0"},
      {"SpecialsBeforeCluster", "-12", 0, "int=12 five=0 one=0 two=0 s= th=9 nothing=0"},
      {"ClusterBeforeNameValue", "-s=ab", 0, "int=0 five=0 one=0 two=0 s==ab th=9 nothing=0"},
      {"NoPrefixBeforeAbbreviation", "-noth", VXC_OPT_ABBREV,
       "int=0 five=0 one=0 two=0 s= th=0 nothing=0"},
      {"AbbreviationAfterNoPrefixFails", "-nothi", VXC_OPT_ABBREV,
       "int=0 five=0 one=0 two=0 s= th=9 nothing=1"},
      {"LongFormNameValueOfOneCharacter", "--1=x", 0, "int=0 five=0 one=1 two=0 s= th=9 nothing=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int integer = 0, five = 0, one = 0, two = 0, th = 9, nothing = 0;
    char s[8] = "";
    char msg[128];
    Args a{"t", c.word};
    EXPECT_EQ(vxc_getoptions(a.argc(), a.argv(), c.flags, msg, sizeof msg, "<INTEGER>", &integer,
                             "5", &five, "1", &one, "2", &two, "s=s", s, 8, "th!", &th, "nothing",
                             &nothing, nullptr),
              2);
    EXPECT_STREQ(msg, "");
    // All the targets go into one string, so a step that also touched a second variable would fail
    // the comparison.
    std::string got = "int=" + std::to_string(integer) + " five=" + std::to_string(five) +
                      " one=" + std::to_string(one) + " two=" + std::to_string(two) + " s=" + s +
                      " th=" + std::to_string(th) + " nothing=" + std::to_string(nothing);
    EXPECT_EQ(got, c.want);
    // Splitting off a prefix, a cluster or a value must not write into argv.
    EXPECT_EQ(a.at(1), c.word) << "the word is left as it was";
  }
}

// An empty prefix fits the single declared option and is not ambiguous, yet a lone dash must still
// be refused.
TEST(Matching, LoneDashWithAbbreviationsAndOneOption) {
  int only = 0;
  char msg[64];
  Args a{"t", "-"};
  EXPECT_EQ(
      vxc_getoptions(a.argc(), a.argv(), VXC_OPT_ABBREV, msg, sizeof msg, "only", &only, nullptr),
      -1);
  EXPECT_EQ(only, 0);
}

// "plain=" with no kind letter acts as a flag, and "neg=!" as a flag that can be negated. The kind
// "q" is not checked when declared, so the two words before -odd still take effect and the error
// comes when -odd is reached.
TEST(Matching, UnknownKindFailsOnlyWhenUsed) {
  int odd = 0, plain = 0, neg = 1;
  char msg[128];
  Args a{"t", "-plain", "-noneg", "-odd"};
  EXPECT_EQ(vxc_getoptions(a.argc(), a.argv(), 0, msg, sizeof msg, "odd=q", &odd, "plain=", &plain,
                           "neg=!", &neg, nullptr),
            -1);
  EXPECT_EQ(plain, 1);
  EXPECT_EQ(neg, 0);
  EXPECT_STREQ(msg, "t: unknown option type q\n") << "no second unknown-option message";
}

// A null target discards the value but still uses up its argument: "abc" and "7" are skipped, "-f"
// takes none, and "op" is found at index 6.
TEST(Matching, NullTargetsConsumeValues) {
  char msg[128];
  Args a{"t", "-s", "abc", "-i", "7", "-f", "op"};
  EXPECT_EQ(vxc_getoptions(a.argc(), a.argv(), 0, msg, sizeof msg, "s=s", nullptr, 0, "i=i",
                           nullptr, "f", nullptr, nullptr),
            6);
  EXPECT_STREQ(msg, "");
}

// Without a buffer a value argument or operand is not measured, but the rest
// of a cluster and VX_CONNSTR are still held to the limit.
TEST(Matching, NullBufferIsMeasuredOnlyForClusterAndEnvironment) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* env;
    int want_index;
    const char* msg;
  };
  // The declared size of 4 allows three characters. "abcdef" passes as an argument, an inline
  // value and an operand, whereas "-sabcd" and the five characters of "a=bcd" in VX_CONNSTR are
  // refused.
  const Case cases[] = {
      {"ValueArgument", {"-s", "abcdef"}, nullptr, 3, ""},
      {"InlineValue", {"--s=abcdef"}, nullptr, 2, ""},
      {"DsnWord", {"-dsn", "abcdef"}, nullptr, 3, ""},
      {"Operand", {"abcdef"}, nullptr, 2, ""},
      {"ClusterRestFits", {"-sabc"}, nullptr, 2, ""},
      {"ClusterRestTooLong", {"-sabcd"}, nullptr, -1, "t: option sabcd is too long (max 3)\n"},
      {"EnvironmentFits", {}, "a=b", 1, ""},
      {"EnvironmentTooLong",
       {},
       "a=bcd",
       -1,
       "t: VX_CONNSTR connection string value is too long (max 3)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This must come before the scan, which reads VX_CONNSTR. A null env is handed on as nullopt,
    // not as an empty string.
    optest::ScopedEnv env("VX_CONNSTR",
                          c.env != nullptr ? std::optional<std::string>(c.env) : std::nullopt);
    std::vector<std::string> words{"t"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    Args a(words);
    char msg[128];
    // VXC_OPT_DSN_OPTIONAL is needed because several cases supply neither a DSN nor a connection
    // string and would otherwise fail for that reason.
    EXPECT_EQ(vxc_getoptions(a.argc(), a.argv(), VXC_OPT_DSN_OPTIONAL, msg, sizeof msg, "s=s",
                             nullptr, 4, "<DSN>", nullptr, 4, "<CONNSTR>", nullptr, 4, nullptr),
              c.want_index);
    EXPECT_STREQ(msg, c.msg);
  }
}

// The too-long message names the longest value accepted, which is never
// below 0, also for a declared size of 0 or less (no value fits at all).
TEST(Matching, TooLongNamesTheLongestValueAccepted) {
  struct Case {
    const char* name;
    // The size declared to the library, not that of the real buffer, which has four bytes in each
    // case.
    int size;
    const char* value;
    const char* env;
    int want_index;
    const char* msg;
  };
  // Even an empty value needs a byte for its terminator, so it fits size 1 but not size 0. The
  // environment case gets two messages: the value is refused, and then the required connection
  // string is still absent.
  const Case cases[] = {
      {"SizeZero", 0, "a", nullptr, -1, "t: option s is too long (max 0)\n"},
      {"SizeZeroEmptyValue", 0, "", nullptr, -1, "t: option s is too long (max 0)\n"},
      {"SizeNegative", -5, "a", nullptr, -1, "t: option s is too long (max 0)\n"},
      {"SizeOneEmptyValue", 1, "", nullptr, 3, ""},
      {"SizeOne", 1, "a", nullptr, -1, "t: option s is too long (max 0)\n"},
      {"EnvironmentSizeZero", 0, nullptr, "a=b", -1,
       "t: VX_CONNSTR connection string value is too long (max 0)\n\nt: No connection string "
       "given."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    optest::ScopedEnv env("VX_CONNSTR",
                          c.env != nullptr ? std::optional<std::string>(c.env) : std::nullopt);
    // The old content has to survive a refusal, which shows that not even a terminator is written.
    char buf[4] = "old";
    char msg[128];
    // A row with a value tests the -s option. A row without one passes no arguments and lets
    // <CONNSTR> read the environment.
    if (c.value != nullptr) {
      Args a{"t", "-s", c.value};
      EXPECT_EQ(vxc_getoptions(a.argc(), a.argv(), 0, msg, sizeof msg, "s=s", buf, c.size, nullptr),
                c.want_index);
    } else {
      Args a{"t"};
      EXPECT_EQ(
          vxc_getoptions(a.argc(), a.argv(), 0, msg, sizeof msg, "<CONNSTR>", buf, c.size, nullptr),
          c.want_index);
    }
    EXPECT_STREQ(msg, c.msg);
    if (c.want_index < 0) {
      EXPECT_STREQ(buf, "old") << "a refused value is not stored";
    }
  }
}

// ---- DSN and connection-string operand -----------------------------------

enum Decl { kDsn = 1, kConn = 2, kBoth = 3 };

// One row is one scan with the options selected by decl. The expected index also tells whether the
// operand was consumed or left for the caller.
struct SourceCase {
  const char* name;
  int decl;
  int flags;
  // nullopt and an empty string are kept apart because an empty VX_CONNSTR is a case of its own:
  // it counts as no connection string.
  std::optional<std::string> env;
  // The words after the program name, which the test adds itself.
  std::vector<std::string> args;
  int want_index;
  const char* dsn;
  const char* conn;
  const char* msg;
};

// "a=" and 61 letters make 63 characters, the most that fits a 64-byte buffer with its terminator;
// the next constant is one too long. Both must stay above kSourceCases, which copies them and
// keeps a pointer from kConn63.c_str(), since objects in one file are initialised in order of
// definition.
const std::string kConn63 = "a=" + std::string(61, 'c');
const std::string kConn64 = "a=" + std::string(62, 'c');

// An operand is consumed only if its shape suits a declared source: "file" is no connection
// string, so the environment supplies "e=1" and the index stays 1. Once an option word has given a
// source, the next operand is left alone, as "abc" is after -connStr. VXC_OPT_DSN_OPTIONAL
// forgives a missing source but not an oversized VX_CONNSTR. After a bad word no message about a
// missing source is added.
const SourceCase kSourceCases[] = {
    {"DsnOperand", kDsn, 0, std::nullopt, {"-f", "mydsn"}, 3, "mydsn", "", ""},
    {"DsnOperandWithSpaces", kDsn, 0, std::nullopt, {"my dsn", "x"}, 2, "my dsn", "", ""},
    {"OnlySpacesIsNoDsn", kDsn, 0, std::nullopt, {"  "}, -1, "", "", "t: No DSN given."},
    {"EqualsIsNoDsn", kDsn, 0, std::nullopt, {"a=b"}, -1, "", "", "t: No DSN given."},
    {"DsnTooLong",
     kDsn,
     0,
     std::nullopt,
     {"abcdefghijklmnop"},
     -1,
     "",
     "",
     "t: option abcdefghijklmnop is too long (max 15)\n"},
    {"EnvDoesNotFeedDsn", kDsn, 0, "a=b", {}, -1, "", "", "t: No DSN given."},
    {"DsnOptional", kDsn, VXC_OPT_DSN_OPTIONAL, std::nullopt, {}, 1, "", "", ""},
    {"DsnOptionWord", kDsn, 0, std::nullopt, {"-dsn", "x", "op"}, 3, "x", "", ""},
    {"ConnOperand", kConn, 0, "e=1", {"k=v;x=y"}, 2, "", "k=v;x=y", ""},
    {"ConnFromEnv", kConn, 0, "e=1", {"-f"}, 2, "", "e=1", ""},
    {"ConnEnvNotConsulted",
     kConn,
     VXC_OPT_NO_ENV_CONNSTR,
     "e=1",
     {},
     -1,
     "",
     "",
     "t: No connection string given."},
    {"ConnEnvEmpty", kConn, 0, "", {}, -1, "", "", "t: No connection string given."},
    {"ConnEnvAtLimit", kConn, 0, kConn63, {}, 1, "", kConn63.c_str(), ""},
    {"ConnEnvTooLong",
     kConn,
     0,
     kConn64,
     {},
     -1,
     "",
     "",
     "t: VX_CONNSTR connection string value is too long (max 63)\n"
     "\n"
     "t: No connection string given."},
    {"ConnEnvTooLongOptional",
     kConn,
     VXC_OPT_DSN_OPTIONAL,
     kConn64,
     {},
     -1,
     "",
     "",
     "t: VX_CONNSTR connection string value is too long (max 63)\n"},
    {"NonConnOperandLeftAlone", kConn, 0, "e=1", {"file"}, 1, "", "e=1", ""},
    {"BothDsnFirst", kBoth, 0, std::nullopt, {"abc"}, 2, "abc", "", ""},
    {"BothConnShaped", kBoth, 0, std::nullopt, {"a=1"}, 2, "", "a=1", ""},
    {"BothMissing",
     kBoth,
     0,
     std::nullopt,
     {},
     -1,
     "",
     "",
     "t: No DSN or connection string given."},
    {"ConnWordSkipsOperand", kBoth, 0, std::nullopt, {"-connStr", "a=1", "abc"}, 3, "", "a=1", ""},
    {"FailedWordSkipsOperandRule",
     kDsn,
     0,
     std::nullopt,
     {"-bad", "abc"},
     -1,
     "",
     "",
     "t: unknown option '-bad'"},
};

void PrintTo(const SourceCase& c, std::ostream* os) {
  *os << c.name;
}

class SourceOperand : public ::testing::TestWithParam<SourceCase> {};

TEST_P(SourceOperand, FollowsTheOperandRule) {
  const SourceCase& c = GetParam();
  // Set before the scan because <CONNSTR> may fall back to it; <DSN> does not.
  optest::ScopedEnv env("VX_CONNSTR", c.env);
  std::vector<std::string> words{"t"};
  words.insert(words.end(), c.args.begin(), c.args.end());
  Args a(words);
  // The sizes 16 and 64 are the source of the limits 15 and 63 in the expected messages.
  char dsn[16] = "", conn[64] = "", msg[256];
  int f = 0;
  int r;
  // The set of declared options is fixed at each call, so the three combinations are written out.
  // The text about a missing source depends on which were declared.
  if (c.decl == kDsn)
    r = vxc_getoptions(a.argc(), a.argv(), c.flags, msg, sizeof msg, "f", &f, "<DSN>", dsn, 16,
                       nullptr);
  else if (c.decl == kConn)
    r = vxc_getoptions(a.argc(), a.argv(), c.flags, msg, sizeof msg, "f", &f, "<CONNSTR>", conn, 64,
                       nullptr);
  else
    r = vxc_getoptions(a.argc(), a.argv(), c.flags, msg, sizeof msg, "f", &f, "<DSN>", dsn, 16,
                       "<CONNSTR>", conn, 64, nullptr);
  EXPECT_EQ(r, c.want_index);
  EXPECT_STREQ(dsn, c.dsn);
  EXPECT_STREQ(conn, c.conn);
  EXPECT_STREQ(msg, c.msg);
}

INSTANTIATE_TEST_SUITE_P(Cases, SourceOperand, ::testing::ValuesIn(kSourceCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Both sources are present and well formed here. The operand is used and consumed, so the index is
// 2.
TEST(SourceOperand, OperandWinsOverEnvironment) {
  optest::ScopedEnv env("VX_CONNSTR", "from=env");
  char conn[32] = "";
  char msg[64];
  Args a{"t", "from=arg"};
  EXPECT_EQ(vxc_getoptions(a.argc(), a.argv(), 0, msg, sizeof msg, "<CONNSTR>", conn, 32, nullptr),
            2);
  EXPECT_STREQ(conn, "from=arg");
}

TEST(ShapeTests, DsnAndConnectionString) {
  struct Case {
    const char* text;
    int dsn, conn;
  };
  // No text counts as both kinds, and some are neither. A connection string may have one semicolon
  // at either end, but "a=b;;c=d" has an empty part and "a=b;c" a part without an equals sign, so
  // both fail. Names and values may be empty, as in "=" or "a=;=b", and a value may hold a further
  // equals sign. A DSN may contain spaces but not consist of them.
  const Case cases[] = {
      {"", 0, 0},        {"abc", 1, 0},         {"my dsn", 1, 0},  {" ", 0, 0},
      {"a.b-c_d", 1, 0}, {"a/b", 0, 0},         {"a@b", 0, 0},     {"x?", 0, 0},
      {"=", 0, 1},       {"a=b", 0, 1},         {";a=b", 0, 1},    {"a=b;", 0, 1},
      {";a=b;", 0, 1},   {"a=b;;c=d", 0, 0},    {"a=b;c", 0, 0},   {"a=;=b", 0, 1},
      {";", 0, 0},       {";;a=b", 0, 0},       {"a b=c d", 0, 1}, {"a=b=c", 0, 1},
      {"(a)=b", 0, 0},   {"a=b;c=d;e=f", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(vxc_opt_looks_like_dsn(c.text), c.dsn);
    EXPECT_EQ(vxc_opt_looks_like_connstr(c.text), c.conn);
  }
  // Null is accepted by both functions and has neither shape.
  EXPECT_EQ(vxc_opt_looks_like_dsn(nullptr), 0);
  EXPECT_EQ(vxc_opt_looks_like_connstr(nullptr), 0);
}

}  // namespace
