// Record reader and accessors: record areas built in code, one defect each.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "instinfo_test_util.h"
#include "vxc.h"

namespace {

using vxtest::CleanEnv;
using vxtest::fields;
using vxtest::kAreaSize;
using vxtest::make_area;
using Text = std::optional<std::string>;

// Every member of InstanceInfo and the result; nullopt is a null pointer.
struct Want {
  // 0 when all six fields were read, 1 when the reader gave up; after a 1 the other members can
  // still hold what was read before the defect.
  int rc;
  Text name;
  // -1 stands for no port. An empty or non-numeric field yields it, and so does a field that
  // spells out -1, so the two cannot be told apart here.
  int port;
  Text admin;
  Text home;
  Text daemon_home;
  // 1 only when the access field is exactly "Y"; "y", "Yes", "N" and an empty field all give 0.
  int access;
};

// Expected when not even the name can be taken: a null record, a name of 256 characters, or an
// area with no NUL in it. The name is then "-" while the other texts are null, which is why the
// record tests treat "-" as a text that does not come from the area.
const Want kDefaults{1, "-", -1, std::nullopt, std::nullopt, std::nullopt, 0};

// Compares one text member and keeps null apart from the empty string: an empty optional demands a
// null pointer, while an optional holding "" demands a real pointer to an empty string. The trace
// adds the member's name to a failure message.
void expect_text(const char* got, const Text& want, const char* member) {
  SCOPED_TRACE(member);
  if (!want) {
    EXPECT_EQ(got, nullptr);
    return;
  }
  // A fatal check leaves only this helper, so std::string is not built from a null pointer and the
  // caller still goes on to the remaining members.
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got), *want);
}

// Checks the members one by one with non-fatal checks, so a single run shows each member that
// differs, not just the first. It is used for failed calls too, because what a failed call leaves
// in the struct is part of the expected result.
void expect_info(int rc, const InstanceInfo& got, const Want& want) {
  EXPECT_EQ(rc, want.rc);
  expect_text(got.instance_name, want.name, "instance_name");
  EXPECT_EQ(got.daemon_port, want.port);
  expect_text(got.admin_name, want.admin, "admin_name");
  expect_text(got.instance_home, want.home, "instance_home");
  expect_text(got.daemon_home, want.daemon_home, "daemon_home");
  EXPECT_EQ(got.access_ctl, want.access);
}

// The upper bound is exclusive: a pointer one past the last byte does not count as inside, since
// no character of the record can be there.
bool points_into(const char* p, const std::vector<char>& area) {
  return p >= area.data() && p < area.data() + area.size();
}

// One row of the record table. The name only labels failures, and bytes may contain NULs, so it is
// a std::string with its own length and not a C string.
struct RecordCase {
  std::string name;
  std::string bytes;  // start of the area; marker text follows
  Want want;
};

// The parentheses pick the count-and-character constructor; braces would be taken as a list of
// characters instead.
std::string rep(std::size_t n, char c) {
  return std::string(n, c);
}

// Builds the table that fixes the reader's limits, each tested at its last accepted length and one
// past it: 255 characters for the name, 256 for the admin name, 1024 for both homes and the access
// field. An oversized field fails the call but does not undo earlier ones: with a 257-character
// admin name, name "i" and port 7 stay, while the admin name and both homes are null.
std::vector<RecordCase> record_cases() {
  // Exactly 1024 characters, the slash plus 1023 letters, so 1025 bytes with the NUL.
  // HomeOverLimit appends a single letter to cross the limit.
  const std::string h1024 = "/" + rep(1023, 'h');
  const std::string d1024 = "/" + rep(1023, 'd');
  // name, port, admin, two 1024-byte homes: 2056 bytes, 536 left for access.
  const std::string up_to_access = fields({"i", "1", "a", h1024, d1024});
  // The port decides where the following fields start. In "12x" the conversion stops at the 'x',
  // so the admin name begins at the NUL behind it and is empty, "adm" becomes the home, "/h" the
  // daemon home, and "/d" is read as the access field, which gives 0. The longest record takes 256
  // + 12 + 257 + 1025 + 1025 + 2 = 2577 bytes of the 2592-byte area.
  return {
      {"Typical",
       fields({"inst1", "5000", "admin", "/opt/inst", "/opt/inst/info", "Y"}),
       {0, "inst1", 5000, "admin", "/opt/inst", "/opt/inst/info", 1}},
      {"AccessN", fields({"i", "1", "a", "/h", "/d", "N"}), {0, "i", 1, "a", "/h", "/d", 0}},
      {"AccessLowerY", fields({"i", "1", "a", "/h", "/d", "y"}), {0, "i", 1, "a", "/h", "/d", 0}},
      {"AccessLongerThanY",
       fields({"i", "1", "a", "/h", "/d", "Yes"}),
       {0, "i", 1, "a", "/h", "/d", 0}},
      {"AccessEmpty", fields({"i", "1", "a", "/h", "/d", ""}), {0, "i", 1, "a", "/h", "/d", 0}},
      {"EmptyPortField",
       fields({"i", "", "adm", "/h", "/d", "Y"}),
       {0, "i", -1, "adm", "/h", "/d", 1}},
      {"PortMinusOne", fields({"i", "-1", "a", "/h", "/d", "Y"}), {0, "i", -1, "a", "/h", "/d", 1}},
      {"PortBlanksAndPlus",
       fields({"i", " \t+42", "a", "/h", "/d", "Y"}),
       {0, "i", 42, "a", "/h", "/d", 1}},
      {"PortInt32Max",
       fields({"i", "2147483647", "a", "/h", "/d", "Y"}),
       {0, "i", INT_MAX, "a", "/h", "/d", 1}},
      {"PortSaturatesHigh",
       fields({"i", "2147483648", "a", "/h", "/d", "Y"}),
       {0, "i", INT_MAX, "a", "/h", "/d", 1}},
      {"PortInt32Min",
       fields({"i", "-2147483648", "a", "/h", "/d", "Y"}),
       {0, "i", INT_MIN, "a", "/h", "/d", 1}},
      {"PortSaturatesLow",
       fields({"i", "-99999999999999999999", "a", "/h", "/d", "Y"}),
       {0, "i", INT_MIN, "a", "/h", "/d", 1}},
      // The admin name starts one byte past the 'x', at the port's NUL, so
      // every later field moves up by one.
      {"PortWithTrailingLetterShiftsFields",
       fields({"i", "12x", "adm", "/h", "/d", "Y"}),
       {0, "i", 12, "", "adm", "/h", 0}},
      // No number: the conversion stops at the field's first byte.
      {"PortLettersOnly",
       fields({"i", "abc", "adm", "/h", "/d", "Y"}),
       {0, "i", -1, "bc", "adm", "/h", 0}},
      {"AllNulArea", std::string(kAreaSize, '\0'), {0, "", -1, "", "", "", 0}},
      {"NameAtLimit",
       fields({rep(255, 'n'), "1", "a", "/h", "/d", "Y"}),
       {0, rep(255, 'n'), 1, "a", "/h", "/d", 1}},
      {"NameOverLimit", fields({rep(256, 'n'), "1", "a", "/h", "/d", "Y"}), kDefaults},
      {"AdminAtLimit",
       fields({"i", "1", rep(256, 'a'), "/h", "/d", "Y"}),
       {0, "i", 1, rep(256, 'a'), "/h", "/d", 1}},
      {"AdminOverLimit",
       fields({"i", "7", rep(257, 'a'), "/h", "/d", "Y"}),
       {1, "i", 7, std::nullopt, std::nullopt, std::nullopt, 0}},
      {"HomeAtLimit", fields({"i", "1", "a", h1024, "/d", "Y"}), {0, "i", 1, "a", h1024, "/d", 1}},
      {"HomeOverLimit",
       fields({"i", "7", "a", h1024 + "h", "/d", "Y"}),
       {1, "i", 7, "a", std::nullopt, std::nullopt, 0}},
      {"DaemonHomeOverLimit",
       fields({"i", "7", "a", "/h", d1024 + "d", "Y"}),
       {1, "i", 7, "a", "/h", std::nullopt, 0}},
      {"AccessAtLimit",
       fields({"i", "1", "a", "/h", "/d", "Y" + rep(1023, 'y')}),
       {0, "i", 1, "a", "/h", "/d", 0}},
      {"AccessOverLimit",
       fields({"i", "7", "a", "/h", "/d", "Y" + rep(1024, 'y')}),
       {1, "i", 7, "a", "/h", "/d", 0}},
      {"LongestWrittenRecord",
       fields({rep(255, 'n'), "-2147483648", rep(256, 'a'), h1024, d1024, "Y"}),
       {0, rep(255, 'n'), INT_MIN, rep(256, 'a'), h1024, d1024, 1}},
      // The sixth NUL is the area's last byte.
      {"RecordEndsAtAreaEnd",
       up_to_access + rep(535, 'Y') + '\0',
       {0, "i", 1, "a", h1024, d1024, 0}},
      {"LastFieldRunsToAreaEnd", up_to_access + rep(536, 'Y'), {1, "i", 1, "a", h1024, d1024, 0}},
      {"PortDigitsRunToAreaEnd",
       fields({"i"}) + rep(kAreaSize - 2, '1'),
       {1, "i", -1, {}, {}, {}, 0}},
      {"PortBlanksRunToAreaEnd",
       fields({"i"}) + rep(kAreaSize - 2, ' '),
       {1, "i", -1, {}, {}, {}, 0}},
      // The conversion stops at the last byte: the admin name would start
      // behind the area.
      {"PortStopsAtLastByte",
       fields({"i"}) + rep(kAreaSize - 3, '9') + "x",
       {1, "i", INT_MAX, {}, {}, {}, 0}},
      {"NeverInstalledMarkerText", "", kDefaults},
  };
}

// Reads each record with and without environment overrides. With the variables unset, both runs
// must give the same result, so one expected value serves for both.
TEST(InstanceInfo, ParsesRecordTable) {
  CleanEnv env;
  for (const RecordCase& c : record_cases()) {
    SCOPED_TRACE(c.name);
    // make_area drops bytes that do not fit, so an oversized row would quietly test a different
    // record from the one written in the table.
    ASSERT_LE(c.bytes.size(), kAreaSize);
    // The area has to outlive info, because the texts in info point into it.
    const std::vector<char> area = make_area(c.bytes);
    for (int apply_env : {0, 1}) {
      InstanceInfo info;
      int rc = vxc_get_instance_info(area.data(), &info, apply_env);
      expect_info(rc, info, c.want);
      // Nothing is copied: every text comes from the record (or is "-").
      if (c.want.name != "-") {
        // The default name "-" is not part of the record, so the address check is left out for
        // rows that expect it.
        EXPECT_TRUE(points_into(info.instance_name, area));
      }
      // These members stay null from the defective field onwards, so only the ones that were
      // filled are checked for their address.
      for (const char* p : {info.admin_name, info.instance_home, info.daemon_home}) {
        if (p != nullptr) {
          EXPECT_TRUE(points_into(p, area));
        }
      }
    }
  }
}

// Pins the offsets themselves: "inst1" takes 6 bytes with its NUL and "5000" takes 5, so the admin
// name starts at byte 11.
TEST(InstanceInfo, NameIsFirstByteOfRecord) {
  const std::vector<char> area = make_area(fields({"inst1", "5000", "admin", "/h", "/d", "Y"}));
  InstanceInfo info;
  ASSERT_EQ(vxc_get_instance_info(area.data(), &info, 0), 0);
  EXPECT_EQ(info.instance_name, area.data());
  EXPECT_EQ(info.admin_name, area.data() + 11);
}

// A null out-struct gives 1 with nothing to fill in, while a null record also gives 1 but still
// resets the struct to the defaults.
TEST(InstanceInfo, NullInfoOrRecord) {
  const std::vector<char> area = make_area(fields({"i", "1", "a", "/h", "/d", "Y"}));
  EXPECT_EQ(vxc_get_instance_info(area.data(), nullptr, 0), 1);
  // Each member starts with a value that differs from its default, so one the call leaves alone
  // shows up in the comparison.
  InstanceInfo info{"x", 5, "x", "x", "x", 1};
  int rc = vxc_get_instance_info(nullptr, &info, 1);
  expect_info(rc, info, kDefaults);
}

// One row of the override table: the variables to set, the record, the apply_env flag and the
// result. A variable not listed stays unset.
struct EnvCase {
  std::string name;
  // An empty string sets the variable to nothing, which is not the same as leaving it unset: an
  // empty VX_INSTHOME still wins over VORLAXEN_DIR.
  std::vector<std::pair<std::string, Text>> env;
  std::string bytes;
  int apply_env;
  Want want;
};

// Builds the table of override rules. The port gives way only to a VX_PORT that starts with a
// number. Each home gives way to its own variable if that is set, even to an empty value, and
// otherwise to its fallback variable. The name, admin name and access flag keep the record's
// values throughout.
std::vector<EnvCase> env_cases() {
  const std::string record = fields({"inst1", "5000", "admin", "/rec/home", "/rec/dh", "Y"});
  // The same record with an empty port field, so that the port can come only from VX_PORT.
  const std::string no_port = fields({"inst1", "", "admin", "/rec/home", "/rec/dh", "Y"});
  const Want from_record{0, "inst1", 5000, "admin", "/rec/home", "/rec/dh", 1};
  // Takes the expected result by value, so each row changes its own copy and from_record stays as
  // it is for the next one.
  auto with = [](Want w, auto change) {
    change(w);
    return w;
  };
  // Sets both variables of each home at once. The expected "/e/home" and "/e/dh" therefore also
  // show that the VX_ variables win over VORLAXEN_DIR and VORLAXEN_INFODIR.
  const std::vector<std::pair<std::string, Text>> every_variable = {
      {"VX_PORT", "700"},
      {"VX_INSTHOME", "/e/home"},
      {"VORLAXEN_DIR", "/v/dir"},
      {"VX_DAEMONHOME", "/e/dh"},
      {"VORLAXEN_INFODIR", "/v/info"}};
  // 4001 characters, far above the 1024 allowed in a record: that limit does not apply to values
  // from the environment.
  const std::string long_value = "/" + std::string(4000, 'e');
  // Overrides do not repair a bad record. When the daemon home field is one character too long,
  // the home override made before it stays, but the daemon home is null although VX_DAEMONHOME is
  // set. When the name is too long, no override shows up at all.
  return {
      {"NoEffectWithoutApplyEnv", every_variable, record, 0, from_record},
      {"AllOverridesApplied",
       every_variable,
       record,
       1,
       {0, "inst1", 700, "admin", "/e/home", "/e/dh", 1}},
      {"PortFromEnvFillsEmptyField",
       {{"VX_PORT", "700"}},
       no_port,
       1,
       with(from_record, [](Want& w) { w.port = 700; })},
      {"PortEnvLettersKeepRecordPort", {{"VX_PORT", "abc"}}, record, 1, from_record},
      {"PortEnvEmptyKeepsRecordPort", {{"VX_PORT", ""}}, record, 1, from_record},
      {"PortEnvStopsAtFirstNonDigit",
       {{"VX_PORT", " 701x"}},
       record,
       1,
       with(from_record, [](Want& w) { w.port = 701; })},
      {"PortEnvMinusOne",
       {{"VX_PORT", "-1"}},
       record,
       1,
       with(from_record, [](Want& w) { w.port = -1; })},
      // The scan goes on from where the record's conversion stopped.
      {"PortEnvDoesNotMoveScan",
       {{"VX_PORT", "700"}},
       fields({"i", "12x", "adm", "/h", "/d", "Y"}),
       1,
       {0, "i", 700, "", "adm", "/h", 0}},
      {"EmptyInstHomeWinsOverVorlaxenDir",
       {{"VX_INSTHOME", ""}, {"VORLAXEN_DIR", "/v/dir"}},
       record,
       1,
       with(from_record, [](Want& w) { w.home = ""; })},
      {"VorlaxenDirWhenInstHomeUnset",
       {{"VORLAXEN_DIR", "/v/dir"}},
       record,
       1,
       with(from_record, [](Want& w) { w.home = "/v/dir"; })},
      {"EmptyDaemonHomeWinsOverInfoDir",
       {{"VX_DAEMONHOME", ""}, {"VORLAXEN_INFODIR", "/v/info"}},
       record,
       1,
       with(from_record, [](Want& w) { w.daemon_home = ""; })},
      {"InfoDirWhenDaemonHomeUnset",
       {{"VORLAXEN_INFODIR", "/v/info"}},
       record,
       1,
       with(from_record, [](Want& w) { w.daemon_home = "/v/info"; })},
      {"EnvValueOfAnyLength",
       {{"VX_INSTHOME", long_value}, {"VX_DAEMONHOME", long_value}},
       record,
       1,
       with(from_record, [&](Want& w) { w.home = w.daemon_home = long_value; })},
      {"OverrideKeptAfterLaterFailure",
       {{"VX_INSTHOME", "/e/home"}, {"VX_DAEMONHOME", "/e/dh"}},
       fields({"i", "7", "a", "/h", "/" + std::string(1024, 'd'), "Y"}),
       1,
       {1, "i", 7, "a", "/e/home", std::nullopt, 0}},
      {"EnvDoesNotRescueTooLongName", every_variable,
       fields({std::string(256, 'n'), "1", "a", "/h", "/d", "Y"}), 1, kDefaults},
  };
}

TEST(InstanceInfo, AppliesEnvironmentOverrides) {
  for (const EnvCase& c : env_cases()) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so the variables of one row are put back before the next row
    // starts.
    CleanEnv env;
    for (const auto& [name, value] : c.env) env.set(name, value);
    const std::vector<char> area = make_area(c.bytes);
    InstanceInfo info;
    int rc = vxc_get_instance_info(area.data(), &info, c.apply_env);
    // Checked inside the loop body, while the area that the texts point into still exists.
    expect_info(rc, info, c.want);
  }
}

TEST(InstanceInfo, MarkerTextWithoutNulIsNeverReadPast) {
  // Exactly one area of marker text on the heap: ASan reports any read past it.
  CleanEnv env;
  // A usable port in the environment must not appear in the result either: the missing name ends
  // the call first, and the port stays -1.
  env.set("VX_PORT", "700");
  const std::vector<char> area = make_area();
  // Makes sure the premise holds. A NUL in the marker text would end the name, and the reader
  // would have no reason to go on to the end of the area.
  ASSERT_EQ(std::count(area.begin(), area.end(), '\0'), 0);
  const char* r = area.data();
  for (int apply_env : {0, 1}) {
    InstanceInfo info;
    // info is passed by reference, so expect_info sees what the call has stored, whatever order
    // the arguments are evaluated in.
    expect_info(vxc_get_instance_info(r, &info, apply_env), info, kDefaults);
  }
  // Start values that no accessor would store, to show which ones write on failure: the name
  // accessor stores "-" and the port accessor -1, but the access accessor leaves its target alone.
  const char* text = "untouched";
  int number = 4242;
  EXPECT_EQ(vxc_get_instance_name(r, &text, 1), 1);
  EXPECT_STREQ(text, "-");
  EXPECT_EQ(vxc_get_daemon_port(r, &number, 1), 1);
  EXPECT_EQ(number, -1);
  // Set again because the port accessor has just stored -1.
  number = 4242;
  EXPECT_EQ(vxc_get_access_ctl(r, &number), 1);
  EXPECT_EQ(number, 4242);
}

// The port field and VX_PORT convert exactly as the system's strtol in base
// 10 (saturated to 32 bits), and the admin name starts one byte past where
// strtol stops - at the field's first byte when no digit is taken.
TEST(InstanceInfo, PortConvertsLikeStrtol) {
  // Covers no digits at all, leading blanks, single and doubled signs, hex prefixes, leading
  // zeros, trailing text, and values beyond 32 and 64 bits. The 0xA0 byte is in a literal of its
  // own because a hex escape would take the following 5 as another hex digit.
  const char* const kTexts[] = {"",
                                "5000",
                                " \t\n\v\f\r7",
                                "+",
                                "-",
                                "+-1",
                                "--1",
                                "- 1",
                                " -x",
                                "0x1A",
                                "0X",
                                "007",
                                "-0",
                                "12 34",
                                "1e3",
                                "\xA0"
                                "5",
                                " ",
                                "x12",
                                "  +0009",
                                "\t-",
                                "+2147483647",
                                "2147483648",
                                "-2147483649",
                                "99999999999999999999999",
                                "-99999999999999999999999"};
  for (const char* text : kTexts) {
    SCOPED_TRACE(std::string("port field '") + text + "'");
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // strtol sets end back to the start of the text when it finds no number, so stop is 0 for "
    // -x" although a blank and a sign come before the letter.
    const long stop = end - text;
    // Where long has 64 bits, "2147483648" arrives unsaturated and is clamped to INT_MAX here; a
    // larger text is already saturated by strtol and then clamped again.
    const int want = stop == 0 ? -1 : static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));

    CleanEnv env;
    const std::vector<char> area = make_area(fields({"i", text, "adm", "/h", "/d", "Y"}));
    InstanceInfo info;
    // The call succeeds even when the fields shift: a leftover of the port field takes the admin
    // name's place, and four more fields follow where only three are needed.
    ASSERT_EQ(vxc_get_instance_info(area.data(), &info, 0), 0);
    EXPECT_EQ(info.daemon_port, want);
    // The 2 skips "i" and its NUL. For "5000" stop is 4, so the name starts at byte 7; for "12 34"
    // stop is 2, so it starts at byte 5 and reads "34".
    EXPECT_EQ(info.admin_name, area.data() + 2 + stop + 1);

    // The same text in VX_PORT replaces the record's port only when a digit
    // was taken; the scan position stays the record's.
    const std::vector<char> plain = make_area(fields({"i", "77", "adm", "/h", "/d", "Y"}));
    env.set("VX_PORT", text);
    ASSERT_EQ(vxc_get_instance_info(plain.data(), &info, 1), 0);
    // 77 is the record's own port, which stays when the variable holds no number.
    EXPECT_EQ(info.daemon_port, stop == 0 ? 77 : want);
    EXPECT_STREQ(info.admin_name, "adm");
  }
}

// The text accessors on one good record, one record that fails late (so the
// reader's partial state is at its fullest) and a null out-pointer.
using TextAccessor = int (*)(const char*, const char**, int);
// One row per text accessor; the shared signature lets a single loop drive all four.
struct TextAccessorCase {
  const char* name;
  TextAccessor get;
  const char* want;           // from the record
  const char* want_env;       // with apply_env and every override set
  const char* failure_store;  // null: nothing is stored
};

// The name and admin name expect the same text with overrides on, since no variable replaces them.
// Only the name accessor stores something on failure.
constexpr TextAccessorCase kTextAccessors[] = {
    {"InstanceName", vxc_get_instance_name, "inst1", "inst1", "-"},
    {"AdminName", vxc_get_admin_name, "admin", "admin", nullptr},
    {"InstanceHome", vxc_get_instance_home, "/rec/home", "/e/home", nullptr},
    {"DaemonHome", vxc_get_daemon_home, "/rec/dh", "/e/dh", nullptr},
};

TEST(InstanceInfoAccessors, TextAccessorsStoreOnlyTheirMember) {
  CleanEnv env;
  const std::vector<char> good =
      make_area(fields({"inst1", "5000", "admin", "/rec/home", "/rec/dh", "Y"}));
  // An access field of 1025 characters is one too long. The four texts before it are readable, yet
  // each accessor must return 1 and not hand out the one it was asked for.
  const std::vector<char> bad =
      make_area(fields({"inst1", "5000", "admin", "/rec/home", "/rec/dh", std::string(1025, 'Y')}));
  const char* const kUntouched = "untouched";
  for (const TextAccessorCase& c : kTextAccessors) {
    SCOPED_TRACE(c.name);
    // Reset before each call, so a value left by the previous call cannot pass for a new one.
    const char* out = kUntouched;
    EXPECT_EQ(c.get(good.data(), &out, 0), 0);
    EXPECT_STREQ(out, c.want);

    out = kUntouched;
    EXPECT_EQ(c.get(bad.data(), &out, 0), 1);
    EXPECT_STREQ(out, c.failure_store != nullptr ? c.failure_store : kUntouched);

    EXPECT_EQ(c.get(good.data(), nullptr, 0), 1);
  }
  // Set only after the first loop, which reads the record without overrides.
  env.set("VX_INSTHOME", "/e/home");
  env.set("VX_DAEMONHOME", "/e/dh");
  for (const TextAccessorCase& c : kTextAccessors) {
    SCOPED_TRACE(c.name);
    const char* out = kUntouched;
    EXPECT_EQ(c.get(good.data(), &out, 1), 0);
    EXPECT_STREQ(out, c.want_env);
    // The variables are still set, so this shows that apply_env 0 ignores them.
    EXPECT_EQ(c.get(good.data(), &out, 0), 0);
    EXPECT_STREQ(out, c.want);
  }
}

// Unlike the full reader, which returns 0 for a record without a port, this accessor fails when
// the final port is -1, whether that comes from the field or from VX_PORT. Other negative numbers
// pass.
TEST(InstanceInfoAccessors, DaemonPortFailsWithoutPort) {
  struct Case {
    const char* name;
    const char* port_field;
    Text vx_port;
    int apply_env;
    int rc;
    int port;
  };
  const Case cases[] = {
      {"Number", "5000", std::nullopt, 0, 0, 5000},
      {"EmptyField", "", std::nullopt, 0, 1, -1},
      {"MinusOne", "-1", std::nullopt, 0, 1, -1},
      {"EnvSuppliesPort", "", "700", 1, 0, 700},
      {"EnvSuppliesMinusOne", "5000", "-1", 1, 1, -1},
      {"EnvIgnoredWithoutApplyEnv", "5000", "-1", 0, 0, 5000},
      {"OtherNegativeIsAPort", "-2", std::nullopt, 0, 0, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CleanEnv env;
    // An empty optional leaves the variable unset.
    env.set("VX_PORT", c.vx_port);
    const std::vector<char> area = make_area(fields({"i", c.port_field, "a", "/h", "/d", "Y"}));
    int port = 4242;
    EXPECT_EQ(vxc_get_daemon_port(area.data(), &port, c.apply_env), c.rc);
    EXPECT_EQ(port, c.port);
  }
  // The admin name is one character over its limit, so the record fails after port 5000 has been
  // read. The accessor must store -1 and not that port.
  const std::vector<char> bad = make_area(fields({"i", "5000", std::string(257, 'a')}));
  int port = 4242;
  EXPECT_EQ(vxc_get_daemon_port(bad.data(), &port, 0), 1);
  EXPECT_EQ(port, -1);
  EXPECT_EQ(vxc_get_daemon_port(bad.data(), nullptr, 0), 1);
}

TEST(InstanceInfoAccessors, AccessControl) {
  int on = 4242;
  // The temporary area lives until the end of the whole expression, so its data is valid during
  // the call; the result is a plain int and keeps no pointer into it.
  EXPECT_EQ(vxc_get_access_ctl(make_area(fields({"i", "1", "a", "/h", "/d", "Y"})).data(), &on), 0);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(vxc_get_access_ctl(make_area(fields({"i", "1", "a", "/h", "/d", "N"})).data(), &on), 0);
  EXPECT_EQ(on, 0);
  // Set back to a value that is neither 0 nor 1, because a failed call must leave it alone.
  on = 4242;
  const std::vector<char> bad =
      make_area(fields({"i", "1", "a", "/h", "/d", std::string(1025, 'Y')}));
  EXPECT_EQ(vxc_get_access_ctl(bad.data(), &on), 1);
  EXPECT_EQ(on, 4242);
  EXPECT_EQ(vxc_get_access_ctl(bad.data(), nullptr), 1);
}

}  // namespace
