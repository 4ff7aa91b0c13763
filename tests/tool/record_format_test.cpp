// The record format: the field table, install's checks, the merge of
// modify and the read-back rule, on records built in code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/record_format.h"
#include "tool_test_util.h"

namespace {

using tooltest::record_of;

// Field indexes follow the order of the strings in a record: name, port, admin, instance home,
// daemon home, access control. The four texts are checked by length, while the port and the switch
// are checked by kind.
TEST(FieldTable, HoldsTheRecordsLimits) {
  EXPECT_EQ(kRecordFieldSpecs[0].longest, size_t{VXC_INSTANCE_NAME_MAX});
  EXPECT_EQ(kRecordFieldSpecs[1].kind, FieldKind::kPort);
  EXPECT_EQ(kRecordFieldSpecs[2].longest, size_t{VXC_ADMIN_NAME_MAX});
  EXPECT_EQ(kRecordFieldSpecs[3].longest, size_t{VXC_INSTANCE_HOME_MAX});
  EXPECT_EQ(kRecordFieldSpecs[4].longest, size_t{VXC_DAEMON_HOME_MAX});
  EXPECT_EQ(kRecordFieldSpecs[5].kind, FieldKind::kSwitch);
  // Each Options buffer holds its field's longest text and the NUL.
  Options o;
  // The port and the access control are left out here because Options keeps them as numbers, not
  // as text buffers.
  EXPECT_EQ(sizeof o.inst_name, kRecordFieldSpecs[0].longest + 1);
  EXPECT_EQ(sizeof o.admin_name, kRecordFieldSpecs[2].longest + 1);
  EXPECT_EQ(sizeof o.inst_home, kRecordFieldSpecs[3].longest + 1);
  EXPECT_EQ(sizeof o.daemon_home, kRecordFieldSpecs[4].longest + 1);
}

// Every printer takes a field's stored, shown and compared value from the
// table: access control is on for any value but 0, a text is made visible.
TEST(FieldTable, StoresShowsAndComparesEachFieldByItsKind) {
  InstanceInfo a{};
  a.instance_name = "in\x1bst";
  a.daemon_port = 7001;
  a.admin_name = "adm";
  a.instance_home = "/h";
  a.daemon_home = "/d";
  a.access_ctl = 2;
  InstanceInfo b = a;
  b.access_ctl = 1;
  b.daemon_port = 7002;
  const struct {
    const char* stored;
    const char* shown;
    bool same_as_b;
  } want[kRecordFields] = {
      {"in\x1bst", "'in\\x1bst'", true},
      {"7001", "7001", false},
      {"adm", "'adm'", true},
      {"/h", "'/h'", true},
      {"/d", "'/d'", true},
      {"Y", "on", true},
  };
  for (int i = 0; i < kRecordFields; ++i) {
    SCOPED_TRACE(kRecordFieldSpecs[i].name);
    EXPECT_EQ(stored_text(a, kRecordFieldSpecs[i]), want[i].stored);
    EXPECT_EQ(shown_value(a, kRecordFieldSpecs[i]), want[i].shown);
    EXPECT_EQ(same_field(a, b, kRecordFieldSpecs[i]), want[i].same_as_b);
  }
  b.access_ctl = 0;
  EXPECT_FALSE(same_field(a, b, kRecordFieldSpecs[5]));
  EXPECT_EQ(shown_value(b, kRecordFieldSpecs[5]), "off");
  EXPECT_EQ(join_record(a), record_of({"in\x1bst", "7001", "adm", "/h", "/d", "Y"}));
}

struct InstallCase {
  const char* name;
  std::vector<std::string> strings;
  // Compared as the whole text, so a change of wording in the checks must be repeated here.
  const char* message;  // empty: accepted
};
// This path is printed in the too-long message, so the last install case has to name the same one.
const std::string kFile = "/p/f";
// The last case counts each string with its NUL: 2 + 2 + 2 + 1025 + 1025 + 2 + 601 = 2659 bytes.
// The first six alone take 2058 and would fit in 2592, so it shows that extra strings count
// towards the area as well.
const InstallCase kInstallCases[] = {
    {"Accepted", {"i", "7001", "a", "/h", "/d", "Y"}, ""},
    {"ExtraStringsAccepted", {"i", "0", "a", "/h", "/d", "N", "more"}, ""},
    {"FiveStrings",
     {"i", "1", "a", "/h", "/d"},
     "vx: -install needs six strings (instance name, port, admin name, instance home, daemon "
     "home, access control); 5 given"},
    {"NameTooLong",
     {std::string(VXC_INSTANCE_NAME_MAX + 1, 'n'), "1", "a", "/h", "/d", "Y"},
     "vx: instance name is too long (256 characters, at most 255)"},
    {"AdminAtItsLimit", {"i", "1", std::string(VXC_ADMIN_NAME_MAX, 'a'), "/h", "/d", "Y"}, ""},
    {"LeadingZeroPort",
     {"i", "07", "a", "/h", "/d", "Y"},
     "vx: port '07' is not a decimal number from 0 to 65535"},
    {"PortTooHigh",
     {"i", "65536", "a", "/h", "/d", "Y"},
     "vx: port '65536' is not a decimal number from 0 to 65535"},
    {"AccessLowerCase", {"i", "1", "a", "/h", "/d", "y"}, "vx: access control 'y' is not Y or N"},
    {"LongerThanTheArea",
     {"i", "1", "a", std::string(1024, 'h'), std::string(1024, 'd'), "Y", std::string(600, 'x')},
     "vx: replacement strings too long for /p/f (2659 bytes, the record area holds 2592)"},
};

class InstallStrings : public ::testing::TestWithParam<InstallCase> {};

TEST_P(InstallStrings, AreCheckedBeforeAnythingIsOpened) {
  std::vector<const char*> argv;
  for (const std::string& s : GetParam().strings) argv.push_back(s.c_str());
  argv.push_back(nullptr);
  const Status got = check_install_strings(kFile.c_str(), argv.data());
  EXPECT_EQ(got.text("vx"), GetParam().message);
  EXPECT_EQ(got.ok(), GetParam().message[0] == '\0');
}

// The case name becomes part of the test's name, so it must be unique in the table and use only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, InstallStrings, ::testing::ValuesIn(kInstallCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A record area holding rec, the rest NUL.
std::string area_of(const std::string& rec) {
  std::string area = rec;
  // Resizing would also cut a longer record without notice, so rec has to fit in the area.
  area.resize(kRecordAreaSize, '\0');
  return area;
}

struct MergeCase {
  const char* name;
  // A plain function pointer: the lambdas in the table can't capture anything.
  void (*give)(Options*);
  std::vector<std::string> want;
};
const std::vector<std::string> kStored = {"inst1", "7001", "dba", "/h", "/d", "Y"};
// A port or access control of 0 is a value that was given: it yields "0" or "N". In the other
// cases the untouched port keeps 7001, so a fresh Options must mark "not given" by something other
// than 0.
const MergeCase kMergeCases[] = {
    {"PortOnly", [](Options* o) { o->port = 0; }, {"inst1", "0", "dba", "/h", "/d", "Y"}},
    {"AccessOff", [](Options* o) { o->accctl = 0; }, {"inst1", "7001", "dba", "/h", "/d", "N"}},
    {"EveryText",
     [](Options* o) {
       // The braces turn the size into an int and compile only because the constant fits. The
       // nullptr ends the list of texts.
       vxc_strcpy(o->inst_name, int{sizeof o->inst_name}, "i2", nullptr);
       vxc_strcpy(o->admin_name, int{sizeof o->admin_name}, "a2", nullptr);
       vxc_strcpy(o->inst_home, int{sizeof o->inst_home}, "/h2", nullptr);
       vxc_strcpy(o->daemon_home, int{sizeof o->daemon_home}, "/d2", nullptr);
     },
     {"i2", "7001", "a2", "/h2", "/d2", "Y"}},
};

class MergeRecord : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeRecord, KeepsEveryFieldNotGiven) {
  CurrentRecord current;
  ASSERT_TRUE(parse_record("f", area_of(record_of(kStored)), &current).ok());
  Options options;
  GetParam().give(&options);
  EXPECT_EQ(merge_record(options, current.info), record_of(GetParam().want));
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeRecord, ::testing::ValuesIn(kMergeCases),
                         [](const auto& i) { return std::string(i.param.name); });

struct ReadBackCase {
  const char* name;
  std::string rec;
  bool faithful;
};
// A port of "0710" has the value 710, which is written back as "710": the number survives but the
// bytes differ, so the record does not count as faithful.
const ReadBackCase kReadBackCases[] = {
    {"AsAWriterLaysItOut", record_of({"i", "710", "a", "/h", "/d", "Y"}), true},
    {"AccessOff", record_of({"i", "710", "a", "/h", "/d", "N"}), true},
    {"PortWithLeadingZero", record_of({"i", "0710", "a", "/h", "/d", "Y"}), false},
    {"EmptyPort", record_of({"i", "", "a", "/h", "/d", "Y"}), false},
    {"TextAfterThePort", record_of({"i", "710x", "a", "/h", "/d", "Y"}), false},
    {"OtherAccessText", record_of({"i", "710", "a", "/h", "/d", "yes"}), false},
};

class ReadsBack : public ::testing::TestWithParam<ReadBackCase> {};

TEST_P(ReadsBack, OnlyWhenTheJoinedFieldsGiveTheBytes) {
  const std::string area = area_of(GetParam().rec);
  EXPECT_EQ(reads_back_faithfully(area.c_str()), GetParam().faithful);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadsBack, ::testing::ValuesIn(kReadBackCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(RawFields, StopAtTheEndOfTheArea) {
  std::string area(kRecordAreaSize, 'x');
  // The length of 4 is needed, as the literal would otherwise end at its NUL. The area keeps its
  // full size and holds just one NUL, at index 2.
  area.replace(0, 4, std::string("ab\0c", 4));
  std::string_view fields[kRecordFields];
  split_raw_fields(area, fields);
  EXPECT_EQ(fields[0], "ab");
  // The second field starts at index 3 and finds no NUL, so it takes the rest of the area and
  // leaves nothing for the third.
  EXPECT_EQ(fields[1].size(), area.size() - 3);
  EXPECT_TRUE(fields[2].empty());
  EXPECT_EQ(record_bytes(area).size(), area.size());
  // With all six fields ended inside the area, the NUL padding behind them is not part of the
  // record.
  EXPECT_EQ(record_bytes(area_of(record_of(kStored))), record_of(kStored));
}

TEST(Pristine, IsTheMarkerTextOnly) {
  const std::string marker(placeholder_text().substr(0, kRecordAreaSize));
  EXPECT_TRUE(is_pristine(marker));
  EXPECT_FALSE(is_pristine(area_of(record_of(kStored))));
  EXPECT_EQ(first_installed({marker, area_of(record_of(kStored)), marker}), 1u);
  // Without an installed area the result is 0 too, so 0 alone does not prove that the first area
  // holds a record.
  EXPECT_EQ(first_installed({marker, marker}), 0u);
}

// The one port rule, for the record's field and for a command line.
TEST(RecordFormat, PortTextIsPlainDecimalUpTo65535) {
  for (const char* good : {"0", "1", "7100", "65535"}) EXPECT_TRUE(is_port_text(good)) << good;
  for (const char* bad :
       {"", "00", "07100", "0x1f", "-0", "+1", "65536", "99999", "123456", "1 ", "1e3"})
    EXPECT_FALSE(is_port_text(bad)) << bad;
}

}  // namespace
