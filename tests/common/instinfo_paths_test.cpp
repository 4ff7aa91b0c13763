// Configuration-file and socket paths derived from a record area.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "instinfo_test_util.h"
#include "vxc.h"

namespace {

using vxtest::CleanEnv;
using vxtest::fields;
using vxtest::make_area;
using Text = std::optional<std::string>;
using Env = std::vector<std::pair<std::string, Text>>;

using PathFunction = int (*)(const char*, char*, int, int);

// The fourth field, "/opt/inst", is the base of the socket names, and the fifth, "/opt/inst/info",
// is the base of the configuration files.
const std::string kGoodRecord =
    fields({"inst1", "5000", "admin", "/opt/inst", "/opt/inst/info", "Y"});
// A record that the lookups cannot use: unless a variable answers first, the result is a path
// under /var/Vorlaxen with return value 1.
const std::string kBadRecord = fields({std::string(256, 'n'), "5000"});

// The wanted text is what the buffer holds after any cut. A return value of 1 stands for a
// fallback directory or a cut formatted path, so the text can be usable even then.
struct PathCase {
  std::string name;
  PathFunction get;
  Env env;
  std::string record;
  int apply_env;
  int dst_size;
  std::string want;
  int rc;
};

std::vector<PathCase> path_cases() {
  const std::string slashed = fields({"i", "1", "a", "/h", "/a/b/", "Y"});
  const std::string odbc = "/opt/inst/info/sys.odbc.ini";
  // The path has 27 characters, so 28 bytes are an exact fit. One byte less leaves room for 26
  // characters, which is the exact - 2 used for the cut text below.
  const int exact = static_cast<int>(odbc.size()) + 1;
  // With apply_env set, the function's own variable is asked first and answers even when it is
  // empty or the record is bad. Next comes the daemon home, which VORLAXEN_INFODIR can replace,
  // and last the fixed directory with return value 1. Cutting differs by source: a variable cut to
  // "/a/very" in 8 bytes still returns 0, while a cut path built from the record returns 1.
  return {
      {"OdbcFromRecord", vxc_get_sys_odbc_ini, {}, kGoodRecord, 0, 64, odbc, 0},
      {"VxconnectFromRecord",
       vxc_get_sys_vxconnect_ini,
       {},
       kGoodRecord,
       1,
       64,
       "/opt/inst/info/sys.vxconnect.ini",
       0},
      {"SnmpFromRecord", vxc_get_snmp_ini, {}, kGoodRecord, 1, 64, "/opt/inst/info/snmp.ini", 0},
      {"ExactFit", vxc_get_sys_odbc_ini, {}, kGoodRecord, 0, exact, odbc, 0},
      {"OneByteShort",
       vxc_get_sys_odbc_ini,
       {},
       kGoodRecord,
       0,
       exact - 1,
       odbc.substr(0, exact - 2),
       1},
      {"SmallBufferCuts", vxc_get_sys_odbc_ini, {}, kGoodRecord, 0, 10, "/opt/inst", 1},
      {"OneSlashNoNormalising", vxc_get_sys_odbc_ini, {}, slashed, 0, 64, "/a/b//sys.odbc.ini", 0},
      {"VariableIgnoredWithoutApplyEnv",
       vxc_get_sys_odbc_ini,
       {{"SYSODBCINI", "/env/odbc.ini"}, {"VX_DAEMONHOME", "/env/dh"}},
       kGoodRecord,
       0,
       64,
       odbc,
       0},
      {"VariableAnswers",
       vxc_get_sys_odbc_ini,
       {{"SYSODBCINI", "/env/odbc.ini"}},
       kBadRecord,
       1,
       64,
       "/env/odbc.ini",
       0},
      {"EmptyVariableAnswers",
       vxc_get_sys_odbc_ini,
       {{"SYSODBCINI", ""}},
       kGoodRecord,
       1,
       64,
       "",
       0},
      {"LongVariableCutStillZero",
       vxc_get_sys_odbc_ini,
       {{"SYSODBCINI", "/a/very/long/odbc.ini"}},
       kGoodRecord,
       1,
       8,
       "/a/very",
       0},
      {"VxconnectVariable",
       vxc_get_sys_vxconnect_ini,
       {{"SYSVXCONNECTINI", "/e/vxc.ini"}, {"SYSODBCINI", "/e/odbc.ini"}},
       kGoodRecord,
       1,
       64,
       "/e/vxc.ini",
       0},
      {"SnmpVariable",
       vxc_get_snmp_ini,
       {{"VX_SNMP_INI", "/e/snmp.ini"}, {"SYSODBCINI", "/e/odbc.ini"}},
       kGoodRecord,
       1,
       64,
       "/e/snmp.ini",
       0},
      {"DaemonHomeOverrideApplies",
       vxc_get_snmp_ini,
       {{"VORLAXEN_INFODIR", "/env/info"}},
       kGoodRecord,
       1,
       64,
       "/env/info/snmp.ini",
       0},
      {"UnreadableRecordFallsBack",
       vxc_get_snmp_ini,
       {},
       kBadRecord,
       1,
       64,
       "/var/Vorlaxen/snmp.ini",
       1},
      {"FallbackCut", vxc_get_sys_odbc_ini, {}, kBadRecord, 0, 8, "/var/Vo", 1},
      {"MarkerTextFallsBack",
       vxc_get_sys_vxconnect_ini,
       {{"VX_DAEMONHOME", "/env/dh"}},
       "",
       1,
       64,
       "/var/Vorlaxen/sys.vxconnect.ini",
       1},
  };
}

TEST(InstanceInfoPaths, ConfigurationFiles) {
  for (const PathCase& c : path_cases()) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, because a variable left over from an earlier one could answer in
    // place of the record.
    CleanEnv env;
    for (const auto& [name, value] : c.env) env.set(name, value);
    const std::vector<char> area = make_area(c.record);
    // Eight marker bytes behind dst_size make a write past the end visible.
    std::vector<char> dst(static_cast<std::size_t>(c.dst_size) + 8, '#');
    EXPECT_EQ(c.get(area.data(), dst.data(), c.dst_size, c.apply_env), c.rc);
    EXPECT_EQ(std::string(dst.data()), c.want);
    // Nothing is written past dst_size.
    for (std::size_t i = static_cast<std::size_t>(c.dst_size); i < dst.size(); ++i)
      EXPECT_EQ(dst[i], '#') << "byte " << i;
  }
}

// The null check comes before the environment is asked: SYSVXCONNECTINI is set and would otherwise
// give one of the three functions an answer. The destination keeps its text when the area is null.
TEST(InstanceInfoPaths, NamedFunctionsRefuseNullArguments) {
  CleanEnv env;
  env.set("SYSVXCONNECTINI", "/e/vxc.ini");
  const std::vector<char> area = make_area(kGoodRecord);
  for (PathFunction get : {vxc_get_sys_odbc_ini, vxc_get_sys_vxconnect_ini, vxc_get_snmp_ini}) {
    char dst[16] = "untouched";
    EXPECT_EQ(get(nullptr, dst, sizeof dst, 1), 1);
    EXPECT_STREQ(dst, "untouched");
    EXPECT_EQ(get(area.data(), nullptr, 16, 1), 1);
  }
}

// The general function takes the variable and the file name from its caller. The same call is made
// twice, first with the variable unset and then set, so that the source of the path changes from
// the record to the environment.
TEST(InstanceInfoPaths, GetPathWithOwnNames) {
  CleanEnv env;
  const std::vector<char> area = make_area(kGoodRecord);
  char dst[64];
  EXPECT_EQ(vxc_get_path(area.data(), "MY_TEST_INI", "my.ini", dst, sizeof dst, 1), 0);
  EXPECT_STREQ(dst, "/opt/inst/info/my.ini");
  env.set("MY_TEST_INI", "/e/my.ini");
  EXPECT_EQ(vxc_get_path(area.data(), "MY_TEST_INI", "my.ini", dst, sizeof dst, 1), 0);
  EXPECT_STREQ(dst, "/e/my.ini");
  // A null destination: the copy from the environment stores nothing and
  // still answers 0; the formatted path reports it.
  EXPECT_EQ(vxc_get_path(area.data(), "MY_TEST_INI", "my.ini", nullptr, 64, 1), 0);
  // With apply_env 0 the variable is passed over although it is still set, so this call reaches
  // the formatted path.
  EXPECT_EQ(vxc_get_path(area.data(), "MY_TEST_INI", "my.ini", nullptr, 64, 0), 1);
}

// There is no apply_env member, because the overrides of the socket directory apply in every call.
struct SocketCase {
  std::string name;
  Env env;
  std::string record;
  int dst_size;
  int number;
  std::string want;
  int rc;
};

std::vector<SocketCase> socket_cases() {
  // A non-empty UNIXSOCKPATH wins, even over a bad record; an empty one counts as unset, unlike
  // the variables of the configuration files. Then comes the instance home, or VX_INSTHOME or
  // VORLAXEN_DIR in its place. The number is padded to five digits without counting the sign, so
  // 66 gives 00066 and -1 gives -00001, while 123456 stays whole. "/opt/inst/.socket_00066" has 23
  // characters: 24 bytes fit it and 23 cut the last digit.
  return {
      {"FromVariable",
       {{"UNIXSOCKPATH", "/tmp/s"}},
       kGoodRecord,
       64,
       66,
       "/tmp/s/.socket_00066",
       0},
      {"VariableBeatsBadRecord",
       {{"UNIXSOCKPATH", "/tmp/s"}},
       kBadRecord,
       64,
       66,
       "/tmp/s/.socket_00066",
       0},
      {"EmptyVariableIsUndefined",
       {{"UNIXSOCKPATH", ""}},
       kGoodRecord,
       64,
       66,
       "/opt/inst/.socket_00066",
       0},
      {"InstanceHome", {}, kGoodRecord, 64, 5000, "/opt/inst/.socket_05000", 0},
      {"InstanceHomeOverrideAlwaysApplies",
       {{"VX_INSTHOME", "/e/home"}},
       kGoodRecord,
       64,
       66,
       "/e/home/.socket_00066",
       0},
      {"VorlaxenDirOverride", {{"VORLAXEN_DIR", "/v"}}, kGoodRecord, 64, 66, "/v/.socket_00066", 0},
      {"SixDigitsWrittenWhole", {}, kGoodRecord, 64, 123456, "/opt/inst/.socket_123456", 0},
      {"Negative", {}, kGoodRecord, 64, -1, "/opt/inst/.socket_-00001", 0},
      {"UnreadableRecord", {}, kBadRecord, 64, 66, "/var/Vorlaxen/.socket_00066", 1},
      {"MarkerText", {{"UNIXSOCKPATH", ""}}, "", 64, 66, "/var/Vorlaxen/.socket_00066", 1},
      {"ExactFit", {}, kGoodRecord, 24, 66, "/opt/inst/.socket_00066", 0},
      {"Cut", {}, kGoodRecord, 23, 66, "/opt/inst/.socket_0006", 1},
      {"FallbackCut", {}, kBadRecord, 10, 66, "/var/Vorl", 1},
  };
}

TEST(InstanceInfoPaths, UnixDomainSocketName) {
  for (const SocketCase& c : socket_cases()) {
    SCOPED_TRACE(c.name);
    CleanEnv env;
    for (const auto& [name, value] : c.env) env.set(name, value);
    const std::vector<char> area = make_area(c.record);
    std::vector<char> dst(static_cast<std::size_t>(c.dst_size) + 8, '#');
    // The fourth argument is not read.
    for (int unused : {0, 1, -7}) {
      // The buffer is reused for the three calls, so each must rewrite it fully and give the same
      // answer.
      EXPECT_EQ(vxc_get_unix_domain_sockname(area.data(), dst.data(), c.dst_size, unused, c.number),
                c.rc);
      EXPECT_EQ(std::string(dst.data()), c.want);
    }
    // The first byte behind the buffer is enough to catch a terminator written one place too far.
    EXPECT_EQ(dst[static_cast<std::size_t>(c.dst_size)], '#');
  }
}

}  // namespace
