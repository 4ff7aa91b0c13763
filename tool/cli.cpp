// vxpatchinst: installs, shows and modifies the instance record that a
// product file carries in its placeholder block.
//
//   command line, mode rules, entry   cli.h, here
//   outcome of a step, exit statuses  status.h
//   placeholder text and search       search.h
//   opening, finding, reading a file  product_file.h
//   backup copy                       backup.h, async_flush.h
//   install, modify and the dry run   record.h
//   signals that end a run            signals.h
//   running-daemon probe              probe.h
//   show report                       show.h
#include "cli.h"

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "record.h"
#include "show.h"
#include "vxc.h"

const char kUsageText[] =
    "NOTE: this application is not meant to be run directly by users.\n"
    "Please run vxmodinstall instead.\n";

bool Options::has_modification() const {
  return port != kNotGiven || accctl != kNotGiven || inst_name[0] != '\0' ||
         admin_name[0] != '\0' || inst_home[0] != '\0' || daemon_home[0] != '\0';
}

int parse_command_line(int argc, char** argv, Options* o, char* errbuf, int errbuf_size,
                       int flags) {
  return vxc_getoptions(argc, argv, flags, errbuf, errbuf_size,                        //
                        "<HELP>", kUsageText,                                          //
                        "<VERSION>", static_cast<const char*>(nullptr),                //
                        "port=i", &o->port,                                            //
                        "accctl!", &o->accctl,                                         //
                        "force", &o->force,                                            //
                        "backup!", &o->make_backup,                                    //
                        "show", &o->show,                                              //
                        "install", &o->install,                                        //
                        "dryrun", &o->dryrun,                                          //
                        "zzinstance=s", o->inst_name, int{sizeof o->inst_name},        //
                        "zzadmin=s", o->admin_name, int{sizeof o->admin_name},         //
                        "zzinsthome=s", o->inst_home, int{sizeof o->inst_home},        //
                        "zzdaemonhome=s", o->daemon_home, int{sizeof o->daemon_home},  //
                        static_cast<const char*>(nullptr));
}

namespace {

int refuse(const char* message) {
  std::fputs(message, stderr);
  return kExitRefused;
}

// "prog: <what>\n\n" and the usage text.
int refuse_with_usage(const char* prog, const char* what) {
  std::fprintf(stderr, "%s: %s\n\n", prog, what);
  vxc_dump_help(stderr, prog, kUsageText);
  return kExitRefused;
}

int refuse_combination(const char* prog, const char* mode) {
  std::fprintf(stderr, "%s: use of -%s together with other options prohibited\n", prog, mode);
  return kExitRefused;
}

int report(const Status& status) {
  if (status.ok()) return kExitOk;
  std::fprintf(stderr, "%s\n", status.message().c_str());
  return status.exit_status();
}

// The mode rules, in order; the first that applies decides.
int run_mode(const Options& options, int operands, char** first) {
  const char* prog = options.prog_name;
  if (options.install) {
    if (options.has_modification()) return refuse_combination(prog, "install");
    if (operands < 2) return refuse("-install needs a file name and replacement strings\n");
    return report(do_install(options, first[0], first + 1));
  }
  if (options.show) {
    if (options.has_modification()) return refuse_combination(prog, "show");
    if (operands != 1) return refuse("-show needs a file name\n");
    return report(do_show(prog, first[0]));
  }
  if (!options.has_modification()) return refuse_with_usage(prog, "No options specified.");
  if (operands > 1) return refuse_with_usage(prog, "Extra arguments given.");
  if (operands < 1) return refuse_with_usage(prog, "No filename given.");
  if (options.port != kNotGiven && (options.port < 0 || options.port > 65535)) {
    std::fprintf(stderr, "%s: port %d is out of range (0 to 65535)\n", prog, options.port);
    return kExitRefused;
  }
  return report(do_modify(options, first[0]));
}

// A descriptor 0 to 2 that the caller left closed is filled with
// /dev/null, read-only, before anything is opened: otherwise the product
// file could become standard error, and a message would be written into
// it. Writes to standard output still fail, as on a closed descriptor.
bool fill_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (::open("/dev/null", O_RDONLY) != fd) return false;
  }
  return true;
}

// The text in buf (of size bytes) with its control bytes made visible, cut
// to fit; line breaks stay where keep_newlines is set.
void make_visible(char* buf, size_t size, bool keep_newlines) {
  std::string shown;
  for (std::string_view rest(buf); !rest.empty();) {
    const size_t nl = keep_newlines ? rest.find('\n') : std::string_view::npos;
    shown += visible(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    shown += '\n';
    rest.remove_prefix(nl + 1);
  }
  vxc_strcpy(buf, static_cast<int>(size), shown.c_str(), nullptr);
}

}  // namespace

int vxpatchinst_main(int argc, char** argv) {
  // A closed output pipe must become a write error that show reports, and
  // the probe's send must not end the process. A write beyond the file size
  // limit fails with EFBIG, so that the run can put the record area back.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  if (!fill_closed_standard_descriptors()) return kExitRefused;  // nowhere safe to report
  Options options;
  if (argc < 1 || argv[0] == nullptr) {
    return refuse_with_usage(options.prog_name, "No options specified.");
  }
  vxc_getcmdname(argv[0], options.prog_name, int{sizeof options.prog_name});
  make_visible(options.prog_name, sizeof options.prog_name, false);

  char errbuf[256] = "";
  const int index = parse_command_line(argc, argv, &options, errbuf, int{sizeof errbuf});
  if (index < 0) {
    make_visible(errbuf, sizeof errbuf, true);
    std::fprintf(stderr, "%s\n", errbuf);
    std::fprintf(stderr, "Type '%s -help' for more information.\n", options.prog_name);
    return kExitRefused;
  }
  try {
    return run_mode(options, argc - index, argv + index);
  } catch (const std::bad_alloc&) {
    return report(Status::failure(0, "out of memory"));
  }
}
