// Lookups in the instance registry file, by name and by daemon home. Each
// test writes its registry into a scratch directory and points
// VX_INSTANCE_INFO at it.
#include <climits>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "vxc.h"

namespace {

// Gives a null field a visible text, so that comparisons tell it from an empty string and no
// std::string is built from a null pointer.
std::string or_null(const char* text) {
  return text != nullptr ? text : "(null)";
}

class Registry : public ::testing::Test {
 protected:
  // Writes the registry file and makes it the one the lookups read.
  void use_registry(const std::string& content) {
    path_ = dir_.write("instance_info", content);
    // Calling emplace again replaces the earlier setting, so a test may switch to another
    // registry.
    env_.emplace("VX_INSTANCE_INFO", path_);
  }
  // Releases the strings a lookup left in entry_, so tests need not do it at their end. It
  // requires that the entry holds null or heap pointers at that moment.
  void TearDown() override { vxc_inst_info_by_name_free(&entry_); }

  // Declared before env_, so it is destroyed after it: the directory outlives the setting that
  // points into it.
  scratch::ScratchDir dir_;
  std::optional<scratch::ScopedEnv> env_;
  std::string path_;
  // Zeroed from the start, which lets TearDown release it even if no lookup has filled it.
  InstanceRegistryEntry entry_{};
  char msg_[512] = "";
};

// ---- by name -----------------------------------------------------------

struct NameCase {
  const char* label;
  std::string content;
  const char* name;
  int rc;
  const char* msg;  // when rc is 1
  // A null here, or in the two members below, means that the field must come back null.
  const char* install_dir;
  const char* admin;
  const char* daemon_home;
  int port;
};

const std::string kLongLine(600, 'a');
// The first piece of the long line has 511 characters, of which "InstallDir=" takes 11, so 500 are
// left for the value. The table stores a pointer to this text, so it must be defined first and
// stay alive.
const std::string kLongLineHead(500, 'a');

// A header needs exactly one space on each side of the name. Its entry stays open as long as lines
// begin with a letter, so an empty line, a comment, a leading space or another header closes it.
// Unknown keys are skipped. A carriage return is dropped before a newline but kept at the end of a
// file without one. A second entry of the same name overwrites the fields it sets and leaves the
// others: /h1 survives from the first.
const NameCase kNameCases[] = {
    {"FullEntry",
     "# registry\n[ inst1 ]\nInstallDir=/opt/p\nInstanceAdministrator=adm\n"
     "DaemonHome=/opt/p/run\nVX_PORT=7400\n",
     "inst1", 0, nullptr, "/opt/p", "adm", "/opt/p/run", 7400},
    {"TextAfterHeaderIgnored", "[ inst1 ] old\nInstallDir=/x\n", "inst1", 0, nullptr, "/x", nullptr,
     nullptr, 0},
    {"NoSpacesIsNoHeader", "[inst1]\nInstallDir=/x\n", "inst1", 1,
     "couldn't find instance information", nullptr, nullptr, nullptr, 0},
    {"TwoSpacesIsNoHeader", "[  inst1 ]\nInstallDir=/x\n", "inst1", 1,
     "couldn't find instance information", nullptr, nullptr, nullptr, 0},
    {"PrefixOfNameNoMatch", "[ inst1 ]\nInstallDir=/x\n", "inst", 1,
     "couldn't find instance information", nullptr, nullptr, nullptr, 0},
    {"EmptyFile", "", "inst1", 1, "couldn't find instance information", nullptr, nullptr, nullptr,
     0},
    {"EmptyLineEndsEntry", "[ inst1 ]\n\nInstallDir=/x\nVX_PORT=1\n", "inst1", 0, nullptr, nullptr,
     nullptr, nullptr, 0},
    {"CommentEndsEntry", "[ inst1 ]\n#c\nInstallDir=/x\n", "inst1", 0, nullptr, nullptr, nullptr,
     nullptr, 0},
    {"LeadingSpaceEndsEntry", "[ inst1 ]\n InstallDir=/x\nDaemonHome=/d\n", "inst1", 0, nullptr,
     nullptr, nullptr, nullptr, 0},
    {"NextHeaderEndsEntry", "[ inst1 ]\nInstallDir=/a\n[ other ]\nInstallDir=/b\n", "inst1", 0,
     nullptr, "/a", nullptr, nullptr, 0},
    {"KeysBeforeHeaderIgnored", "InstallDir=/early\n[ inst1 ]\nVX_PORT=5\n", "inst1", 0, nullptr,
     nullptr, nullptr, nullptr, 5},
    {"UnknownLetterLineSkipped", "[ inst1 ]\ninstalldir=/x\nOther=1\nDaemonHome=/d\n", "inst1", 0,
     nullptr, nullptr, nullptr, "/d", 0},
    {"PortWithSpaceAndTail", "[ inst1 ]\nVX_PORT= 42x\n", "inst1", 0, nullptr, nullptr, nullptr,
     nullptr, 42},
    {"PortClampedHigh", "[ inst1 ]\nVX_PORT=99999999999999\n", "inst1", 0, nullptr, nullptr,
     nullptr, nullptr, INT_MAX},
    {"PortClampedLow", "[ inst1 ]\nVX_PORT=-99999999999999\n", "inst1", 0, nullptr, nullptr,
     nullptr, nullptr, INT_MIN},
    {"PortNotANumber", "[ inst1 ]\nInstallDir=/x\nVX_PORT=abc\n", "inst1", 1, "bad VX_PORT value",
     "/x", nullptr, nullptr, 0},
    {"PortEmpty", "[ inst1 ]\nVX_PORT=\n", "inst1", 1, "bad VX_PORT value", nullptr, nullptr,
     nullptr, 0},
    {"BadPortOutsideEntryIgnored", "VX_PORT=abc\n[ inst1 ]\n\nVX_PORT=abc\n", "inst1", 0, nullptr,
     nullptr, nullptr, nullptr, 0},
    {"ValuesKeepSpacesAndCr", "[ inst1 ]\r\nInstanceAdministrator= a=b \r\nInstallDir=/x\r",
     "inst1", 0, nullptr, "/x\r", " a=b ", nullptr, 0},
    {"LaterEntryReplaces",
     "[ inst1 ]\nInstallDir=/one\nDaemonHome=/h1\n\n[ inst1 ]\nInstallDir=/two\nVX_PORT=2\n",
     "inst1", 0, nullptr, "/two", nullptr, "/h1", 2},
    {"LastLineWithoutNewline", "[ inst1 ]\nDaemonHome=/d", "inst1", 0, nullptr, nullptr, nullptr,
     "/d", 0},
    // 611 characters: the first 511 form one line, the rest another that
    // starts with a letter, so the entry stays open.
    {"LongLineInPieces", "[ inst1 ]\nInstallDir=" + kLongLine + "\nDaemonHome=/d\n", "inst1", 0,
     nullptr, kLongLineHead.c_str(), nullptr, "/d", 0},
};

// GoogleTest finds this by argument lookup and prints the label in place of the raw bytes of the
// struct.
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.label;
}

class RegistryByName : public Registry, public ::testing::WithParamInterface<NameCase> {};

TEST_P(RegistryByName, ReadsEntryLines) {
  const NameCase& c = GetParam();
  use_registry(c.content);
  EXPECT_EQ(vxc_get_inst_info_by_name(c.name, &entry_, msg_, sizeof msg_), c.rc);
  // The name is filled in on success alone. The other fields are compared in both outcomes,
  // because a bad port keeps what was read before it, such as the "/x" in PortNotANumber.
  if (c.rc == 0) {
    EXPECT_EQ(or_null(entry_.instance_name), c.name);
  } else {
    EXPECT_STREQ(msg_, c.msg);
    EXPECT_EQ(entry_.instance_name, nullptr);
  }
  EXPECT_EQ(or_null(entry_.install_dir), or_null(c.install_dir));
  EXPECT_EQ(or_null(entry_.admin_name), or_null(c.admin));
  EXPECT_EQ(or_null(entry_.daemon_home), or_null(c.daemon_home));
  EXPECT_EQ(entry_.daemon_port, c.port);
}

// The labels become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Lines, RegistryByName, ::testing::ValuesIn(kNameCases),
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(Registry, ByNameZeroesEntryAndReportsUnopenableFile) {
  std::string missing = dir_.sub("nope");
  scratch::ScopedEnv env("VX_INSTANCE_INFO", missing);
  // A non-zero value shows that the entry is zeroed even when the file cannot be opened.
  entry_.daemon_port = 9;
  EXPECT_EQ(vxc_get_inst_info_by_name("x", &entry_, msg_, sizeof msg_), 1);
  EXPECT_EQ(msg_, "cannot open " + missing);
  EXPECT_EQ(entry_.daemon_port, 0);

  // A variable that is set but empty is used as the path, so opening fails with nothing after the
  // message text. The default path is for an unset variable.
  scratch::ScopedEnv empty("VX_INSTANCE_INFO", "");
  EXPECT_EQ(vxc_get_inst_info_by_name("x", &entry_, msg_, sizeof msg_), 1);
  EXPECT_STREQ(msg_, "cannot open ");
  // A null message buffer with size 0 is accepted, and the failure is still returned.
  EXPECT_EQ(vxc_get_inst_info_by_name("x", &entry_, nullptr, 0), 1);
}

TEST_F(Registry, DefaultRegistryPathWhenUnset) {
  scratch::ScopedEnv env("VX_INSTANCE_INFO", std::nullopt);
  // On a machine with a real registry the outcome would depend on its contents, so the test is
  // skipped there.
  if (vxc_PathExists("/etc/Vorlaxen/instance_info")) GTEST_SKIP() << "machine has a registry";
  EXPECT_EQ(vxc_get_inst_info_by_name("x", &entry_, msg_, sizeof msg_), 1);
  EXPECT_STREQ(msg_, "cannot open /etc/Vorlaxen/instance_info");
}

TEST_F(Registry, MessageIsCutToItsBuffer) {
  use_registry("");
  char small[8];
  EXPECT_EQ(vxc_get_inst_info_by_name("x", &entry_, small, sizeof small), 1);
  // Eight bytes hold seven characters and the terminator.
  EXPECT_STREQ(small, "couldn'");
}

// ---- by daemon home -----------------------------------------------------

class RegistryByHome : public Registry {
 protected:
  // The homes must exist on disk, because the lookup resolves them to canonical paths and fails
  // for those it cannot resolve.
  void SetUp() override {
    home1_ = dir_.mkdir("home1");
    home2_ = dir_.mkdir("home2");
  }
  // Builds a complete entry. The lookup by home demands the install directory, the administrator
  // and the port, so leaving one out would turn a match into a failure.
  static std::string entry(const std::string& name, const std::string& home,
                           const std::string& port = "7400") {
    return "[ " + name + " ]\nInstallDir=/opt/" + name + "\nInstanceAdministrator=adm_" + name +
           "\nDaemonHome=" + home + "\nVX_PORT=" + port + "\n";
  }
  int lookup(const std::string& home) {
    return vxc_get_inst_info_by_daemon_home(home.c_str(), &entry_, msg_, sizeof msg_);
  }
  // The state that a failed lookup by home leaves once the sought home itself has been resolved.
  void expect_zeroed() {
    EXPECT_EQ(entry_.instance_name, nullptr);
    EXPECT_EQ(entry_.admin_name, nullptr);
    EXPECT_EQ(entry_.install_dir, nullptr);
    EXPECT_EQ(entry_.daemon_home, nullptr);
    EXPECT_EQ(entry_.daemon_port, 0);
  }
  std::string home1_, home2_;
};

TEST_F(RegistryByHome, MatchesCanonicalForms) {
  // Both sides are resolved before they are compared: the registry spells the second home with
  // "/./", and the sought forms use a symbolic link, extra slashes and a step through "..".
  use_registry("# machine\n" + entry("one", home1_) + "\n" + entry("two", home2_ + "/./", "7402"));
  std::string link = dir_.symlink(home2_, "link");
  for (const std::string& sought : {link, home2_ + "//", dir_.sub("home1/../home2")}) {
    SCOPED_TRACE(sought);
    ASSERT_EQ(lookup(sought), 0) << msg_;
    EXPECT_EQ(or_null(entry_.instance_name), "two");
    EXPECT_EQ(or_null(entry_.install_dir), "/opt/two");
    EXPECT_EQ(or_null(entry_.admin_name), "adm_two");
    EXPECT_EQ(or_null(entry_.daemon_home), home2_ + "/./");  // as written
    EXPECT_EQ(entry_.daemon_port, 7402);
    // The entry owns its strings, so they are released before the next pass fills it again.
    vxc_inst_info_by_name_free(&entry_);
  }
  ASSERT_EQ(lookup(home1_), 0) << msg_;
  EXPECT_EQ(or_null(entry_.instance_name), "one");
}

TEST_F(RegistryByHome, EntryRunsToNextHeader) {
  // "[ x ] y" and "[ ]" are no headers: the lines after them still belong
  // to the entry before, whose later DaemonHome replaces the earlier one.
  use_registry("DaemonHome=" + home1_ + "\n" + entry("one", "/elsewhere") + "[ x ] y\n[ ]\n" +
               "DaemonHome=" + home2_ + "\n#\n VX_PORT=1\n");
  // The home before the first header belongs to no entry. The "#" line does not close the entry
  // here, unlike in the lookup by name, and the port stays 7400 because a key with a space in
  // front is not read.
  ASSERT_EQ(lookup(home2_), 0) << msg_;
  EXPECT_EQ(or_null(entry_.instance_name), "one");
  EXPECT_EQ(or_null(entry_.daemon_home), home2_);
  EXPECT_EQ(entry_.daemon_port, 7400);
}

// The two entries name the same directory, one with a trailing slash, so both match and file order
// decides. The lookup by name differs: there a later entry overwrites the earlier one.
TEST_F(RegistryByHome, FirstMatchingEntryWins) {
  use_registry(entry("one", home1_, "1") + entry("dup", home1_ + "/", "2"));
  ASSERT_EQ(lookup(home1_), 0) << msg_;
  EXPECT_EQ(or_null(entry_.instance_name), "one");
  EXPECT_EQ(entry_.daemon_port, 1);
}

// Canonical forms longer than 256 characters are compared whole: two homes
// that share their first 256 characters are still told apart.
TEST_F(RegistryByHome, LongCanonicalPathsComparedWhole) {
  // The parent has to be made before the two directories inside it.
  std::string longdir = dir_.mkdir(std::string(250, 'l'));
  std::string a = dir_.mkdir(std::string(250, 'l') + "/a");
  std::string b = dir_.mkdir(std::string(250, 'l') + "/b");
  ASSERT_GT(a.size(), 256u);
  // The registry holds short links, since the long paths would not fit in one 255-character read.
  // Entry "a" stands first, so a comparison that stopped early would return it instead of "b".
  use_registry(entry("a", dir_.symlink(a, "la")) + entry("b", dir_.symlink(b, "lb")));
  ASSERT_EQ(lookup(b), 0) << msg_;
  EXPECT_EQ(or_null(entry_.instance_name), "b");
}

// Lines are read 255 characters at a time: the rest of a longer line is a
// line of its own, here a key line.
TEST_F(RegistryByHome, LongLinesReadInPiecesOf255) {
  // 11 characters of key and 244 of value make exactly 255, so the next piece begins right at
  // "DaemonHome=".
  const std::string head = "InstallDir=" + std::string(244, 'i');
  use_registry("[ one ]\n" + head + "DaemonHome=" + home2_ +
               "\nInstanceAdministrator=adm\nVX_PORT=1\n");
  ASSERT_EQ(lookup(home2_), 0) << msg_;
  EXPECT_EQ(or_null(entry_.install_dir), std::string(244, 'i'));
  EXPECT_EQ(or_null(entry_.daemon_home), home2_);
}

struct HomeFailCase {
  const char* label;
  std::string content;  // "@1" stands for home1, "@2" for home2
  std::string msg;      // "@R" stands for the registry path, "@S" for the sought home
};

// Missing fields are reported after the home has matched, in the order install directory,
// administrator, port; an entry with none of them names the first. An empty port counts as
// missing, while "x1" is a bad value. A home that cannot be resolved ends the search with an
// error, even if a later entry would match.
const HomeFailCase kHomeFailCases[] = {
    {"EmptyFile", "", "@S not found in @R"},
    {"NoMatch", "[ one ]\nDaemonHome=@1\nVX_PORT=1\n", "@S not found in @R"},
    {"KeysBeforeFirstHeader", "DaemonHome=@2\n[ one ]\nInstallDir=/x\n", "@S not found in @R"},
    {"EmptyNameHeader", "[  ]\nDaemonHome=@2\nInstallDir=/x\n", "@S not found in @R"},
    {"MissingInstallDir", "[ one ]\nInstanceAdministrator=a\nDaemonHome=@2\nVX_PORT=1\n",
     "@R: missing installdir"},
    {"MissingAdmin", "[ one ]\nInstallDir=/x\nDaemonHome=@2\nVX_PORT=1\n",
     "@R: missing instance admin"},
    {"MissingPort", "[ one ]\nInstallDir=/x\nInstanceAdministrator=a\nDaemonHome=@2\n",
     "@R: missing port number"},
    {"EmptyPort", "[ one ]\nInstallDir=/x\nInstanceAdministrator=a\nDaemonHome=@2\nVX_PORT=\n",
     "@R: missing port number"},
    {"FirstMissingFieldNamed", "[ one ]\nDaemonHome=@2\n", "@R: missing installdir"},
    {"BadPort", "[ one ]\nInstallDir=/x\nInstanceAdministrator=a\nDaemonHome=@2\nVX_PORT=x1\n",
     "bad daemon port 'x1'"},
    {"StaleHomeBeforeMatch", "[ old ]\nDaemonHome=@1/gone\n[ one ]\nDaemonHome=@2\n",
     "error canonicalizing @1/gone"},
};

// Prints the label when a case fails, as for the cases by name.
void PrintTo(const HomeFailCase& c, std::ostream* os) {
  *os << c.label;
}

class RegistryByHomeFails : public RegistryByHome,
                            public ::testing::WithParamInterface<HomeFailCase> {};

std::string expand(std::string text, const std::string& key, const std::string& value) {
  // Replaces each occurrence, searching from the start every time. The key must be two characters
  // long, as that is the length cut out, and the value must not contain the key, or the loop would
  // not end.
  for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, 2, value);
  return text;
}

TEST_P(RegistryByHomeFails, ReleasesEntry) {
  const HomeFailCase& c = GetParam();
  use_registry(expand(expand(c.content, "@1", home1_), "@2", home2_));
  EXPECT_EQ(lookup(home2_), 1);
  // The placeholders are filled in here because the scratch paths are known at run time and not
  // when the table is built.
  EXPECT_EQ(msg_, expand(expand(expand(c.msg, "@1", home1_), "@R", path_), "@S", home2_));
  // Fields read before the failure must be gone too, unlike in the lookup by name, which keeps
  // them after a bad port.
  expect_zeroed();
}

INSTANTIATE_TEST_SUITE_P(Files, RegistryByHomeFails, ::testing::ValuesIn(kHomeFailCases),
                         [](const auto& p) { return std::string(p.param.label); });

// The sought home is resolved before the entry is touched, so a failure at that step leaves the
// caller's port of 77 in place.
TEST_F(RegistryByHome, UnresolvableSoughtHomeLeavesEntryAlone) {
  use_registry(entry("one", home1_));
  InstanceRegistryEntry before{};
  before.daemon_port = 77;
  entry_ = before;
  std::string gone = dir_.sub("gone");
  EXPECT_EQ(lookup(gone), 1);
  EXPECT_EQ(msg_, "Can't canonicalize " + gone);
  EXPECT_EQ(entry_.daemon_port, 77);
  entry_.daemon_port = 0;
}

// Here the sought home resolves and opening the file is what fails. By then the entry has been
// reset, so the 5 must be gone.
TEST_F(RegistryByHome, UnopenableRegistry) {
  std::string missing = dir_.sub("nope");
  scratch::ScopedEnv env("VX_INSTANCE_INFO", missing);
  entry_.daemon_port = 5;
  EXPECT_EQ(lookup(home1_), 1);
  EXPECT_EQ(msg_, "cannot open " + missing);
  expect_zeroed();
}

TEST(RegistryFree, ReleasesAndZeroes) {
  // A null pointer and an entry that is already zero are both accepted, so callers can release
  // without checking first.
  vxc_inst_info_by_name_free(nullptr);
  InstanceRegistryEntry entry{};
  vxc_inst_info_by_name_free(&entry);
  // The strings come from malloc because the function under test takes over releasing them. The
  // remaining pointers stay null, which a partly filled entry may have.
  entry.instance_name = static_cast<char*>(std::malloc(4));
  entry.daemon_home = static_cast<char*>(std::malloc(4));
  entry.daemon_port = 3;
  vxc_inst_info_by_name_free(&entry);
  EXPECT_EQ(entry.instance_name, nullptr);
  EXPECT_EQ(entry.daemon_home, nullptr);
  EXPECT_EQ(entry.daemon_port, 0);
  // A second release finds null pointers, so nothing is freed twice.
  vxc_inst_info_by_name_free(&entry);
}

}  // namespace
