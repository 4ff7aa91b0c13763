// vxpatchinst: installs, shows and modifies the instance record that a
// product file carries in its placeholder block. The map of the pieces is
// in README.md ("Source layout").
#include "vxpatchinst/cli.h"

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "vxpatchinst/modes.h"
#include "engine/record_format.h"
#include "vxc.h"

const char kUsageText[] =
    "NOTE: this application is not meant to be run directly by users.\n"
    "Please run vxmodinstall instead.\n";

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

Status refusal(const char* message) {
  return Status::failure_with(kExitRefused, 0, "%s", message);
}

// The usage text as help prints it, without its last line break.
std::string usage_text(const char* prog) {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = ::open_memstream(&text, &size);
  if (stream == nullptr) throw std::bad_alloc();
  vxc_dump_help(stream, prog, kUsageText);
  std::fclose(stream);
  std::string usage(text, size);
  std::free(text);
  if (!usage.empty() && usage.back() == '\n') usage.pop_back();
  return usage;
}

// "prog: <what>", an empty line and the usage text.
Status refusal_with_usage(const char* prog, const char* what) {
  return Status::failure_with(kExitRefused, 0, "%s: %s\n\n%s", prog, what,
                              usage_text(prog).c_str());
}

Status refusal_of_combination(const char* prog, const char* mode) {
  return Status::failure_with(kExitRefused, 0,
                              "%s: use of -%s together with other options prohibited", prog, mode);
}

Status run_mode(Mode mode, const Options& options, char** operands, Output* out) {
  switch (mode) {
    case Mode::kInstall:
      return do_install(options, operands[0], operands + 1, out);
    case Mode::kShow:
      return do_show(options.prog_name, operands[0], out);
    case Mode::kModify:
      return do_modify(options, operands[0], out);
  }
  return Status();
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

// The option library's message made visible. Its lines end in newlines;
// a newline inside a word it quotes from argv is the word's, and is shown
// as an escape like the word's other control bytes.
std::string library_message(const char* message, int argc, char** argv) {
  std::string text(message);
  for (int i = 1; i < argc; ++i) {
    const std::string_view word(argv[i]);
    const std::string shown = visible(word);
    if (word.empty() || shown == word) continue;
    for (size_t at = 0; (at = text.find(word, at)) != std::string::npos; at += shown.size()) {
      text.replace(at, word.size(), shown);
    }
  }
  std::string out;
  for (std::string_view rest(text); !rest.empty();) {
    const size_t nl = rest.find('\n');
    out += visible(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    out += '\n';
    rest.remove_prefix(nl + 1);
  }
  return out;
}

// Parses argv into *options, chooses the mode and runs it.
Status run(int argc, char** argv, Options* options, Output* out) {
  if (argc < 1 || argv[0] == nullptr) {
    return refusal_with_usage(options->prog_name, "No options specified.");
  }
  vxc_getcmdname(argv[0], options->prog_name, int{sizeof options->prog_name});
  make_visible(options->prog_name, sizeof options->prog_name, false);
  char errbuf[256] = "";
  const int index = parse_command_line(argc, argv, options, errbuf, int{sizeof errbuf});
  if (index < 0) {
    return Status::failure_with(kExitRefused, 0, "%s\nType '%s -help' for more information.",
                                library_message(errbuf, argc, argv).c_str(), options->prog_name);
  }
  Mode mode;
  VXP_TRY(choose_mode(*options, argc - index, &mode));
  return run_mode(mode, *options, argv + index, out);
}

}  // namespace

Status choose_mode(const Options& options, int operands, Mode* mode) {
  const char* prog = options.prog_name;
  if (options.install) {
    if (options.has_modification()) return refusal_of_combination(prog, "install");
    if (operands < 2) return refusal("-install needs a file name and replacement strings");
    *mode = Mode::kInstall;
    return Status();
  }
  if (options.show) {
    if (options.has_modification()) return refusal_of_combination(prog, "show");
    if (operands != 1) return refusal("-show needs a file name");
    *mode = Mode::kShow;
    return Status();
  }
  if (!options.has_modification()) return refusal_with_usage(prog, "No options specified.");
  if (operands > 1) return refusal_with_usage(prog, "Extra arguments given.");
  if (operands < 1) return refusal_with_usage(prog, "No filename given.");
  if (options.port != kNotGiven && !is_port_number(options.port)) {
    static_assert(kPortMax == 65535, "the message quotes the range");
    return Status::failure_with(kExitRefused, 0, "%s: port %d is out of range (0 to 65535)", prog,
                                options.port);
  }
  *mode = Mode::kModify;
  return Status();
}

int vxpatchinst_main(int argc, char** argv) {
  Output out = Output::standard();
  return vxpatchinst_main(argc, argv, &out);
}

int vxpatchinst_main(int argc, char** argv, Output* out) {
  // A closed output pipe must become a write error that show reports, and
  // the probe's send must not end the process. A write beyond the file size
  // limit fails with EFBIG, so that the run can put the record area back.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  if (!fill_closed_standard_descriptors()) return kExitRefused;  // nowhere safe to report
  Options options;
  try {
    return out->fail(run(argc, argv, &options, out));
  } catch (const std::bad_alloc&) {
    return out->fail(Status::failure(0, "out of memory"));
  }
}
