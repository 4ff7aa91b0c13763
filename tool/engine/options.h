// The options value that the modes read: what the command line gave, filled
// by a front end's parser (cli.h for vxpatchinst) and passed down by const
// reference. It depends on nothing but the public header.
#pragma once

#include "vxc.h"

/// port and accctl when the command line did not give them.
inline constexpr int kNotGiven = -17;

/// What the command line gave. Text options are empty when not given (an
/// empty value counts as not given); port and accctl are kNotGiven. Each
/// text buffer holds the longest value that the record takes for its field
/// and the NUL.
struct Options {
  int port = kNotGiven;
  int accctl = kNotGiven;  // 1 for -accctl, 0 for -noaccctl
  int make_backup = 1;     // 0 for -nobackup
  int force = 0;
  int show = 0;
  int install = 0;
  int dryrun = 0;  // install and modify check everything and write nothing
  char inst_name[VXC_INSTANCE_NAME_MAX + 1] = "";
  char admin_name[VXC_ADMIN_NAME_MAX + 1] = "";
  char inst_home[VXC_INSTANCE_HOME_MAX + 1] = "";
  char daemon_home[VXC_DAEMON_HOME_MAX + 1] = "";

  /// True when a field of the record is to change (force, backup, show,
  /// install and dryrun do not count).
  bool has_modification() const;
};
