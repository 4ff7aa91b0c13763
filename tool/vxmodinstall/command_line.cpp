#include "vxmodinstall/command_line.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/output.h"
#include "engine/record_format.h"

const char kModUsageText[] =
    "Usage:\n"
    "  <CMD> -show [-json] PRODUCT...\n"
    "  <CMD> -install -instance NAME -port N -admin NAME -insthome DIR\n"
    "        -daemonhome DIR -accctl|-noaccctl [-dryrun] [-nobackup] [-json] PRODUCT...\n"
    "  <CMD> -ensure -instance NAME -port N -admin NAME -insthome DIR\n"
    "        -daemonhome DIR -accctl|-noaccctl [-force] [-dryrun] [-nobackup] [-json]\n"
    "        PRODUCT...\n"
    "  <CMD> [-port N] [-accctl|-noaccctl] [-instance NAME] [-admin NAME]\n"
    "        [-insthome DIR] [-daemonhome DIR] [-force] [-dryrun] [-nobackup] [-json]\n"
    "        PRODUCT...\n"
    "  <CMD> -recover [-dryrun] [-discard] [-json] PRODUCT...\n"
    "  <CMD> -restore [-orig] [-force] [-dryrun] [-json] PRODUCT...\n"
    "  <CMD> -help | -V\n"
    "Every mode also takes -statedir DIR, -wait SECONDS and -quiet.\n"
    "\n"
    "Shows or changes the instance record in every file of a product that\n"
    "carries a placeholder block: every file is changed, or none.\n"
    "A PRODUCT is a file or a directory (walked without following links).\n"
    "Options may come before or after the product paths; -- ends them.\n"
    "\n"
    "Modes:\n"
    "  -show         print each file's blocks and the product's record\n"
    "  -install      write a first record into every pristine block\n"
    "  -ensure       make every block hold the given record, whatever it holds\n"
    "  (field options alone) modify: change the given fields in every file\n"
    "  -recover      put back the files of a run that was cut short\n"
    "  -restore      give each file back the record of its backup\n"
    "Options:\n"
    "  -instance NAME     the instance name\n"
    "  -port N            the daemon's port, decimal 0 to 65535\n"
    "  -admin NAME        the instance administrator\n"
    "  -insthome DIR      the instance home\n"
    "  -daemonhome DIR    the daemon home\n"
    "  -accctl, -noaccctl access control on or off\n"
    "  -force             go on while the instance's daemon answers or a process\n"
    "                     uses a file\n"
    "  -dryrun            check everything, report what would be written, write nothing\n"
    "  -nobackup          make no backup copies\n"
    "  -orig              -restore from the first backups (.orig) instead of the last (.bak)\n"
    "  -discard           -recover: drop the journal after printing what it held\n"
    "  -statedir DIR      keep the journal and the backups in DIR\n"
    "  -wait SECONDS      wait that long for another run or a file's lock (30; 0: not)\n"
    "  -quiet             no per-file lines on success\n"
    "  -json              print the report as one JSON object, on every exit\n"
    "  -help              print this text\n"
    "  -V                 print the version\n"
    "Exit status: 0 done or nothing to do; 3 a system step failed; 4 -show found\n"
    "no single record or a pending journal; 5 a daemon of the instance answers;\n"
    "6 the product's records refuse the change; 7 a journal is pending (run\n"
    "-recover); 8 busy (another run, a lock, a process using a file); 255\n"
    "command line refused.\n";

// The string_view makes this a comparison of text; == on the two char arrays would compare their
// addresses.
bool ModOptions::port_given() const {
  return std::string_view(port_text) != kPortNotGiven;
}

// accctl is compared with its marker and not with 0, since -noaccctl stores 0 and is a given
// field. An empty text does not count: with -instance "" as the only option this is false, and
// choose_mode reports that no mode was given.
bool ModOptions::has_field() const {
  return port_given() || accctl != kFieldNotGiven || inst_name[0] != '\0' ||
         admin_name[0] != '\0' || inst_home[0] != '\0' || daemon_home[0] != '\0';
}

int parse_mod_options(int argc, char** argv, ModOptions* o, char* errbuf, int errbuf_size) {
  return vxc_getoptions(argc, argv, 0, errbuf, errbuf_size,                          //
                        "<HELP>", kModUsageText,                                     //
                        "<VERSION>", static_cast<const char*>(nullptr),              //
                        "show", &o->show,                                            //
                        "install", &o->install,                                      //
                        "recover", &o->recover,                                      //
                        "restore", &o->restore,                                      //
                        "ensure", &o->ensure,                                        //
                        "quiet", &o->quiet,                                          //
                        "orig", &o->orig,                                            //
                        "discard", &o->discard,                                      //
                        "json", &o->json,                                            //
                        "dryrun", &o->dryrun,                                        //
                        "force", &o->force,                                          //
                        "backup!", &o->make_backup,                                  //
                        "port=s", o->port_text, int{sizeof o->port_text},            //
                        "accctl!", &o->accctl,                                       //
                        "instance=s", o->inst_name, int{sizeof o->inst_name},        //
                        "admin=s", o->admin_name, int{sizeof o->admin_name},         //
                        "insthome=s", o->inst_home, int{sizeof o->inst_home},        //
                        "daemonhome=s", o->daemon_home, int{sizeof o->daemon_home},  //
                        "statedir=s", o->state_dir, int{sizeof o->state_dir},        //
                        "wait=s", o->wait_text, int{sizeof o->wait_text},            //
                        static_cast<const char*>(nullptr));
}

namespace {

// The library's message lines, control bytes made visible, without the
// empty line its messages may end in.
std::string library_message(std::string_view text) {
  // Lines are joined with a newline between them and none at the end: "a\n\nb\n" becomes "a\nb".
  // The split comes before visible(), so that the line breaks themselves are not treated as
  // control bytes.
  std::string out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    if (!line.empty()) {
      if (!out.empty()) out += '\n';
      out += visible(line);
    }
    // Must come before remove_prefix: npos + 1 wraps to 0, nothing would be removed, and the loop
    // would not end on a last line without a newline.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The options that a mode takes besides its own word; any other given
// option is refused, so that a mistyped command does not run another mode.
struct ModeRule {
  const char* word;  // the mode's option word, "" for modify
  // True means that the mode accepts the option; backup stands for -nobackup.
  bool fields, dryrun, backup, force, orig;
};

constexpr ModeRule kRules[] = {
    {"show", false, false, false, false, false}, {"install", true, true, true, false, false},
    {"", true, true, true, true, false},         {"recover", false, true, false, false, false},
    {"restore", false, true, true, true, true},  {"ensure", true, true, true, true, false},
};

const ModeRule& rule_of(ProductMode mode) {
  return kRules[static_cast<int>(mode)];
}

// The first given option that the mode does not take, or null.
const char* option_out_of_place(const ModOptions& o, const ModeRule& rule) {
  if (!rule.fields && o.has_field()) return "a field option";
  if (!rule.dryrun && o.dryrun) return "-dryrun";
  if (!rule.backup && !o.make_backup) return "-nobackup";
  if (!rule.force && o.force) return "-force";
  if (!rule.orig && o.orig) return "-orig";
  if (o.discard && std::string_view(rule.word) != "recover") return "-discard";
  return nullptr;
}

// The names of install's fields that were not given, as "-admin, -port".
std::string missing_install_fields(const ModOptions& o) {
  std::string missing;
  // Collects all missing names, so that one refusal tells the user everything to add.
  const auto add = [&missing](bool given, const char* name) {
    if (given) return;
    if (!missing.empty()) missing += ", ";
    missing += name;
  };
  // With only -port 0 and -noaccctl given, the result is "-instance, -admin, -insthome,
  // -daemonhome": zero values count as given.
  add(o.inst_name[0] != '\0', "-instance");
  add(o.port_given(), "-port");
  add(o.admin_name[0] != '\0', "-admin");
  add(o.inst_home[0] != '\0', "-insthome");
  add(o.daemon_home[0] != '\0', "-daemonhome");
  add(o.accctl != kFieldNotGiven, "-accctl or -noaccctl");
  return missing;
}

Status choose_mode(ModOptions* o) {
  const int modes =
      (o->show != 0) + (o->install != 0) + (o->recover != 0) + (o->restore != 0) + (o->ensure != 0);
  if (modes > 1) {
    return Status::failure_with(kExitRefused, 0,
                                "choose one mode: -show, -install, -ensure, -recover, "
                                "-restore, or field options alone for a modify");
  }
  if (o->show) {
    o->mode = ProductMode::kShow;
  } else if (o->install) {
    o->mode = ProductMode::kInstall;
  } else if (o->recover) {
    o->mode = ProductMode::kRecover;
  } else if (o->restore) {
    o->mode = ProductMode::kRestore;
  } else if (o->ensure) {
    o->mode = ProductMode::kEnsure;
  } else if (o->has_field()) {
    o->mode = ProductMode::kModify;
  } else {
    return Status::failure_with(kExitRefused, 0,
                                "no mode given: -show, -install, -ensure, -recover, -restore, "
                                "or field options for a modify\nType '%s -help' for more "
                                "information.",
                                program_name().c_str());
  }
  const ModeRule& rule = rule_of(o->mode);
  if (const char* extra = option_out_of_place(*o, rule)) {
    const char* mode = rule.word[0] != '\0' ? rule.word : "a modify (field options)";
    return Status::failure_with(kExitRefused, 0, "%s does not go with %s%s", extra,
                                rule.word[0] != '\0' ? "-" : "", mode);
  }
  return Status();
}

// The option words that take their value from the next argument.
bool takes_value(std::string_view word) {
  if (word.substr(0, 2) == "--") {
    word.remove_prefix(2);
  } else if (word.substr(0, 1) == "-") {
    word.remove_prefix(1);
  } else {
    return false;
  }
  for (const char* name :
       {"port", "instance", "admin", "insthome", "daemonhome", "statedir", "wait"})
    if (word == name) return true;
  return false;
}

// The option word of arg without its dashes and any "=value", or empty
// when arg is no option word.
std::string_view option_word(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return {};
  arg.remove_prefix(arg[1] == '-' ? 2 : 1);
  return arg.substr(0, arg.find('='));
}

// Options and operands in any order: the option library stops at the first
// operand, so each stretch of options between operands is parsed on its
// own; after "--" every argument is an operand.
Status parse_anywhere(int argc, char** argv, ModOptions* o) {
  int at = 1;
  while (at < argc) {
    std::vector<char*> part{argv[0]};
    part.insert(part.end(), argv + at, argv + argc);
    part.push_back(nullptr);
    const int count = static_cast<int>(part.size()) - 1;
    char errbuf[256] = "";
    const int index = parse_mod_options(count, part.data(), o, errbuf, int{sizeof errbuf});
    if (index < 0) {
      const std::string message = library_message(errbuf);
      // The library's lines name the program themselves.
      return Status::failure_as(kExitRefused, Naming::kAsIs, 0,
                                "%s\nType '%s -help' for more information.", message.c_str(),
                                program_name().c_str());
    }
    const bool ended = index >= 2 && std::string_view(part[index - 1]) == "--" &&
                       !(index >= 3 && takes_value(part[index - 2]));
    if (ended) {
      for (int i = index; i < count; ++i) o->products.emplace_back(part[i]);
      return Status();
    }
    if (index >= count) return Status();
    o->products.emplace_back(part[index]);
    at += index;
  }
  return Status();
}

// A count of seconds written as plain decimal, at most a day.
bool is_plain_seconds(const char* text, int* seconds) {
  const std::string_view t(text);
  if (t.empty() || t.size() > 5 || (t.size() > 1 && t[0] == '0')) return false;
  int value = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 86400) return false;
  *seconds = value;
  return true;
}

}  // namespace

const char* mode_name(ProductMode mode) {
  switch (mode) {
    case ProductMode::kShow:
      return "show";
    case ProductMode::kInstall:
      return "install";
    case ProductMode::kModify:
      return "modify";
    case ProductMode::kRecover:
      return "recover";
    case ProductMode::kRestore:
      return "restore";
    case ProductMode::kEnsure:
      break;
  }
  return "ensure";
}

bool json_requested(int argc, char** argv) {
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--") return false;
    if (takes_value(arg)) {
      ++i;
      continue;
    }
    if (arg == "-json" || arg == "--json") return true;
  }
  return false;
}

bool mode_requested(int argc, char** argv, ProductMode* mode) {
  int found = 0;
  bool field = false;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--") break;
    const std::string_view word = option_word(arg);
    static constexpr std::pair<const char*, ProductMode> kWords[] = {
        {"show", ProductMode::kShow},       {"install", ProductMode::kInstall},
        {"recover", ProductMode::kRecover}, {"restore", ProductMode::kRestore},
        {"ensure", ProductMode::kEnsure},
    };
    for (const auto& [name, m] : kWords) {
      if (word == name) {
        *mode = m;
        ++found;
      }
    }
    for (const char* name :
         {"port", "instance", "admin", "insthome", "daemonhome", "accctl", "noaccctl"})
      field = field || word == name;
    if (takes_value(arg)) ++i;
  }
  if (found == 0 && field) {
    *mode = ProductMode::kModify;
    return true;
  }
  return found == 1;
}

Status read_command_line(int argc, char** argv, ModOptions* o) {
  VXP_TRY(parse_anywhere(argc, argv, o));
  VXP_TRY(choose_mode(o));
  if (o->products.empty()) {
    return Status::failure_with(kExitRefused, 0, "no product path given");
  }
  if (!is_plain_seconds(o->wait_text, &o->wait_seconds)) {
    return Status::failure_with(kExitRefused, 0,
                                "-wait '%s' is not a decimal number of seconds from 0 to 86400",
                                visible(o->wait_text).c_str());
  }
  if (o->port_given()) {
    if (!is_port_text(o->port_text)) {
      return Status::failure_with(kExitRefused, 0,
                                  "port '%s' is not a decimal number from 0 to 65535",
                                  visible(o->port_text).c_str());
    }
    o->port = static_cast<int>(std::strtol(o->port_text, nullptr, 10));
  }
  if (o->mode == ProductMode::kInstall || o->mode == ProductMode::kEnsure) {
    const std::string missing = missing_install_fields(*o);
    if (!missing.empty()) {
      return Status::failure_with(kExitRefused, 0, "-%s needs every field; missing: %s",
                                  mode_name(o->mode), missing.c_str());
    }
  }
  return Status();
}
