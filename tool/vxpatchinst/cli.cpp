// vxpatchinst: installs, shows and modifies the instance record that a
// product file carries in its placeholder block. The map of the pieces is
// in README.md ("Source layout").
#include "vxpatchinst/cli.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "engine/entry.h"
#include "engine/record_format.h"
#include "vxpatchinst/modes.h"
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

// A refusal worded without the program's name.
Status refusal(const char* message) {
  return Status::failure_as(kExitRefused, Naming::kBare, 0, "%s", message);
}

// The usage text as help prints it, without its last line break.
std::string usage_text() {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = ::open_memstream(&text, &size);
  if (stream == nullptr) throw std::bad_alloc();
  vxc_dump_help(stream, program_name().c_str(), kUsageText);
  std::fclose(stream);
  std::string usage(text, size);
  std::free(text);
  if (!usage.empty() && usage.back() == '\n') usage.pop_back();
  return usage;
}

// "NAME: <what>", an empty line and the usage text.
Status refusal_with_usage(const char* what) {
  return Status::failure_with(kExitRefused, 0, "%s", what)
      .with_text(Naming::kAsIs, "\n%s", usage_text().c_str());
}

Status refusal_of_combination(const char* mode) {
  return Status::failure_with(kExitRefused, 0, "use of -%s together with other options prohibited",
                              mode);
}

Status run_mode(Mode mode, const Options& options, char** operands, Output* out) {
  switch (mode) {
    case Mode::kInstall:
      return do_install(options, operands[0], operands + 1, out);
    case Mode::kShow:
      return do_show(operands[0], out);
    case Mode::kModify:
      return do_modify(options, operands[0], out);
  }
  return Status();
}

// The option library's message made visible. Its lines end in newlines;
// a newline inside a word it quotes from argv is the word's, and is shown
// as an escape like the word's other control bytes.
std::string library_message(const char* message, int argc, char** argv) {
  const std::string_view text(message);
  // Made visible once, piece by piece: a backslash of an escape made here
  // is not doubled by a second pass.
  const auto lines = [](std::string_view rest, std::string* out) {
    while (!rest.empty()) {
      const size_t nl = rest.find('\n');
      *out += visible(rest.substr(0, nl));
      if (nl == std::string_view::npos) break;
      *out += '\n';
      rest.remove_prefix(nl + 1);
    }
  };
  std::string out;
  for (size_t at = 0; at < text.size();) {
    size_t first = std::string_view::npos;
    std::string_view word;
    for (int i = 1; i < argc; ++i) {
      const std::string_view w(argv[i]);
      if (w.empty()) continue;
      const size_t found = text.find(w, at);
      if (found < first || (found == first && w.size() > word.size())) {
        first = found;
        word = w;
      }
    }
    lines(text.substr(at, first == std::string_view::npos ? std::string_view::npos : first - at),
          &out);
    if (first == std::string_view::npos) break;
    out += visible(word);
    at = first + word.size();
  }
  return out;
}

// Parses argv into *options, chooses the mode and runs it.
Status run(int argc, char** argv, Options* options, Output* out) {
  if (argc < 1 || argv[0] == nullptr) {
    return refusal_with_usage("No options specified.");
  }
  char errbuf[256] = "";
  const int index = parse_command_line(argc, argv, options, errbuf, int{sizeof errbuf});
  if (index < 0) {
    // The library's lines name the program themselves.
    return Status::failure_as(kExitRefused, Naming::kAsIs, 0,
                              "%s\nType '%s -help' for more information.",
                              library_message(errbuf, argc, argv).c_str(), program_name().c_str());
  }
  Mode mode;
  VXP_TRY(choose_mode(*options, argc - index, &mode));
  return run_mode(mode, *options, argv + index, out);
}

}  // namespace

Status choose_mode(const Options& options, int operands, Mode* mode) {
  if (options.install) {
    if (options.has_modification()) return refusal_of_combination("install");
    if (operands < 2) return refusal("-install needs a file name and replacement strings");
    *mode = Mode::kInstall;
    return Status();
  }
  if (options.show) {
    if (options.has_modification()) return refusal_of_combination("show");
    if (operands != 1) return refusal("-show needs a file name");
    *mode = Mode::kShow;
    return Status();
  }
  if (!options.has_modification()) return refusal_with_usage("No options specified.");
  if (operands > 1) return refusal_with_usage("Extra arguments given.");
  if (operands < 1) return refusal_with_usage("No filename given.");
  if (options.port != kNotGiven && !is_port_number(options.port)) {
    static_assert(kPortMax == 65535, "the message quotes the range");
    return Status::failure_with(kExitRefused, 0, "port %d is out of range (0 to 65535)",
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
  Options options;
  return run_program(argc, argv, "", out, [&] { return run(argc, argv, &options, out); });
}
