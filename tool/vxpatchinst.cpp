// vxpatchinst: installs, shows and modifies the instance record that a
// product file carries in its placeholder block.
//
//   command line and mode dispatch   here
//   placeholder text and search      vxpatchinst_search.cpp
//   install, modify and backups      vxpatchinst_record.cpp
//   running-daemon probe             vxpatchinst_probe.cpp
//   show report                      vxpatchinst_show.cpp
#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "vxpatchinst.h"

char prog_name[256] = "";
int port = kNotGiven;
int accctl = kNotGiven;
int make_backup = 1;
char inst_name[256] = "";
char admin_name[257] = "";
char inst_home[1025] = "";
char daemon_home[1025] = "";
char patch_buf[kRecordAreaSize];

const char usage_str[] =
    "NOTE: this application is not meant to be run directly by users.\n"
    "Please run vxmodinstall instead.\n";

void die(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
  std::fputs("\n", stderr);
  std::exit(3);
}

namespace {

constexpr int kRefused = 255;

struct Modes {
  int force = 0;
  int show = 0;
  int install = 0;
};

// Declares the options; returns the index of the first operand or -1.
int parse_command_line(int argc, char** argv, Modes* modes, char* errbuf, int errbuf_size) {
  return vxc_getoptions(argc, argv, 0, errbuf, errbuf_size,              //
                        "<HELP>", usage_str,                             //
                        "<VERSION>", static_cast<const char*>(nullptr),  //
                        "port=i", &port,                                 //
                        "accctl!", &accctl,                              //
                        "force", &modes->force,                          //
                        "backup!", &make_backup,                         //
                        "show", &modes->show,                            //
                        "install", &modes->install,                      //
                        "zzinstance=s", inst_name, int{sizeof inst_name}, "zzadmin=s", admin_name,
                        int{sizeof admin_name}, "zzinsthome=s", inst_home, int{sizeof inst_home},
                        "zzdaemonhome=s", daemon_home, int{sizeof daemon_home},
                        static_cast<const char*>(nullptr));
}

bool has_modification_option() {
  return port != kNotGiven || accctl != kNotGiven || inst_name[0] != '\0' ||
         admin_name[0] != '\0' || inst_home[0] != '\0' || daemon_home[0] != '\0';
}

[[noreturn]] void refuse(const char* message) {
  std::fputs(message, stderr);
  std::exit(kRefused);
}

// "prog: <what>\n\n" and the usage text.
[[noreturn]] void refuse_with_usage(const char* what) {
  std::fprintf(stderr, "%s: %s\n\n", prog_name, what);
  vxc_dump_help(stderr, prog_name, usage_str);
  std::exit(kRefused);
}

int run_install(const Modes&, int operands, char** first) {
  if (has_modification_option()) {
    std::fprintf(stderr, "%s: use of -install together with other options prohibited\n", prog_name);
    std::exit(kRefused);
  }
  if (operands < 2) refuse("-install needs a file name and replacement strings\n");
  do_install(first[0], first + 1);
  return 0;
}

int run_show(int operands, char** first) {
  if (has_modification_option()) {
    std::fprintf(stderr, "%s: use of -show together with other options prohibited\n", prog_name);
    std::exit(kRefused);
  }
  if (operands != 1) refuse("-show needs a file name\n");
  do_show(first[0]);
  return 0;
}

int run_modify(const Modes& modes, int operands, char** first) {
  if (!has_modification_option()) refuse_with_usage("No options specified.");
  if (operands > 1) refuse_with_usage("Extra arguments given.");
  if (operands < 1) refuse_with_usage("No filename given.");
  do_modify(first[0], modes.force);
  return 0;
}

// A descriptor 0 to 2 that the caller left closed is filled with
// /dev/null, read-only, before anything is opened: otherwise the product
// file could become standard error, and a message would be written into
// it. Writes to standard output still fail, as on a closed descriptor.
void fill_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int got = ::open("/dev/null", O_RDONLY);
    if (got != fd) std::exit(kRefused);  // nowhere safe to go on or report
  }
}

}  // namespace

int vxpatchinst_main(int argc, char** argv) {
  // A closed output pipe must become a write error that show reports, and
  // the probe's send must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  fill_closed_standard_descriptors();
  if (argc < 1 || argv[0] == nullptr) refuse_with_usage("No options specified.");
  vxc_getcmdname(argv[0], prog_name, int{sizeof prog_name});

  Modes modes;
  char errbuf[256] = "";
  const int index = parse_command_line(argc, argv, &modes, errbuf, int{sizeof errbuf});
  if (index < 0) {
    std::fprintf(stderr, "%s\n", errbuf);
    std::fprintf(stderr, "Type '%s -help' for more information.\n", prog_name);
    std::exit(kRefused);
  }
  const int operands = argc - index;
  char** first = argv + index;
  if (modes.install) return run_install(modes, operands, first);
  if (modes.show) return run_show(operands, first);
  return run_modify(modes, operands, first);
}
