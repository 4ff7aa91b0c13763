// The command line of vxpatchinst and the entry point that runs one mode.
#pragma once

#include "status.h"

inline constexpr int kNotGiven = -17;  // port and accctl when not given

/// What the command line gave. Text options are empty when not given (an
/// empty value counts as not given); port and accctl are kNotGiven.
struct Options {
  char prog_name[256] = "";  // the program name that starts every message
  int port = kNotGiven;
  int accctl = kNotGiven;  // 1 for -accctl, 0 for -noaccctl
  int make_backup = 1;     // 0 for -nobackup
  int force = 0;
  int show = 0;
  int install = 0;
  int dryrun = 0;  // install and modify check everything and write nothing
  char inst_name[256] = "";
  char admin_name[257] = "";
  char inst_home[1025] = "";
  char daemon_home[1025] = "";

  /// True when a field of the record is to change (force, backup, show,
  /// install and dryrun do not count).
  bool has_modification() const;
};

/// The usage text that -help prints.
extern const char kUsageText[];

/// Declares the tool's options to the option library and stores what argv
/// gives into *options. Returns the index of the first operand, or -1 with
/// the library's message in errbuf. The help and version words print and
/// end the process with status 0, as the library does. The tool passes no
/// flags; tests try its table with the library's other flags.
int parse_command_line(int argc, char** argv, Options* options, char* errbuf, int errbuf_size,
                       int flags = 0);

/// The whole tool: parses argv, checks the mode rules, runs one mode and
/// prints its failure. Returns the exit status.
int vxpatchinst_main(int argc, char** argv);
