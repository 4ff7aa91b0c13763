// Lookup of an instance in the machine's instance registry file, by
// instance name or by daemon home directory.
//
// The file is plain text, read line by line in pieces of a fixed size:
//   [ name ]                      entry header
//   InstallDir=/opt/product       install directory
//   InstanceAdministrator=admin   instance administrator
//   DaemonHome=/opt/product/run   daemon home
//   VX_PORT=7400                  daemon port
#include <array>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "vxc.h"
#include "internal.h"

namespace {

constexpr const char* kDefaultRegistry = "/etc/Vorlaxen/instance_info";
constexpr std::string_view kInstallDirKey = "InstallDir=";
constexpr std::string_view kAdminKey = "InstanceAdministrator=";
constexpr std::string_view kDaemonHomeKey = "DaemonHome=";
constexpr std::string_view kPortKey = "VX_PORT=";

// Line pieces: at most 511 characters (by name) or 255 (by daemon home).
constexpr int kByNamePiece = 512;
constexpr int kByHomePiece = 256;
// An entry's fields in the by-daemon-home lookup: 255 characters each.
constexpr int kFieldSize = 256;
// Canonical paths are compared whole, as long as the system can resolve.
constexpr int kCanonSize = 4097;

using vxc::FilePtr;

const char* registry_path() noexcept {
  const char* path = std::getenv("VX_INSTANCE_INFO");
  return path != nullptr ? path : kDefaultRegistry;
}

VXC_PRINTF_LIKE(3, 4)
int fail(char* msg, int msg_size, const char* format, ...) noexcept {
  if (msg != nullptr) {
    va_list ap;
    va_start(ap, format);
    vxc_vsnprintf(msg, msg_size, nullptr, format, ap);
    va_end(ap);
  }
  return 1;
}

// Reads the next piece of a line into buf and strips its line end: the
// "\n" and one "\r" directly before it. False at the end of the file.
bool read_piece(FILE* file, char* buf, int size, std::string_view* line) noexcept {
  if (std::fgets(buf, size, file) == nullptr) return false;
  std::size_t len = std::strlen(buf);
  if (len > 0 && buf[len - 1] == '\n') {
    buf[--len] = '\0';
    if (len > 0 && buf[len - 1] == '\r') buf[--len] = '\0';
  }
  *line = std::string_view(buf, len);
  return true;
}

bool starts_with_letter(std::string_view line) noexcept {
  return !line.empty() && std::isalpha(static_cast<unsigned char>(line.front())) != 0;
}

// Base-10 conversion as strtol does it (leading white space, optional
// sign), clamped to the int range; nullopt when no digit is taken.
std::optional<int> parse_port(const char* text) noexcept {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text) return std::nullopt;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

char* dup_text(std::string_view text) noexcept {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// Stores a fresh copy of value in *field, releasing what it held.
bool replace_field(char** field, std::string_view value) noexcept {
  char* copy = dup_text(value);
  if (copy == nullptr) return false;
  std::free(*field);
  *field = copy;
  return true;
}

void zero_entry(InstanceRegistryEntry* entry) noexcept {
  *entry = InstanceRegistryEntry{};
}

// ---- by name --------------------------------------------------------------

bool is_header_for(std::string_view line, std::string_view name) noexcept {
  return line.size() >= name.size() + 4 && line.substr(0, 2) == "[ " &&
         line.substr(2, name.size()) == name && line.substr(2 + name.size(), 2) == " ]";
}

enum class KeyResult { kStored, kNotAKey, kBadPort, kNoMemory };

// A key line of an open by-name entry. line is a suffix-terminated view
// into the piece buffer, so line.data() + n is a C string.
KeyResult store_named_key(std::string_view line, InstanceRegistryEntry* entry) noexcept {
  char** field = nullptr;
  std::string_view value;
  if (line.starts_with(kInstallDirKey)) {
    field = &entry->install_dir;
    value = line.substr(kInstallDirKey.size());
  } else if (line.starts_with(kAdminKey)) {
    field = &entry->admin_name;
    value = line.substr(kAdminKey.size());
  } else if (line.starts_with(kDaemonHomeKey)) {
    field = &entry->daemon_home;
    value = line.substr(kDaemonHomeKey.size());
  } else if (line.starts_with(kPortKey)) {
    std::optional<int> port = parse_port(line.data() + kPortKey.size());
    if (!port) return KeyResult::kBadPort;
    entry->daemon_port = *port;
    return KeyResult::kStored;
  } else {
    return KeyResult::kNotAKey;
  }
  return replace_field(field, value) ? KeyResult::kStored : KeyResult::kNoMemory;
}

// ---- by daemon home ---------------------------------------------------------

// One entry as read so far; every field holds at most 255 characters.
struct HomeEntry {
  std::array<char, kFieldSize> name{};
  std::array<char, kFieldSize> install_dir{};
  std::array<char, kFieldSize> admin{};
  std::array<char, kFieldSize> daemon_home{};
  std::array<char, kFieldSize> port{};

  void clear_keys() noexcept { install_dir[0] = admin[0] = daemon_home[0] = port[0] = '\0'; }
};

// "[ name ]" with exactly one space inside each bracket. The three
// characters "[ ]" leave no room for a name and are an ordinary line.
std::optional<std::string_view> header_name(std::string_view line) noexcept {
  if (line.size() < 4 || !line.starts_with("[ ") || !line.ends_with(" ]")) return std::nullopt;
  return line.substr(2, line.size() - 4);
}

// Copies text (a C string of length text.size()) into a 256-byte field.
bool set_field(std::array<char, kFieldSize>& field, std::string_view text) noexcept {
  if (text.size() >= field.size()) return false;
  std::memcpy(field.data(), text.data(), text.size());
  field[text.size()] = '\0';
  return true;
}

class HomeLookup {
 public:
  HomeLookup(const char* home_dir, const char* sought, const char* path, char* msg, int msg_size)
      : home_dir_(home_dir), sought_(sought), path_(path), msg_(msg), msg_size_(msg_size) {}

  // Reads the file up to the matching entry: 0 found, 1 failed.
  int find(FILE* file) noexcept;
  // Checks the matched entry and copies it out: 0 stored, 1 failed.
  int store(InstanceRegistryEntry* entry) noexcept;

 private:
  enum class Finish { kNoMatch, kMatch, kError };
  Finish finish_entry() noexcept;
  bool take_line(std::string_view line) noexcept;

  const char* home_dir_;
  const char* sought_;
  const char* path_;
  char* msg_;
  int msg_size_;
  HomeEntry current_;
};

HomeLookup::Finish HomeLookup::finish_entry() noexcept {
  if (current_.name[0] == '\0' || current_.daemon_home[0] == '\0') return Finish::kNoMatch;
  char canon[kCanonSize];
  vxc_CopyResult r{};
  if (vxc_CanonPath(current_.daemon_home.data(), canon, sizeof canon, &r, nullptr, 0) == nullptr) {
    fail(msg_, msg_size_, "error canonicalizing %s", current_.daemon_home.data());
    return Finish::kError;
  }
  return std::strcmp(canon, sought_) == 0 ? Finish::kMatch : Finish::kNoMatch;
}

// Stores a key line in the current entry; false (with the message) when
// its value does not fit.
bool HomeLookup::take_line(std::string_view line) noexcept {
  struct Key {
    std::string_view key;
    std::array<char, kFieldSize> HomeEntry::*field;
    const char* label;  // in "... too long in <registry>"
  };
  static constexpr Key kKeys[] = {
      {kInstallDirKey, &HomeEntry::install_dir, "installdir"},
      {kAdminKey, &HomeEntry::admin, "instance admin name"},
      {kDaemonHomeKey, &HomeEntry::daemon_home, "daemonhome"},
      {kPortKey, &HomeEntry::port, "vx_port"},
  };
  for (const Key& k : kKeys) {
    if (!line.starts_with(k.key)) continue;
    if (set_field(current_.*k.field, line.substr(k.key.size()))) return true;
    fail(msg_, msg_size_, "%s too long in %s", k.label, path_);
    return false;
  }
  return true;
}

int HomeLookup::find(FILE* file) noexcept {
  char buf[kByHomePiece];
  std::string_view line;
  while (read_piece(file, buf, sizeof buf, &line)) {
    std::optional<std::string_view> name = header_name(line);
    if (!name) {
      if (!take_line(line)) return 1;
      continue;
    }
    Finish done = finish_entry();
    if (done == Finish::kError) return 1;
    if (done == Finish::kMatch) return 0;
    if (!set_field(current_.name, *name))
      return fail(msg_, msg_size_, "instance name too long in %s", path_);
    current_.clear_keys();
  }
  Finish done = finish_entry();
  if (done == Finish::kError) return 1;
  if (done == Finish::kMatch) return 0;
  return fail(msg_, msg_size_, "%s not found in %s", home_dir_, path_);
}

int HomeLookup::store(InstanceRegistryEntry* entry) noexcept {
  const std::pair<const char*, const char*> kRequired[] = {
      {current_.name.data(), "instance name"},   {current_.install_dir.data(), "installdir"},
      {current_.admin.data(), "instance admin"}, {current_.daemon_home.data(), "daemon home"},
      {current_.port.data(), "port number"},
  };
  for (const auto& [text, label] : kRequired)
    if (*text == '\0') return fail(msg_, msg_size_, "%s: missing %s", path_, label);
  if ((entry->instance_name = dup_text(current_.name.data())) == nullptr ||
      (entry->admin_name = dup_text(current_.admin.data())) == nullptr ||
      (entry->install_dir = dup_text(current_.install_dir.data())) == nullptr ||
      (entry->daemon_home = dup_text(current_.daemon_home.data())) == nullptr)
    return fail(msg_, msg_size_, "out of memory");
  std::optional<int> port = parse_port(current_.port.data());
  if (!port) return fail(msg_, msg_size_, "bad daemon port '%s'", current_.port.data());
  entry->daemon_port = *port;
  return 0;
}

}  // namespace

extern "C" int vxc_get_inst_info_by_name(const char* name, InstanceRegistryEntry* entry, char* msg,
                                         int msg_size) noexcept {
  if (name == nullptr || entry == nullptr) return 1;
  zero_entry(entry);
  const char* path = registry_path();
  FilePtr file(std::fopen(path, "r"));
  if (!file) return fail(msg, msg_size, "cannot open %s", path);

  const std::string_view sought(name);
  bool found = false;
  bool open = false;
  char buf[kByNamePiece];
  std::string_view line;
  while (read_piece(file.get(), buf, sizeof buf, &line)) {
    if (is_header_for(line, sought)) {
      found = open = true;
      continue;
    }
    if (!open) continue;
    switch (store_named_key(line, entry)) {
      case KeyResult::kStored:
        break;
      case KeyResult::kNotAKey:
        open = starts_with_letter(line);
        break;
      case KeyResult::kBadPort:
        return fail(msg, msg_size, "bad VX_PORT value");
      case KeyResult::kNoMemory:
        return fail(msg, msg_size, "out of memory");
    }
  }
  file.reset();
  if (!found) return fail(msg, msg_size, "couldn't find instance information");
  if ((entry->instance_name = dup_text(sought)) == nullptr)
    return fail(msg, msg_size, "out of memory");
  return 0;
}

extern "C" int vxc_get_inst_info_by_daemon_home(const char* home_dir, InstanceRegistryEntry* entry,
                                                char* msg, int msg_size) noexcept {
  if (home_dir == nullptr || entry == nullptr) return 1;
  char sought[kCanonSize];
  if (vxc_CanonPath(home_dir, sought, sizeof sought, nullptr, nullptr, 0) == nullptr)
    return fail(msg, msg_size, "Can't canonicalize %s", home_dir);

  zero_entry(entry);
  const char* path = registry_path();
  FilePtr file(std::fopen(path, "r"));
  if (!file) return fail(msg, msg_size, "cannot open %s", path);
  HomeLookup lookup(home_dir, sought, path, msg, msg_size);
  int rc = lookup.find(file.get());
  file.reset();
  if (rc == 0) rc = lookup.store(entry);
  if (rc != 0) vxc_inst_info_by_name_free(entry);
  return rc;
}

extern "C" void vxc_inst_info_by_name_free(InstanceRegistryEntry* entry) noexcept {
  if (entry == nullptr) return;
  std::free(entry->instance_name);
  std::free(entry->admin_name);
  std::free(entry->install_dir);
  std::free(entry->daemon_home);
  zero_entry(entry);
}
