// Both registry lookups over a registry file built from the input; the
// by-name lookup against a reference reader.
//
// Input: a control byte (message size), the sought name up to a newline,
// the sought daemon home up to a newline, then the registry file's text.
// The file lives in memory (a memfd named through /proc/self/fd), so runs
// leave nothing behind. Every entry is released afterwards: leaks count.
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "vxc.h"

namespace {

constexpr std::size_t kGuard = 16;

struct RefEntry {
  int ret = 1;
  std::string msg;
  std::optional<std::string> name, admin, install, home;
  int port = 0;
};

// Line pieces as fgets with a buffer of piece_size bytes hands them out,
// with the line end ("\n" and one "\r" before it) removed.
std::vector<std::string> pieces(std::string_view text, std::size_t piece_size) {
  std::vector<std::string> out;
  while (!text.empty()) {
    std::size_t take = std::min(text.size(), piece_size - 1);
    std::size_t nl = text.substr(0, take).find('\n');
    if (nl != std::string_view::npos) take = nl + 1;
    std::string line(text.substr(0, take));
    text.remove_prefix(take);
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    out.push_back(std::move(line));
  }
  return out;
}

bool starts(const std::string& line, std::string_view key) {
  return line.compare(0, key.size(), key) == 0;
}

std::optional<int> convert(const std::string& text) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str()) return std::nullopt;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

RefEntry reference_by_name(const std::string& name, std::string_view file) {
  RefEntry r;
  bool found = false;
  bool open = false;
  const std::string header = "[ " + name + " ]";
  for (const std::string& line : pieces(file, 512)) {
    if (starts(line, header)) {
      found = open = true;
    } else if (!open) {
      continue;
    } else if (starts(line, "InstallDir=")) {
      r.install = line.substr(11);
    } else if (starts(line, "InstanceAdministrator=")) {
      r.admin = line.substr(22);
    } else if (starts(line, "DaemonHome=")) {
      r.home = line.substr(11);
    } else if (starts(line, "VX_PORT=")) {
      std::optional<int> port = convert(line.substr(8));
      if (!port) {
        r.msg = "bad VX_PORT value";
        return r;
      }
      r.port = *port;
    } else if (line.empty() || std::isalpha(static_cast<unsigned char>(line[0])) == 0) {
      open = false;
    }
  }
  if (!found) {
    r.msg = "couldn't find instance information";
    return r;
  }
  r.name = name;
  r.ret = 0;
  return r;
}

bool same_text(const char* got, const std::optional<std::string>& want) {
  if (!want) return got == nullptr;
  return got != nullptr && *want == got;
}

// The message buffer sits between guard bytes; the text must be terminated
// inside it and, when want is given, be want cut to the size.
void check_msg(const std::vector<char>& buf, int size, bool failed, const std::string* want) {
  for (std::size_t i = 0; i < kGuard; ++i) {
    FUZZ_CHECK(buf[i] == '#');
    FUZZ_CHECK(buf[buf.size() - 1 - i] == '#');
  }
  if (size == 0 || !failed) return;
  const char* msg = buf.data() + kGuard;
  std::size_t len = strnlen(msg, static_cast<std::size_t>(size));
  FUZZ_CHECK(len < static_cast<std::size_t>(size));
  if (want != nullptr)
    FUZZ_CHECK(std::string_view(msg, len) ==
               std::string_view(*want).substr(0, static_cast<std::size_t>(size - 1)));
}

bool is_zero(const InstanceRegistryEntry& e) {
  return e.instance_name == nullptr && e.admin_name == nullptr && e.install_dir == nullptr &&
         e.daemon_home == nullptr && e.daemon_port == 0;
}

void check_by_home(const std::string& home, int msg_size) {
  std::vector<char> buf(2 * kGuard + static_cast<std::size_t>(msg_size), '#');
  InstanceRegistryEntry e;
  std::memset(&e, 0x5a, sizeof e);
  int ret = vxc_get_inst_info_by_daemon_home(home.c_str(), &e, buf.data() + kGuard, msg_size);
  FUZZ_CHECK(ret == 0 || ret == 1);
  check_msg(buf, msg_size, ret == 1, nullptr);
  if (ret == 1) {
    // A failed lookup leaves the record zeroed, or untouched when the
    // sought directory itself cannot be resolved.
    char canon[4097];
    if (realpath(home.c_str(), canon) != nullptr) FUZZ_CHECK(is_zero(e));
    return;
  }
  for (const char* f : {e.instance_name, e.admin_name, e.install_dir, e.daemon_home}) {
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(*f != '\0');
    FUZZ_CHECK(std::strlen(f) <= 255);
  }
  char want[4097], got[4097];
  FUZZ_CHECK(realpath(home.c_str(), want) != nullptr);
  FUZZ_CHECK(realpath(e.daemon_home, got) != nullptr);
  FUZZ_CHECK(std::strcmp(want, got) == 0);
  vxc_inst_info_by_name_free(&e);
  FUZZ_CHECK(is_zero(e));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = [] {
    int f = memfd_create("registry", 0);
    FUZZ_CHECK(f >= 0);
    std::string path = "/proc/self/fd/" + std::to_string(f);
    setenv("VX_INSTANCE_INFO", path.c_str(), 1);
    return f;
  }();
  fuzz::Input in(data, size);
  int msg_size = static_cast<int>(in.byte());
  std::string name(in.field('\n'));
  std::string home(in.field('\n'));
  std::string_view file = in.rest();
  // Names with a NUL cannot be passed as C strings.
  if (name.find('\0') != std::string::npos || home.find('\0') != std::string::npos) return 0;

  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  FUZZ_CHECK(pwrite(fd, file.data(), file.size(), 0) == static_cast<ssize_t>(file.size()));

  std::vector<char> buf(2 * kGuard + static_cast<std::size_t>(msg_size), '#');
  InstanceRegistryEntry e;
  std::memset(&e, 0x5a, sizeof e);
  int ret = vxc_get_inst_info_by_name(name.c_str(), &e, buf.data() + kGuard, msg_size);
  FUZZ_CHECK(ret == 0 || ret == 1);
  // The reference reads text lines; with a NUL in the file only the
  // message's termination and the release are checked.
  if (file.find('\0') == std::string_view::npos) {
    RefEntry ref = reference_by_name(name, file);
    FUZZ_CHECK(ret == ref.ret);
    check_msg(buf, msg_size, ret == 1, &ref.msg);
    FUZZ_CHECK(same_text(e.instance_name, ref.name));
    FUZZ_CHECK(same_text(e.admin_name, ref.admin));
    FUZZ_CHECK(same_text(e.install_dir, ref.install));
    FUZZ_CHECK(same_text(e.daemon_home, ref.home));
    FUZZ_CHECK(e.daemon_port == ref.port);
  } else {
    check_msg(buf, msg_size, ret == 1, nullptr);
  }
  vxc_inst_info_by_name_free(&e);
  FUZZ_CHECK(is_zero(e));
  vxc_inst_info_by_name_free(&e);
  vxc_inst_info_by_name_free(nullptr);

  check_by_home(home, msg_size);
  return 0;
}
