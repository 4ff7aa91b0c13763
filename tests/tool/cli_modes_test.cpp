// The mode rules: which mode a command line selects, or the exact refusal.
#include <gtest/gtest.h>

#include <string>

#include "engine/output.h"
#include "vxpatchinst/cli.h"

namespace {

struct ModeCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table can't capture anything.
  void (*set)(Options*);
  // Counts the file name as well: 3 means a file and two strings.
  int operands;
  Mode mode;            // when message is empty
  std::string message;  // the refusal, exit 255
};

// The refusal text ends without a newline here, while the binary's standard error has one.
const std::string kUsageLines =
    "\n\nNOTE: this application is not meant to be run directly by users.\n"
    "Please run vxmodinstall instead.";

// Initialised after kUsageLines because it stands below it; the messages are built from that
// string when the program starts, so the order must stay. For a refusal the mode column is only a
// filler and is not checked.
const ModeCase kModeCases[] = {
    {"Install", [](Options* o) { o->install = 1; }, 3, Mode::kInstall, ""},
    {"InstallWinsOverShow", [](Options* o) { o->install = o->show = 1; }, 2, Mode::kInstall, ""},
    {"InstallWithAField", [](Options* o) { o->install = 1, o->port = 1; }, 3, Mode::kInstall,
     "vx: use of -install together with other options prohibited"},
    {"InstallWithoutStrings", [](Options* o) { o->install = 1; }, 1, Mode::kInstall,
     "-install needs a file name and replacement strings"},
    {"Show", [](Options* o) { o->show = 1; }, 1, Mode::kShow, ""},
    {"ShowTwoFiles", [](Options* o) { o->show = 1; }, 2, Mode::kShow, "-show needs a file name"},
    {"ShowWithAccess", [](Options* o) { o->show = 1, o->accctl = 0; }, 1, Mode::kShow,
     "vx: use of -show together with other options prohibited"},
    {"ModifyPortZero", [](Options* o) { o->port = 0; }, 1, Mode::kModify, ""},
    {"NothingToChange", [](Options* o) { o->force = 1; }, 1, Mode::kModify,
     "vx: No options specified." + kUsageLines},
    {"TwoFiles", [](Options* o) { o->accctl = 1; }, 2, Mode::kModify,
     "vx: Extra arguments given." + kUsageLines},
    {"NoFile", [](Options* o) { o->accctl = 1; }, 0, Mode::kModify,
     "vx: No filename given." + kUsageLines},
    {"PortTooHigh", [](Options* o) { o->port = 65536; }, 1, Mode::kModify,
     "vx: port 65536 is out of range (0 to 65535)"},
    {"NegativePort", [](Options* o) { o->port = -1; }, 1, Mode::kModify,
     "vx: port -1 is out of range (0 to 65535)"},
};

class ModeRules : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeRules, ChooseOneModeOrRefuse) {
  const ModeCase& c = GetParam();
  Options options;
  set_program_name("vx");
  c.set(&options);
  Mode mode = Mode::kShow == c.mode ? Mode::kInstall : Mode::kShow;  // anything else
  const Status got = choose_mode(options, c.operands, &mode);
  EXPECT_EQ(got.text("vx"), c.message);
  if (c.message.empty()) {
    EXPECT_TRUE(got.ok());
    EXPECT_EQ(mode, c.mode);
  } else {
    EXPECT_EQ(got.exit_status(), kExitRefused);
  }
}

// The names become parts of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ModeRules, ::testing::ValuesIn(kModeCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
