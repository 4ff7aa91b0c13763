// The command line of vxmodinstall: its options through the project's
// option library, and the rules that make one mode of them.
#pragma once

#include <string>
#include <vector>

#include "engine/status.h"
#include "vxc.h"

/// What a run does with the product.
enum class ProductMode { kShow, kInstall, kModify, kRecover, kRestore, kEnsure };

/// port and accctl when the command line did not give them.
inline constexpr int kFieldNotGiven = -17;

/// What port_text holds while -port was not given: no argument can be
/// told from "not given" by its text alone, and an empty port is refused,
/// not taken for a port left out.
inline constexpr char kPortNotGiven[] = "\x01";

/// What the command line gave. Text fields are empty when not given (an
/// empty value counts as not given), except the port (kPortNotGiven).
struct ModOptions {
  ProductMode mode = ProductMode::kModify;
  int show = 0;
  int install = 0;
  int recover = 0;
  int restore = 0;
  int ensure = 0;
  int quiet = 0;
  int orig = 0;     // -restore from the ".orig" backups
  int discard = 0;  // -recover drops the journal instead of playing it back
  int json = 0;
  int dryrun = 0;
  int force = 0;
  int make_backup = 1;  // 0 for -nobackup
  char port_text[32] = {kPortNotGiven[0], '\0'};
  int port = kFieldNotGiven;    // port_text as a number once checked
  int accctl = kFieldNotGiven;  // 1 for -accctl, 0 for -noaccctl
  char inst_name[VXC_INSTANCE_NAME_MAX + 1] = "";
  char admin_name[VXC_ADMIN_NAME_MAX + 1] = "";
  char inst_home[VXC_INSTANCE_HOME_MAX + 1] = "";
  char daemon_home[VXC_DAEMON_HOME_MAX + 1] = "";
  char state_dir[4096] = "";  // -statedir; empty: the operands' own
  char wait_text[32] = "30";  // -wait SECONDS, checked into wait_seconds
  int wait_seconds = 30;
  std::vector<std::string> products;  // the operands, as given

  /// True when a field of the record is given.
  bool has_field() const;
  /// True when -port is given, with any value (an empty one too).
  bool port_given() const;
};

/// The usage text that -help prints ("<CMD>" stands for the program name).
extern const char kModUsageText[];

/// Declares the options to the option library (flags 0) and stores what
/// argv gives into *options. Returns the index of the first operand, or -1
/// with the library's message in errbuf. -help and -V print and end the
/// process with status 0, as the library does.
int parse_mod_options(int argc, char** argv, ModOptions* options, char* errbuf, int errbuf_size);

/// The name of a mode in reports: "show", "install", ...
const char* mode_name(ProductMode mode);

/// True when -json is among argv's options (before a "--"), whatever else
/// the command line holds: a refused command line is reported as JSON too.
bool json_requested(int argc, char** argv);

/// The mode that argv names, as far as it can be told from the option
/// words alone (for the report of a refused command line); false when it
/// names none or more than one.
bool mode_requested(int argc, char** argv, ProductMode* mode);

/// Parses argv and applies the mode rules: exactly one mode, at least one
/// product path (options may come before, between and after them; "--"
/// ends the options), install and ensure with all six fields, a plain
/// decimal port, a plain decimal -wait. A refusal has exit status 255 and carries
/// the whole text to print (usage included where it helps). Nothing is
/// opened.
Status read_command_line(int argc, char** argv, ModOptions* options);
