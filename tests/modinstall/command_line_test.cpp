#include "vxmodinstall/command_line.h"

#include "engine/output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Parsed {
  Status status;
  ModOptions options;
};

Parsed parse(std::vector<std::string> args) {
  set_program_name("vxmodinstall");  // as the entry point sets it from argv[0]
  args.insert(args.begin(), "vxmodinstall");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Parsed p;
  p.status = read_command_line(static_cast<int>(args.size()), argv.data(), &p.options);
  return p;
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // the whole message
};

const RefusalCase kRefusals[] = {
    {"NoArguments",
     {},
     "vxmodinstall: no mode given: -show, -install, -ensure, -recover, -restore, or field options "
     "for a modify\nType 'vxmodinstall -help' for more information."},
    {"TwoModes",
     {"-show", "-recover", "p"},
     "vxmodinstall: choose one mode: -show, -install, -ensure, -recover, -restore, or field "
     "options alone for a modify"},
    {"NoProduct", {"-show"}, "vxmodinstall: no product path given"},
    {"EnsureMissingFields",
     {"p", "-ensure", "-port", "7100", "-noaccctl"},
     "vxmodinstall: -ensure needs every field; missing: -instance, -admin, -insthome, "
     "-daemonhome"},
    {"WaitNotDecimal",
     {"-show", "-wait", "1.5", "p"},
     "vxmodinstall: -wait '1.5' is not a "
     "decimal number of seconds from 0 to 86400"},
    {"WaitNegative",
     {"-show", "-wait", "-1", "p"},
     "vxmodinstall: -wait '-1' is not a "
     "decimal number of seconds from 0 to 86400"},
    {"OctalLookingPort",
     {"-port", "07100", "p"},
     "vxmodinstall: port '07100' is not a decimal number from 0 to 65535"},
    {"HexPort",
     {"-port", "0x10", "p"},
     "vxmodinstall: port '0x10' is not a decimal number from 0 to 65535"},
    {"SignedPort",
     {"-port", "+7100", "p"},
     "vxmodinstall: port '+7100' is not a decimal number from 0 to 65535"},
    {"NegativePort",
     {"-port", "-1", "p"},
     "vxmodinstall: port '-1' is not a decimal number from 0 to 65535"},
    {"PortTooLarge",
     {"-port", "65536", "p"},
     "vxmodinstall: port '65536' is not a decimal number from 0 to 65535"},
    {"EmptyPort",
     {"-port", "", "p"},
     "vxmodinstall: port '' is not a decimal number from 0 to 65535"},
    {"EmptyPortBesideAnotherField",
     {"-port", "", "-admin", "x", "p"},
     "vxmodinstall: port '' is not a decimal number from 0 to 65535"},
    {"InstallEmptyPort",
     {"-install", "-instance", "i", "-port", "", "-admin", "a", "-insthome", "/h", "-daemonhome",
      "/d", "-accctl", "p"},
     "vxmodinstall: port '' is not a decimal number from 0 to 65535"},
    {"PortWithSpace",
     {"-port", " 7100", "p"},
     "vxmodinstall: port ' 7100' is not a decimal number from 0 to 65535"},
    {"InstallMissingFields",
     {"-install", "-port", "7100", "-instance", "i", "p"},
     "vxmodinstall: -install needs every field; missing: -admin, -insthome, -daemonhome, -accctl "
     "or -noaccctl"},
    {"InstallEmptyValueIsMissing",
     {"-install", "-instance", "", "-port", "1", "-admin", "a", "-insthome", "/h", "-daemonhome",
      "/d", "-accctl", "p"},
     "vxmodinstall: -install needs every field; missing: -instance"},
    {"ShowWithField",
     {"-show", "-port", "1", "p"},
     "vxmodinstall: a field option does not go with -show"},
    {"RecoverWithNobackup",
     {"-recover", "-nobackup", "p"},
     "vxmodinstall: -nobackup does not go with -recover"},
    {"InstallWithForce",
     {"-install", "-force", "-instance", "i", "-port", "1", "-admin", "a", "-insthome", "/h",
      "-daemonhome", "/d", "-accctl", "p"},
     "vxmodinstall: -force does not go with -install"},
    {"ModifyWithOrig",
     {"-orig", "-port", "1", "p"},
     "vxmodinstall: -orig does not go with a modify (field options)"},
    {"RestoreWithField",
     {"-restore", "-admin", "x", "p"},
     "vxmodinstall: a field option does not go with -restore"},
    {"UnknownOption",
     {"-bogus", "p"},
     "vxmodinstall: unknown option '-bogus'\nType 'vxmodinstall -help' for more information."},
    {"MissingValue",
     {"-show", "-port"},
     "vxmodinstall: option port missing argument\nType 'vxmodinstall -help' for more information."},
    {"ControlByteInOption",
     {"-a\x1b", "p"},
     "vxmodinstall: unknown option '-a\\x1b'\nType 'vxmodinstall -help' for more information."},
};

class CommandLineRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(CommandLineRefusal, Exits255WithItsMessage) {
  const Parsed p = parse(GetParam().args);
  EXPECT_EQ(p.status.exit_status(), kExitRefused);
  EXPECT_EQ(p.status.text("vxmodinstall"), GetParam().message);
}

// The row's name becomes part of the test's name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(CommandLine, ModeAndValuesOfAValidLine) {
  const Parsed install =
      parse({"-install", "-instance", "inst1", "-port", "0", "-admin", "vxadm", "-insthome", "/h",
             "-daemonhome", "/d", "-noaccctl", "-nobackup", "-dryrun", "-json", "p", "q"});
  ASSERT_TRUE(install.status.ok()) << install.status.text("vxmodinstall");
  EXPECT_EQ(install.options.mode, ProductMode::kInstall);
  EXPECT_EQ(install.options.port, 0);
  EXPECT_EQ(install.options.accctl, 0);
  EXPECT_EQ(install.options.make_backup, 0);
  EXPECT_STREQ(install.options.inst_name, "inst1");
  EXPECT_EQ(install.options.products, (std::vector<std::string>{"p", "q"}));

  const Parsed modify = parse({"--port=65535", "-force", "p"});
  ASSERT_TRUE(modify.status.ok()) << modify.status.text("vxmodinstall");
  EXPECT_EQ(modify.options.mode, ProductMode::kModify);
  EXPECT_EQ(modify.options.port, 65535);
  EXPECT_EQ(modify.options.accctl, kFieldNotGiven);

  const Parsed restore = parse({"-restore", "-orig", "-force", "p"});
  ASSERT_TRUE(restore.status.ok()) << restore.status.text("vxmodinstall");
  EXPECT_EQ(restore.options.mode, ProductMode::kRestore);
  EXPECT_EQ(restore.options.orig, 1);

  // A path that begins with "-" comes after "--".
  const Parsed dashed = parse({"-show", "--", "-odd", "p"});
  ASSERT_TRUE(dashed.status.ok()) << dashed.status.text("vxmodinstall");
  EXPECT_EQ(dashed.options.products, (std::vector<std::string>{"-odd", "p"}));
}

// Options may come before, between and after the operands; "--" ends them.
struct PlacementCase {
  const char* name;
  std::vector<std::string> args;
  ProductMode mode;
  std::vector<std::string> products;
  int port, json, force;
};

const PlacementCase kPlacements[] = {
    {"OptionsFirst", {"-port", "1", "-json", "p", "q"}, ProductMode::kModify, {"p", "q"}, 1, 1, 0},
    {"OptionsLast", {"p", "q", "-port", "1", "-json"}, ProductMode::kModify, {"p", "q"}, 1, 1, 0},
    {"OptionsBetween",
     {"p", "-port", "1", "q", "-force"},
     ProductMode::kModify,
     {"p", "q"},
     1,
     0,
     1},
    {"ModeWordLast", {"p", "-show"}, ProductMode::kShow, {"p"}, kFieldNotGiven, 0, 0},
    {"DashedOperandsAfterDoubleDash",
     {"-show", "p", "--", "-json", "-force"},
     ProductMode::kShow,
     {"p", "-json", "-force"},
     kFieldNotGiven,
     0,
     0},
    {"DoubleDashAsAValue",
     {"-instance", "--", "p", "-json"},
     ProductMode::kModify,
     {"p"},
     kFieldNotGiven,
     1,
     0},
};

class CommandLinePlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(CommandLinePlacement, TakesOptionsWhereverTheyStand) {
  const PlacementCase& c = GetParam();
  const Parsed p = parse(c.args);
  ASSERT_TRUE(p.status.ok()) << p.status.text("vxmodinstall");
  EXPECT_EQ(p.options.mode, c.mode);
  EXPECT_EQ(p.options.products, c.products);
  EXPECT_EQ(p.options.port, c.port);
  EXPECT_EQ(p.options.json, c.json);
  EXPECT_EQ(p.options.force, c.force);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLinePlacement, ::testing::ValuesIn(kPlacements),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
