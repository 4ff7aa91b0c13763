// Array, callback and string-integer kinds, run through a table that
// declares one option of every kind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "vxc.h"
#include "getoptions_test_util.h"

namespace {

using optest::Args;

// A global because on_cb receives no user data through which it could reach a test's own state.
// AllKinds::parse clears it before each run.
std::string g_log;  // what the callbacks were called with

// Returns nothing, so this kind cannot reject a value. For -cb=hello the name arrives as cb=hello,
// with the value still attached, and the log records it that way.
void on_cb(const char* name, const char* value) {
  g_log += std::string("cb(") + name + "," + value + ")";
}

// Accepts values that begin with "ok" (returning 7), rejects "bad" with a
// reason and anything else without one.
int on_chk(const char* name, const char* value, void* user_data, char* msg, int msg_size) {
  // user_data must point to a string, as it is logged as one. msg_size is logged too, which ties
  // the table to the 256 bytes offered for a reason.
  g_log += std::string("chk(") + name + "," + value + "," + static_cast<const char*>(user_data) +
           "," + std::to_string(msg_size) + ")";
  // Compares two characters, so both "okay" and "ok2" are accepted.
  if (std::strncmp(value, "ok", 2) == 0) return 7;
  if (std::strcmp(value, "bad") == 0)
    std::snprintf(msg, static_cast<std::size_t>(msg_size), "bad value");
  if (std::strcmp(value, "long") == 0) {
    // Fills the buffer to its last byte, so the caller has to end the text itself. The matching
    // case expects 255 m's to survive.
    std::memset(msg, 'm', static_cast<std::size_t>(msg_size));  // no terminator at all
  }
  // Zero means rejected. For a value such as "nope" msg has not been written, and the message
  // falls back to a general one that names the value and the option.
  return 0;
}

char g_user_data[] = "ud";

// One option of every kind; dump() lists what differs from the start values.
struct AllKinds {
  // neg starts at -1 so that dump() can tell "set to 0 by -noneg" from "not touched".
  int flag = 0, neg = -1, i = 0;
  char str[8] = "";
  long l = 0;
  unsigned u = 0;
  unsigned long p = 0;
  long long n = 0;
  unsigned long long x = 0;
  double d = 0;
  // The element counts start at -1, a value no parse should leave behind; the 0 expected in the
  // dumps proves that they were written.
  int ints[3] = {}, nints = -1;
  double dbls[2] = {}, ndbls = 0;
  int ndbl_count = -1;
  // Null slots let the destructor free all three without knowing how many were filled, since
  // free() ignores null.
  char* strs[3] = {};
  int nstrs = -1;
  char pair[4] = "";
  int pairnum = -1;
  // Must hold the longest expected message, "t: " with 255 characters and a terminator, which is
  // 259 bytes.
  char msg[512] = "";

  // The stored strings belong to this object. It must not be copied after a parse, or both copies
  // would free the same pointers.
  ~AllKinds() {
    for (char* s : strs) std::free(s);
  }

  int parse(Args& a, int flags) {
    g_log.clear();
    // The literal sizes 8, 3, 2, 3 and 4 have to match the arrays declared above, because a
    // variadic call checks neither sizes nor types. The order after each name is target, capacity,
    // then the count or integer, and the null pointer ends the list.
    return vxc_getoptions(a.argc(), a.argv(), flags, msg, sizeof msg, "flag", &flag, "neg!", &neg,
                          "str=s", str, 8, "int=i", &i, "long=l", &l, "uns=u", &u, "ulong=p", &p,
                          "ll=n", &n, "ull=x", &x, "dbl=d", &d, "vals=I", ints, 3, &nints, "dbls=D",
                          dbls, 2, &ndbl_count, "names=S", strs, 3, &nstrs, "pair=z", pair, 4,
                          &pairnum, "chk=t", on_chk, g_user_data, "cb=Z", on_cb, nullptr);
  }

  std::string dump() const {
    std::string out;
    // Puts a blank between the parts but none in front of the first.
    auto add = [&](const std::string& s) { out += (out.empty() ? "" : " ") + s; };
    // Scalars appear just when they differ from their start value, while the arrays and the pair
    // are printed in any case. Hence the tail that kUntouched shares with the other dumps.
    if (flag) add("flag=" + std::to_string(flag));
    if (neg != -1) add("neg=" + std::to_string(neg));
    if (str[0]) add(std::string("str=") + str);
    if (i) add("int=" + std::to_string(i));
    if (l) add("long=" + std::to_string(l));
    if (u) add("uns=" + std::to_string(u));
    if (p) add("ulong=" + std::to_string(p));
    if (n) add("ll=" + std::to_string(n));
    if (x) add("ull=" + std::to_string(x));
    // std::to_string prints a double with six decimals, so 0.5 is expected as 0.500000.
    if (d != 0) add("dbl=" + std::to_string(d));
    add("vals" + list_of(ints, nints));
    add("dbls" + list_of(dbls, ndbl_count));
    // Prints the slots that are not null, whatever the count says, so a string stored without
    // being counted would show up.
    std::string names = "names[" + std::to_string(nstrs) + "]";
    for (char* s : strs)
      if (s) names += std::string(",") + s;
    add(names);
    add(std::string("pair=") + pair + "," + std::to_string(pairnum));
    return out;
  }

  template <typename T>
  static std::string list_of(const T* v, int count) {
    std::string s = "[" + std::to_string(count) + "]";
    // A count of 0 or -1 prints the bracket without elements.
    for (int k = 0; k < count && k < 3; ++k) s += "," + std::to_string(v[k]);
    return s;
  }
};

// Fresh tables zero the element counts and the 'z' integer.
constexpr char kUntouched[] = "vals[0] dbls[0] names[0] pair=,0";

struct KindCase {
  const char* name;
  std::vector<std::string> args;
  int flags;
  // The index of the first operand, or -1 if anything was reported as an error.
  int want_index;
  const char* dump;  // kUntouched when nothing but the counts changed
  // Null selects the check for a reason cut to 255 characters, whose text is built in the test
  // body.
  const char* msg;
  const char* log;
};

void PrintTo(const KindCase& c, std::ostream* os) {
  *os << c.name;
}

// Numbers may be hexadecimal or negative: 1 0x10 -7 file stores 1, 16 and -7 and stops at index 5.
// A word that is not wholly a number ends the array, and is an error just when nothing came before
// it. With -vals=9 4 the attached 9 is skipped and 4 is stored. Too many elements end the scan, so
// a later -flag stays unset; after "No arguments to names" the scan goes on and flag becomes 1. In
// PairOutOfRange the rejected number is scanned again as an option, which gives the second
// message.
const KindCase kKindCases[] = {
    {"ScalarsTogether",
     {"-flag", "-noneg", "-str", "abc", "-int=5", "-long", "-6", "-uns", "7", "-ulong", "8", "-ll",
      "9", "-ull", "10", "-dbl", "0.5"},
     0,
     18,
     "flag=1 neg=0 str=abc int=5 long=-6 uns=7 ulong=8 ll=9 ull=10 dbl=0.500000 vals[0] dbls[0] "
     "names[0] pair=,0",
     "",
     ""},
    {"IntArray",
     {"-vals", "1", "0x10", "-7", "file"},
     0,
     5,
     "vals[3],1,16,-7 dbls[0] names[0] pair=,0",
     "",
     ""},
    {"IntArrayAcrossOccurrences",
     {"-vals", "1", "-flag", "-vals", "2", "3"},
     0,
     7,
     "flag=1 vals[3],1,2,3 dbls[0] names[0] pair=,0",
     "",
     ""},
    {"IntArrayTooMany",
     {"-vals", "1", "2", "3", "-vals", "4", "-flag"},
     0,
     -1,
     "vals[3],1,2,3 dbls[0] names[0] pair=,0",
     "t: too many vals options specified",
     ""},
    {"IntArrayTooManyInOneGo",
     {"-vals", "1", "2", "3", "4"},
     0,
     -1,
     "vals[3],1,2,3 dbls[0] names[0] pair=,0",
     "t: too many vals options specified",
     ""},
    {"IntArrayNotANumber", {"-vals", "abc"}, 0, -1, kUntouched, "t: No arguments to vals", ""},
    {"IntArrayMissing", {"-vals"}, 0, -1, kUntouched, "t: option vals missing argument\n", ""},
    {"IntArrayTrailingIsNoElement",
     {"-vals", "12abc"},
     0,
     -1,
     kUntouched,
     "t: No arguments to vals",
     ""},
    {"IntArrayStopsAtNonNumber",
     {"-vals", "5", "12abc"},
     0,
     3,
     "vals[1],5 dbls[0] names[0] pair=,0",
     "",
     ""},
    {"IntArrayOutOfRangeIsNoElement",
     {"-vals", "99999999999"},
     0,
     -1,
     kUntouched,
     "t: No arguments to vals",
     ""},
    {"IntArrayMessageNamesDeclaredName",
     {"-VALS", "x"},
     0,
     -1,
     kUntouched,
     "t: No arguments to vals",
     ""},
    {"IntArrayNameValueTakesFollowing",
     {"-vals=9", "4"},
     0,
     3,
     "vals[1],4 dbls[0] names[0] pair=,0",
     "",
     ""},
    {"DoubleArray",
     {"-dbls", "1.5", "-2", "inf", "-x"},
     0,
     -1,
     "vals[0] dbls[2],1.500000,-2.000000 names[0] pair=,0",
     "t: too many dbls options specified",
     ""},
    {"DoubleArrayRangeEnds", {"-dbls", "1e999"}, 0, -1, kUntouched, "t: No arguments to dbls", ""},
    {"StringArray",
     {"-names", "a", "b", "-flag"},
     0,
     5,
     "flag=1 vals[0] dbls[0] names[2],a,b pair=,0",
     "",
     ""},
    {"StringArrayToEnd",
     {"-names", "a", "b"},
     0,
     4,
     "vals[0] dbls[0] names[2],a,b pair=,0",
     "",
     ""},
    {"StringArrayDashFirst",
     {"-names", "-flag"},
     0,
     -1,
     "flag=1 vals[0] dbls[0] names[0] pair=,0",
     "t: No arguments to names",
     ""},
    {"StringArrayDashFirstEmptyOk",
     {"-names", "-flag"},
     VXC_OPT_EMPTY_ARRAY,
     3,
     "flag=1 vals[0] dbls[0] names[0] pair=,0",
     "",
     ""},
    {"StringArrayMissing", {"-names"}, 0, -1, kUntouched, "t: option names missing argument\n", ""},
    {"StringArrayMissingEmptyOk", {"-names"}, VXC_OPT_EMPTY_ARRAY, 2, kUntouched, "", ""},
    {"StringArrayTooMany",
     {"-names", "a", "b", "c", "d"},
     0,
     -1,
     "vals[0] dbls[0] names[3],a,b,c pair=,0",
     "t: too many names options specified",
     ""},
    {"Pair", {"-pair", "abc", "5"}, 0, 4, "vals[0] dbls[0] names[0] pair=abc,5", "", ""},
    {"PairMissingNumber",
     {"-pair", "abc"},
     0,
     -1,
     kUntouched,
     "t: option pair missing argument\n",
     ""},
    {"PairTooLong",
     {"-pair", "abcd", "5"},
     0,
     -1,
     kUntouched,
     "t: option pair is too long (max 3)\n",
     ""},
    {"PairTrailingGarbage",
     {"-pair", "abc", "5x"},
     0,
     -1,
     "vals[0] dbls[0] names[0] pair=abc,0",
     "t: option pair: trailing garbage in numeric argument '5x'\n",
     ""},
    {"PairOutOfRange",
     {"-pair", "ab", "-2147483649"},
     0,
     -1,
     "vals[0] dbls[0] names[0] pair=ab,0",
     "t: option pair: numeric argument '-2147483649' out of range\n\n"
     "t: unknown option '-2147483649'",
     ""},
    {"PairBadNumber",
     {"-pair", "ab", "cd"},
     0,
     -1,
     "vals[0] dbls[0] names[0] pair=ab,0",
     "t: option pair: bad numeric argument 'cd'\n",
     ""},
    {"CallbackInline", {"-cb=hello"}, 0, 2, kUntouched, "", "cb(cb=hello,hello)"},
    {"CallbackNextArgument", {"-cb", "-x", "op"}, 0, 3, kUntouched, "", "cb(cb,-x)"},
    {"CallbackMissing", {"-cb"}, 0, -1, kUntouched, "t: option cb missing argument\n", ""},
    {"CheckAccepts",
     {"-chk", "okay", "-CHK=ok2"},
     0,
     4,
     kUntouched,
     "",
     "chk(chk,okay,ud,256)chk(CHK=ok2,ok2,ud,256)"},
    {"CheckRejects",
     {"-chk", "bad", "-flag"},
     0,
     -1,
     "flag=1 vals[0] dbls[0] names[0] pair=,0",
     "t: bad value",
     "chk(chk,bad,ud,256)"},
    {"CheckRejectsWithoutReason",
     {"-chk", "nope"},
     0,
     -1,
     kUntouched,
     "t: bad value 'nope' for option chk",
     "chk(chk,nope,ud,256)"},
    {"CheckReasonCutTo255", {"-chk=long"}, 0, -1, kUntouched, nullptr, "chk(chk=long,long,ud,256)"},
    {"CheckIgnoreBad",
     {"-chk", "bad", "op"},
     VXC_OPT_IGNORE_BAD,
     3,
     kUntouched,
     "t: bad value",
     "chk(chk,bad,ud,256)"},
};

class EveryKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(EveryKind, StoresOrReportsExactly) {
  const KindCase& c = GetParam();
  // Stands for the program name and is the "t" in front of the expected messages. It also shifts
  // the indices by one: 17 arguments in ScalarsTogether give 18.
  std::vector<std::string> words{"t"};
  words.insert(words.end(), c.args.begin(), c.args.end());
  Args a(words);
  AllKinds k;
  // Has to come first, as it fills k and g_log, which the checks below read.
  EXPECT_EQ(k.parse(a, c.flags), c.want_index);
  EXPECT_EQ(k.dump(), c.dump);
  if (c.msg != nullptr) {
    EXPECT_STREQ(k.msg, c.msg);
  } else {
    // The callback wrote 256 m's without a terminator; one byte is given up for the terminator,
    // which leaves 255.
    EXPECT_EQ(std::string(k.msg), "t: " + std::string(255, 'm'));
  }
  EXPECT_EQ(g_log, c.log);
}

INSTANTIATE_TEST_SUITE_P(Cases, EveryKind, ::testing::ValuesIn(kKindCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(StringArray, LastArgumentIsLeftForThePendingDsn) {
  struct Case {
    std::vector<std::string> args;
    int want_index;
    // Names kept by the array. When -dsn has not been given, the last word goes to <DSN>, so "a b"
    // counts 1, and a lone "b" counts 0 without the usual "No arguments" error. With -dsn d first,
    // both words stay in the array.
    int count;
    const char* dsn;
  };
  const Case cases[] = {
      {{"-names", "a", "b"}, 4, 1, "b"},
      {{"-names", "b"}, 3, 0, "b"},
      {{"-dsn", "d", "-names", "a", "b"}, 6, 2, "d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    std::vector<std::string> words{"t"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    Args a(words);
    // Four slots for at most two names, so the capacity plays no part in what is left for <DSN>.
    char* strs[4] = {};
    int n = -1;
    char dsn[16] = "";
    char msg[128];
    EXPECT_EQ(vxc_getoptions(a.argc(), a.argv(), 0, msg, sizeof msg, "names=S", strs, 4, &n,
                             "<DSN>", dsn, 16, nullptr),
              c.want_index);
    EXPECT_EQ(n, c.count);
    EXPECT_STREQ(dsn, c.dsn);
    EXPECT_STREQ(msg, "");
    for (char* s : strs) std::free(s);
  }
}

TEST(ArrayKinds, NullTargetsCheckAndTakeButStoreNothing) {
  int n = -1, m = -1, z = -1;
  char msg[128];
  // Four integers for a capacity of 2, two names for 1 and six characters for a size of 2: with
  // null targets none of these limits raises an error. The arguments are still consumed, which
  // puts op at index 12.
  Args a{"t", "-vals", "1", "2", "3", "4", "-names", "a", "b", "-pair", "abcdef", "7", "op"};
  EXPECT_EQ(vxc_getoptions(a.argc(), a.argv(), 0, msg, sizeof msg, "vals=I", nullptr, 2, &n,
                           "names=S", nullptr, 1, &m, "pair=z", nullptr, 2, &z, "cb=Z", nullptr,
                           "chk=t", nullptr, nullptr, nullptr),
            12);
  EXPECT_STREQ(msg, "");
  // Elements that were taken but not stored are not counted. The integer of the pair has a target
  // of its own and is stored as usual.
  EXPECT_EQ(n, 0);
  EXPECT_EQ(m, 0);
  EXPECT_EQ(z, 7);
  Args b{"t", "-cb", "v", "-chk", "w", "op"};
  // The first two null pointers after "chk=t" are its callback and user data; the last one ends
  // the list. Both values are consumed without a call, which leaves op at index 5.
  EXPECT_EQ(vxc_getoptions(b.argc(), b.argv(), 0, msg, sizeof msg, "cb=Z", nullptr, "chk=t",
                           nullptr, nullptr, nullptr),
            5);
}

TEST(ArrayKinds, SecondTargetReadsZeroWithoutTheOption) {
  // Non-zero start values, so the zeros below must have been written by the call even though
  // neither option was given.
  int n = 5, z = 6;
  int ints[2];
  char buf[4];
  char msg[64];
  Args a{"t", "op"};
  EXPECT_EQ(vxc_getoptions(a.argc(), a.argv(), 0, msg, sizeof msg, "vals=I", ints, 2, &n, "pair=z",
                           buf, 4, &z, nullptr),
            1);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(z, 0);
}

}  // namespace
