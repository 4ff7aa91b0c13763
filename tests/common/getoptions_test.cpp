// Option table, registration, message buffer, command name and help text.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vxc.h"
#include "getoptions_impl.h"
#include "getoptions_internal.h"
#include "getoptions_test_util.h"

namespace {

using namespace vxc;  // the option library's private interface under test
using optest::Args;

// Builds a table from a spec list the way the entry points do.
int build(option_list* list, int flags, char* msgbuf, int msgbuf_size, ...) {
  // The caller's variadic list is handed on by address, so add_options itself steps through the
  // specs and the targets behind them. The list must end in a null spec.
  va_list ap;
  va_start(ap, msgbuf_size);
  // The buffer is emptied before the table is set up, because later messages are appended to
  // whatever text it already holds.
  init_errmsg(msgbuf, msgbuf_size);
  init_option_list(list, flags, msgbuf, msgbuf_size, "t");
  int r = add_options(list, &ap);
  va_end(ap);
  return r;
}

// Reads the index in its stored order, so a comparison checks the sorting as well as the contents.
std::vector<std::string> sorted_keys(const option_list& list) {
  std::vector<std::string> keys;
  for (int i = 0; i < list.sorted_count; ++i) keys.emplace_back(list.sorted[i]->key);
  return keys;
}

// Twelve specs go in and all twelve stay in the linked list in the order given, but the sorted
// index holds ten: the two names in angle brackets are left out of it.
TEST(Registration, ToolSpecListBuildsSortedIndex) {
  int port, accctl, force, backup, show, install;
  char a[256], b[257], c[1025], d[1025], msg[64];
  option_list list;
  // The integers can stay uninitialised since build only registers their addresses and scans no
  // words. A "=s" spec takes a buffer and its size, while the flag, "!" and "=i" specs take one
  // pointer each.
  ASSERT_EQ(build(&list, 0, msg, sizeof msg, "<HELP>", "usage", "<VERSION>", nullptr, "port=i",
                  &port, "accctl!", &accctl, "force", &force, "backup!", &backup, "show", &show,
                  "install", &install, "zzinstance=s", a, 256, "zzadmin=s", b, 257, "zzinsthome=s",
                  c, 1025, "zzdaemonhome=s", d, 1025, nullptr),
            1);
  // The last two names share "zzinst" and are ordered by the next letter, 'a' before 'h'.
  EXPECT_EQ(sorted_keys(list),
            (std::vector<std::string>{"accctl", "backup", "force", "install", "port", "show",
                                      "zzadmin", "zzdaemonhome", "zzinstance", "zzinsthome"}));
  using K = OptionKind;
  struct Want {
    const char* name;
    int type;
    OptionKind kind;
    int limit;
  };
  // The rows follow registration order, because the loop below walks the list from its head in
  // step with them. The limit is the size passed with a string spec, such as 257 for zzadmin, and
  // 0 where no size is read.
  const Want want[] = {{"<HELP>", 0, K::kHelp, 0},
                       {"<VERSION>", 0, K::kVersion, 0},
                       {"port", 'i', K::kInt, 0},
                       {"accctl", '!', K::kNegatable, 0},
                       {"force", 0, K::kFlag, 0},
                       {"backup", '!', K::kNegatable, 0},
                       {"show", 0, K::kFlag, 0},
                       {"install", 0, K::kFlag, 0},
                       {"zzinstance", 's', K::kString, 256},
                       {"zzadmin", 's', K::kString, 257},
                       {"zzinsthome", 's', K::kString, 1025},
                       {"zzdaemonhome", 's', K::kString, 1025}};
  const option_node* e = list.head;
  for (const Want& w : want) {
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, w.name);
    EXPECT_EQ(e->type, w.type) << w.name;
    EXPECT_EQ(e->kind, w.kind) << w.name;
    EXPECT_EQ(e->limit, w.limit) << w.name;
    EXPECT_EQ(e->name_len, static_cast<int>(std::strlen(w.name)));
    e = e->next;
  }
  // The list must end exactly where the table does, so an extra entry would be caught here.
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(list.tail->limit, 1025);
  // Without the case-sensitive flag the key is folded to lower case, while the name checked above
  // keeps the spelling of the spec.
  EXPECT_STREQ(list.head->key, "<help>");
  EXPECT_STREQ(static_cast<const char*>(list.head->target), "usage");
}

// Each spec consumes a different number of arguments, so one wrong count would make the next spec
// name be read from the wrong place. The final "last" entry shows that the walk is still in step
// at the end.
TEST(Registration, KindsAndExtrasFromTheSpecText) {
  // The non-zero starting values make the zeroing at registration visible further down.
  int flag, count = 7, zint = 9;
  int ints[2];
  char buf[8];
  char msg[64];
  void* ud = &flag;
  option_list list;
  // "ints=I" takes an array, its limit and a count pointer; "pair=z" takes a buffer, its limit and
  // an int pointer; "chk=t" takes a function and user data. "two=sx" takes the buffer alone, as
  // the text after the 's' means no limit is read. The unknown letter in "odd=q" still uses up one
  // pointer.
  ASSERT_EQ(build(&list, 0, msg, sizeof msg, "Plain=", &flag, "neg=!", &flag, "odd=q", &flag,
                  "two=sx", buf, "ints=I", ints, 2, &count, "pair=z", buf, 8, &zint, "chk=t",
                  nullptr, ud, "<DSN>", buf, 8, "last", &flag, nullptr),
            1);
  using K = OptionKind;
  struct Want {
    const char* name;
    const char* key;
    int type;
    OptionKind kind;
    int limit;
    const int* second;
    const void* user_data;
  };
  const Want want[] = {
      {"Plain", "plain", 0, K::kFlag, 0, nullptr, nullptr},
      {"neg", "neg", '!', K::kNegatable, 0, nullptr, nullptr},
      {"odd", "odd", 'q', K::kUnknown, 0, nullptr, nullptr},
      {"two", "two", 's', K::kString, 0, nullptr, nullptr},
      {"ints", "ints", 'I', K::kIntArray, 2, &count, nullptr},
      {"pair", "pair", 'z', K::kStringInt, 8, &zint, nullptr},
      {"chk", "chk", 't', K::kCallback, 0, nullptr, ud},
      {"<DSN>", "<dsn>", 's', K::kDsn, 8, nullptr, nullptr},
      {"last", "last", 0, K::kFlag, 0, nullptr, nullptr},
  };
  const option_node* e = list.head;
  for (const Want& w : want) {
    ASSERT_NE(e, nullptr);
    SCOPED_TRACE(w.name);
    EXPECT_STREQ(e->name, w.name);
    EXPECT_STREQ(e->key, w.key);
    EXPECT_EQ(e->type, w.type);
    EXPECT_EQ(e->kind, w.kind);
    EXPECT_EQ(e->limit, w.limit);
    EXPECT_EQ(e->second_target, w.second);
    EXPECT_EQ(e->user_data, w.user_data);
    e = e->next;
  }
  EXPECT_EQ(count, 0) << "second targets are zeroed at registration";
  EXPECT_EQ(zint, 0);
  // Seven steps from the head lead to the eighth spec, "<DSN>", which the list also remembers
  // directly.
  EXPECT_EQ(list.dsn_option, list.head->next->next->next->next->next->next->next);
  EXPECT_EQ(list.connstr_option, nullptr);
}

// Serves as a recognisable address for the entries that take a function; the test compares the
// pointer and does not depend on a call.
void no_op() {}

// A name that begins with '<' is a special in any case of its letters, but
// only the exact upper-case "<DSN>" and "<CONNSTR>" read a limit, and a
// callback letter takes a function whatever the name.
TEST(Registration, SpecialsAreRecognisedByNameInAnyCase) {
  using K = OptionKind;
  char dsn[8] = "", text[] = "help", msg[64];
  double real = 0;
  int other = 0, number = 0, after = 0;
  option_list list;
  // "<dsn>" is followed by its buffer alone, since its spelling reads no limit; a size here would
  // be taken for the next spec. "<INTEGER>=s" shows the two rules side by side: the name chooses
  // the kind, and the letter still makes the limit 4 be read.
  ASSERT_EQ(build(&list, 0, msg, sizeof msg, "<help>", text, "<VersFunc>", no_op, "<dsn>", dsn,
                  "<Real>", &real, "<other>", &other, "<cb>=t", no_op, &other, "<INTEGER>=s",
                  &number, 4, "after", &after, nullptr),
            1);
  struct Want {
    const char* name;
    int type;
    OptionKind kind;
    int limit;
    const void* target;  // null for the entries that take a function
  };
  const Want want[] = {
      {"<help>", 0, K::kHelp, 0, text},
      {"<VersFunc>", 0, K::kVersFunc, 0, nullptr},
      {"<dsn>", 0, K::kDsn, 0, dsn},
      {"<Real>", 0, K::kReal, 0, &real},
      {"<other>", 0, K::kInertSpecial, 0, &other},
      {"<cb>", 't', K::kInertSpecial, 0, nullptr},
      {"<INTEGER>", 's', K::kInteger, 4, &number},
      {"after", 0, K::kFlag, 0, &after},
  };
  const option_node* e = list.head;
  for (const Want& w : want) {
    ASSERT_NE(e, nullptr);
    SCOPED_TRACE(w.name);
    EXPECT_STREQ(e->name, w.name);
    EXPECT_EQ(e->type, w.type);
    EXPECT_EQ(e->kind, w.kind);
    EXPECT_EQ(e->limit, w.limit);
    EXPECT_EQ(e->target, w.target);
    // An entry holds either a target or a function. The two rows with a null target, "<VersFunc>"
    // and "<cb>", must hold no_op, and the others a null function.
    EXPECT_EQ(e->function, w.target == nullptr ? no_op : nullptr);
    e = e->next;
  }
  EXPECT_EQ(e, nullptr);
  // Five steps from the head lead to "<cb>", whose second argument is kept as user data.
  EXPECT_EQ(list.head->next->next->next->next->next->user_data, &other);
  EXPECT_EQ(list.dsn_option, nullptr) << "only \"<DSN>\" is the DSN entry";
  EXPECT_EQ(sorted_keys(list), std::vector<std::string>{"after"});
}

// An empty table still has an allocated index, so the pointer is not null although the count is 0.
// Lookups against it must work: an option is reported as unknown, and a command line without
// options succeeds with 1.
TEST(Registration, EmptySpecListHasOneEmptySlot) {
  char msg[64];
  option_list list;
  ASSERT_EQ(build(&list, 0, msg, sizeof msg, nullptr), 1);
  EXPECT_EQ(list.sorted_count, 0);
  ASSERT_NE(list.sorted, nullptr);
  Args a{"t", "-x"};
  EXPECT_EQ(vxc_getoptions(a.argc(), a.argv(), 0, msg, sizeof msg, nullptr), -1);
  EXPECT_STREQ(msg, "t: unknown option '-x'");
  Args b{"t"};
  EXPECT_EQ(vxc_getoptions(b.argc(), b.argv(), 0, msg, sizeof msg, nullptr), 1);
}

// A duplicate is judged by the key alone, so "port=i" and "port!" clash in spite of their types.
// The message quotes the second spec's name as it was written, 'Port' and not its folded key.
TEST(Registration, RefusesDuplicatesAndNamelessSpecs) {
  struct Case {
    const char* name;
    int flags;
    const char* first;
    const char* second;
    const char* msg;
  };
  const Case cases[] = {
      {"SameName", 0, "port=i", "port!", "t: option 'port' is a duplicate"},
      {"FoldedName", 0, "port=i", "Port=i", "t: option 'Port' is a duplicate"},
      {"Empty", 0, "ok", "", "t: option spec '' has no name"},
      {"Bang", 0, "ok", "!", "t: option spec '!' has no name"},
      {"Equals", 0, "ok", "=i", "t: option spec '=i' has no name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int first = 0, second = 0, flag = 0;
    char msg[128];
    // Nothing is scanned after a refusal: -flag stays unset, -x is not reported.
    Args a{"t", "-flag", "-x"};
    EXPECT_EQ(vxc_getoptions(a.argc(), a.argv(), c.flags, msg, sizeof msg, "flag", &flag, c.first,
                             &first, c.second, &second, nullptr),
              -1);
    EXPECT_STREQ(msg, c.msg);
    EXPECT_EQ(flag, 0);
  }
  // Case-sensitive tables keep differently written names apart.
  int lower = 0, upper = 0;
  char msg[64];
  // All three words are used up, so the successful result equals argc, which is 3. The value must
  // reach the entry spelled exactly like the word.
  Args a{"t", "-Port", "3"};
  EXPECT_EQ(vxc_getoptions(a.argc(), a.argv(), VXC_OPT_CASE_SENSITIVE, msg, sizeof msg, "port=i",
                           &lower, "Port=i", &upper, nullptr),
            3);
  EXPECT_EQ(upper, 3);
  EXPECT_EQ(lower, 0);
}

// The command line has no options, so the failure can come from registration alone. The buffer
// behind the refused spec must keep its text.
TEST(Registration, RefusedSpecWithExtrasLeavesLaterGroupsAlone) {
  char buf[8] = "keep";
  char msg[64];
  Args a{"t"};
  EXPECT_EQ(vxc_getoptions(a.argc(), a.argv(), 0, msg, sizeof msg, "=s", buf, 8, nullptr), -1);
  EXPECT_STREQ(msg, "t: option spec '=s' has no name");
  EXPECT_STREQ(buf, "keep");
}

// ---- message buffer ---------------------------------------------------------

TEST(MessageBuffer, AppendsWithNewlineAndCutsAtSize) {
  struct Case {
    const char* name;
    int size;
    std::vector<std::string> args;
    const char* want;
  };
  // The message for '-x' has 22 characters, so 23 bytes hold it with its terminator. With 24 the
  // newline separator takes the last free byte, and with 30 there is room for 29 - 23 = 6
  // characters of the second message, "t: unk". The numeric message brings its own newline, so the
  // separator after it produces an empty line.
  const Case cases[] = {
      {"TwoMessages", 256, {"-x", "-y"}, "t: unknown option '-x'\nt: unknown option '-y'"},
      {"OwnNewlineLeavesEmptyLine",
       256,
       {"-n=1x", "-y"},
       "t: option n=1x: trailing garbage in numeric argument '1x'\n\nt: unknown option '-y'"},
      {"CutFirst", 10, {"-x", "-y"}, "t: unknow"},
      {"CutSecond", 30, {"-x", "-y"}, "t: unknown option '-x'\nt: unk"},
      {"SeparatorFillsLastByte", 24, {"-x", "-y"}, "t: unknown option '-x'\n"},
      {"FullBuffer", 23, {"-x", "-y", "-z"}, "t: unknown option '-x'"},
      {"OneByte", 1, {"-x"}, ""},
      {"PercentIsLiteral", 256, {"-%s%n%d"}, "t: unknown option '-%s%n%d'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words{"t"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    Args a(words);
    // Eight marker bytes follow the size given to the library, so that a write past the end shows
    // up without leaving the vector.
    std::vector<char> buf(static_cast<std::size_t>(c.size) + 8, '#');
    int n = 0;
    // The result is -1 even where the message was cut or did not fit at all; callers must not
    // judge success by the text.
    EXPECT_EQ(vxc_getoptions(a.argc(), a.argv(), 0, buf.data(), c.size, "n=i", &n, nullptr), -1);
    EXPECT_STREQ(buf.data(), c.want);
    EXPECT_LE(std::strlen(buf.data()), static_cast<std::size_t>(c.size - 1));
    for (std::size_t i = static_cast<std::size_t>(c.size); i < buf.size(); ++i)
      ASSERT_EQ(buf[i], '#') << "byte " << i << " past the buffer was written";
  }
}

// With a size of 0 or less not even a terminator may be stored, so each byte must keep its marker.
TEST(MessageBuffer, NonPositiveSizeIsNoBuffer) {
  for (int size : {0, -5}) {
    SCOPED_TRACE(size);
    char buf[16];
    std::memset(buf, 'X', sizeof buf);
    Args a{"t", "-x"};
    EXPECT_EQ(vxc_getoptions(a.argc(), a.argv(), 0, buf, size, nullptr), -1);
    for (char ch : buf) ASSERT_EQ(ch, 'X');
  }
}

// The echo goes to standard error, so the calls run in a child whose output is captured. Echo
// repeats the stored text: in 30 bytes the first message and the separator take 23 characters,
// which leaves 6 for "t: opt".
TEST(MessageBuffer, EchoWritesWhatWasStored) {
  auto r = optest::run_in_child([] {
    char buf[30];
    int n = 0;
    Args a{"t", "-x", "-n", "1x"};
    vxc_getoptions(a.argc(), a.argv(), VXC_OPT_ECHO, buf, sizeof buf, "n=i", &n, nullptr);
    Args b{"t", "-%s%d"};
    char big[64];
    vxc_getoptions(b.argc(), b.argv(), VXC_OPT_ECHO, big, sizeof big, nullptr);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.err,
            "t: unknown option '-x'\n"
            "t: opt\n"  // cut as stored in the 30 bytes
            "t: unknown option '-%s%d'\n");
  EXPECT_EQ(r.out, "");
}

// The 23 bytes are filled by the first message and its terminator. Nothing of the second is
// stored, yet its echo still ends a line, hence the lone newline.
TEST(MessageBuffer, EchoAfterBufferIsFullShowsEmptyLine) {
  auto r = optest::run_in_child([] {
    char buf[23];
    Args a{"t", "-x", "-y"};
    vxc_getoptions(a.argc(), a.argv(), VXC_OPT_ECHO, buf, sizeof buf, nullptr);
  });
  EXPECT_EQ(r.err, "t: unknown option '-x'\n\n");
}

// With no buffer the echoed messages are whole, and scanning goes on after each failed word. The
// two numeric messages end in their own newline, so the echo's newline leaves a blank line after
// them. The result is printed because the child's variables cannot be seen from the parent.
TEST(MessageBuffer, WithoutBufferOneMessagePerFailedWord) {
  auto r = optest::run_in_child([] {
    int n = 0;
    Args a{"t", "-n=1x", "-bogus", "-n"};
    std::printf("%d",
                vxc_getoptions(a.argc(), a.argv(), VXC_OPT_ECHO, nullptr, 0, "n=i", &n, nullptr));
  });
  EXPECT_EQ(r.out, "-1");
  EXPECT_EQ(r.err,
            "t: option n=1x: trailing garbage in numeric argument '1x'\n\n"
            "t: unknown option '-bogus'\n"
            "t: option n missing argument\n\n");
  // Without the echo flag and without a buffer the return value is the one sign of failure.
  auto quiet = optest::run_in_child([] {
    Args a{"t", "-bogus"};
    std::printf("%d", vxc_getoptions(a.argc(), a.argv(), 0, nullptr, 0, nullptr));
  });
  EXPECT_EQ(quiet.out, "-1");
  EXPECT_EQ(quiet.err, "");
}

// Direct calls follow the same append rule as the table. The first text has 21 characters and the
// separator makes 22, so 31 - 22 = 9 characters of the second fit: "Malloc fa".
TEST(MessageBuffer, MsgbufErrorAppendsLikeTheTable) {
  char buf[32];
  init_errmsg(buf, sizeof buf);
  msgbuf_error(buf, sizeof buf, 0, "Can't open %s: error %d", "f", 2);
  msgbuf_error(buf, sizeof buf, 0, "%s", "Malloc failed.");
  EXPECT_STREQ(buf, "Can't open f: error 2\nMalloc fa");
  // Initialising again drops the earlier messages, so a buffer can be reused.
  init_errmsg(buf, sizeof buf);
  EXPECT_STREQ(buf, "");
}

// ---- command name and help text --------------------------------------------

TEST(GetCmdName, BaseNameWithoutCmdSuffix) {
  // The flag in_buffer tells whether the result points into the caller's buffer. When it is false
  // the text is the whole path, so callers must use the returned pointer and not the buffer.
  struct Case {
    const char* path;
    int size;
    const char* want;
    bool in_buffer;
  };
  // These strings must outlive the table, which keeps pointers to their characters.
  const std::string base80(80, 'b');
  const std::string path80 = "/dir/" + base80;
  // The suffix is dropped in any letter case, but a name made of nothing else is kept. The size
  // check comes after that and counts the terminator: "abcCmd" shrinks to "abc" and fits in 4
  // bytes but not in 3, and "prog" needs 5.
  const Case cases[] = {
      {"/usr/bin/toolCmd", 80, "tool", true},
      {"toolCMD", 80, "tool", true},
      {"x/tool.cmd", 80, "tool.", true},
      {"/a/Cmd", 80, "Cmd", true},
      {"/a/b/prog", 80, "prog", true},
      {"prog", 4, "prog", false},
      {"dir/prog", 4, "dir/prog", false},
      {"prog", 5, "prog", true},
      {"dir/abcCmd", 4, "abc", true},
      {"dir/abcCmd", 3, "dir/abcCmd", false},
      {path80.c_str(), 80, path80.c_str(), false},
      {"dir/", 80, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char buf[96];
    std::memset(buf, '#', sizeof buf);
    const char* r = vxc_getcmdname(c.path, buf, c.size);
    EXPECT_STREQ(r, c.want);
    EXPECT_EQ(r == buf, c.in_buffer);
    if (!c.in_buffer) {
      EXPECT_EQ(buf[0], '#') << "buffer left as it was";
    }
  }
}

// An 80-character base name does not fit, so messages start with the full path, just as
// vxc_getcmdname falls back to it.
TEST(GetOptions, LongCommandNameIsTheWholePath) {
  const std::string path = "/dir/" + std::string(80, 'p');
  Args a{path.c_str(), "-x"};
  char msg[256];
  EXPECT_EQ(vxc_getoptions(a.argc(), a.argv(), 0, msg, sizeof msg, nullptr), -1);
  EXPECT_EQ(std::string(msg), path + ": unknown option '-x'");
}

// Collects the help text in memory. The stream sets data and size when it is closed, so fclose
// must come before they are read, and the block is then freed by the caller of open_memstream.
std::string help_of(const char* cmdname, const char* text) {
  char* data = nullptr;
  std::size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  vxc_dump_help(f, cmdname, text);
  std::fclose(f);
  std::string out(data, size);
  std::free(data);
  return out;
}

// Markers are replaced at the start, at the end and back to back. An unfinished "<CMD" is ordinary
// text, and a null text writes nothing.
TEST(DumpHelp, ReplacesEveryCmdMarker) {
  EXPECT_EQ(help_of("prog", "<CMD> a <CMD> b <CMD>"), "prog a prog b prog");
  EXPECT_EQ(help_of("prog", "usage: <CMD>\n"), "usage: prog\n");
  EXPECT_EQ(help_of("prog", "no marker <CMD\n"), "no marker <CMD\n");
  EXPECT_EQ(help_of("prog", "<CMD><CMD>"), "progprog");
  EXPECT_EQ(help_of("prog", ""), "");
  EXPECT_EQ(help_of("prog", nullptr), "");
}

}  // namespace
