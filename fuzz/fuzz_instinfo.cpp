// The record reader, its accessors and the derived paths, against a
// reference parser that reads a zero-padded copy of the area.
//
// Input: a flags byte (bit 0: apply_env; bits 1-7: which of the variables
// below are set), the destination size for the paths, the socket number,
// then one value per set variable, each ended by a newline, then the record
// area's bytes. A short area is filled up with placeholder marker text.
// The area handed to the library is a heap block of exactly 2592 bytes, so
// any read past it is caught.
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "vxc.h"

namespace {

constexpr std::size_t kArea = VXC_RECORD_AREA_SIZE;
constexpr std::array<const char*, 7> kVars = {"VX_PORT",       "VX_INSTHOME",      "VORLAXEN_DIR",
                                              "VX_DAEMONHOME", "VORLAXEN_INFODIR", "SYSODBCINI",
                                              "UNIXSOCKPATH"};

// Offsets of the fields in the area, or none where the reference fails.
struct RefInfo {
  int ret = 1;
  std::optional<std::size_t> name, admin, home, daemon_home;
  int port = -1;
  int access_ctl = 0;
};

std::string marker_text() {
  std::string text;
  char slot[40];
  for (int s = 0; s < 256; ++s) {
    std::snprintf(slot, sizeof slot, "VORLAXEN_INSTALLER_REPLACE_%04x_", s);
    text += slot;
  }
  text.pop_back();
  return text;
}

int clamp32(long v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int>(v);
}

// The reader as described, run over the area followed by zeros with plain
// strlen and strtol. Any field that does not end inside the area counts as
// a failure (the library's choice for such areas).
RefInfo reference(const std::vector<char>& padded, bool apply_env) {
  RefInfo r;
  const char* base = padded.data();
  auto field = [&](std::size_t pos, std::size_t max) -> std::optional<std::size_t> {
    std::size_t len = std::strlen(base + pos);
    if (pos + len >= kArea || len > max) return std::nullopt;
    return len;
  };
  auto name_len = field(0, 255);
  if (!name_len) return r;
  r.name = 0;
  std::size_t pos = *name_len + 1;
  char* stop = nullptr;
  long v = std::strtol(base + pos, &stop, 10);
  std::size_t stop_at = static_cast<std::size_t>(stop - base);
  if (stop == base + pos) {
    // No digits: strtol reports the field's start; what it skipped must
    // still lie inside the area for the library to accept it.
    std::size_t i = pos;
    while (i < padded.size() && std::isspace(static_cast<unsigned char>(base[i]))) ++i;
    if (i < padded.size() && (base[i] == '+' || base[i] == '-')) ++i;
    if (i >= kArea) return r;
  } else {
    if (stop_at >= kArea) return r;
    r.port = clamp32(v);
  }
  if (apply_env) {
    if (const char* e = std::getenv("VX_PORT")) {
      char* end = nullptr;
      long ev = std::strtol(e, &end, 10);
      if (end != e) r.port = clamp32(ev);
    }
  }
  pos = stop_at + 1;
  auto admin_len = field(pos, 256);
  if (!admin_len) return r;
  r.admin = pos;
  pos += *admin_len + 1;
  auto home_len = field(pos, 1024);
  if (!home_len) return r;
  r.home = pos;
  pos += *home_len + 1;
  auto dhome_len = field(pos, 1024);
  if (!dhome_len) return r;
  r.daemon_home = pos;
  pos += *dhome_len + 1;
  auto access_len = field(pos, 1024);
  if (!access_len) return r;
  r.access_ctl = std::strcmp(base + pos, "Y") == 0 ? 1 : 0;
  r.ret = 0;
  return r;
}

const char* first_set(const char* a, const char* b) {
  const char* v = std::getenv(a);
  return v != nullptr ? v : std::getenv(b);
}

void check_info(const char* area, const InstanceInfo& info, const RefInfo& ref, bool apply_env) {
  FUZZ_CHECK(info.daemon_port == ref.port);
  FUZZ_CHECK(info.access_ctl == ref.access_ctl);
  FUZZ_CHECK(ref.name ? info.instance_name == area : std::strcmp(info.instance_name, "-") == 0);
  FUZZ_CHECK(ref.admin ? info.admin_name == area + *ref.admin : info.admin_name == nullptr);
  const char* home = ref.home ? area + *ref.home : nullptr;
  if (ref.home && apply_env) {
    if (const char* v = first_set("VX_INSTHOME", "VORLAXEN_DIR")) home = v;
  }
  FUZZ_CHECK(info.instance_home == home);
  const char* dhome = ref.daemon_home ? area + *ref.daemon_home : nullptr;
  if (ref.daemon_home && apply_env) {
    if (const char* v = first_set("VX_DAEMONHOME", "VORLAXEN_INFODIR")) dhome = v;
  }
  FUZZ_CHECK(info.daemon_home == dhome);
}

void check_accessors(const char* area, const InstanceInfo& info, int ret, int apply_env) {
  const char* text = nullptr;
  FUZZ_CHECK(vxc_get_instance_name(area, &text, apply_env) == ret);
  FUZZ_CHECK(ret == 0 ? text == info.instance_name : std::strcmp(text, "-") == 0);
  int port = 0;
  int port_ret = vxc_get_daemon_port(area, &port, apply_env);
  FUZZ_CHECK(port_ret == ((ret == 0 && info.daemon_port != -1) ? 0 : 1));
  FUZZ_CHECK(port == (port_ret == 0 ? info.daemon_port : -1));
  text = nullptr;
  FUZZ_CHECK(vxc_get_admin_name(area, &text, apply_env) == ret);
  FUZZ_CHECK(text == (ret == 0 ? info.admin_name : nullptr));
  text = nullptr;
  FUZZ_CHECK(vxc_get_instance_home(area, &text, apply_env) == ret);
  FUZZ_CHECK(text == (ret == 0 ? info.instance_home : nullptr));
  text = nullptr;
  FUZZ_CHECK(vxc_get_daemon_home(area, &text, apply_env) == ret);
  FUZZ_CHECK(text == (ret == 0 ? info.daemon_home : nullptr));
  InstanceInfo plain;
  int plain_ret = vxc_get_instance_info(area, &plain, 0);
  int access = -5;
  FUZZ_CHECK(vxc_get_access_ctl(area, &access) == plain_ret);
  FUZZ_CHECK(access == (plain_ret == 0 ? plain.access_ctl : -5));
}

// dst gets a guard zone on both sides; the stored text must be the wanted
// path cut to the size, and the result must say whether it was cut.
void check_path(int got, const std::vector<char>& buf, std::size_t guard, int size,
                const std::string& want, int want_ret) {
  for (std::size_t i = 0; i < guard; ++i) {
    FUZZ_CHECK(buf[i] == '#');
    FUZZ_CHECK(buf[buf.size() - 1 - i] == '#');
  }
  FUZZ_CHECK(got == want_ret);
  if (size == 0) {
    FUZZ_CHECK(buf[guard] == '#');
    return;
  }
  std::size_t keep = std::min(want.size(), static_cast<std::size_t>(size - 1));
  FUZZ_CHECK(std::memcmp(buf.data() + guard, want.data(), keep) == 0);
  FUZZ_CHECK(buf[guard + keep] == '\0');
}

void check_paths(const char* area, const InstanceInfo& info, int ret, int apply_env, int size,
                 int number) {
  constexpr std::size_t kGuard = 16;
  std::vector<char> buf(kGuard * 2 + static_cast<std::size_t>(size), '#');
  char* dst = buf.data() + kGuard;

  std::string want;
  int want_ret;
  const char* env = apply_env ? std::getenv("SYSODBCINI") : nullptr;
  if (env != nullptr) {
    want = env;
    want_ret = 0;
  } else if (ret != 0) {
    want = "/var/Vorlaxen/sys.odbc.ini";
    want_ret = 1;
  } else {
    want = std::string(info.daemon_home) + "/sys.odbc.ini";
    want_ret = want.size() < static_cast<std::size_t>(size) ? 0 : 1;
  }
  check_path(vxc_get_sys_odbc_ini(area, dst, size, apply_env), buf, kGuard, size, want, want_ret);

  std::fill(buf.begin(), buf.end(), '#');
  const char* dir = std::getenv("UNIXSOCKPATH");
  bool fallback = false;
  if (dir == nullptr || *dir == '\0') {
    const char* home = nullptr;
    if (vxc_get_instance_home(area, &home, 1) != 0) {
      dir = "/var/Vorlaxen";
      fallback = true;
    } else {
      dir = home != nullptr ? home : "/var/Vorlaxen";
    }
  }
  char tail[40];
  std::snprintf(tail, sizeof tail, "/.socket_%5.5d", number);
  want = std::string(dir) + tail;
  want_ret = fallback || want.size() >= static_cast<std::size_t>(size) ? 1 : 0;
  check_path(vxc_get_unix_domain_sockname(area, dst, size, 0, number), buf, kGuard, size, want,
             want_ret);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string kMarker = marker_text();
  fuzz::Input in(data, size);
  unsigned flags = in.byte();
  int apply_env = static_cast<int>(flags & 1u);
  int dst_size = static_cast<int>(in.byte());
  int number = static_cast<int>(static_cast<signed char>(in.byte())) * 1000;
  std::array<std::string, kVars.size()> values;
  for (std::size_t i = 0; i < kVars.size(); ++i) {
    if ((flags & (2u << i)) != 0) {
      std::string_view v = in.field('\n');
      values[i] = std::string(v.substr(0, v.find('\0')));
      setenv(kVars[i], values[i].c_str(), 1);
    } else {
      unsetenv(kVars[i]);
    }
  }
  std::string_view bytes = in.rest().substr(0, kArea);

  // Exactly the area on the heap, and the reference's zero-padded copy.
  std::vector<char> area(kMarker.begin(), kMarker.begin() + kArea);
  if (!bytes.empty()) std::memcpy(area.data(), bytes.data(), bytes.size());
  std::vector<char> padded(area);
  padded.resize(kArea + 4096, '\0');

  InstanceInfo info;
  int ret = vxc_get_instance_info(area.data(), &info, apply_env);
  RefInfo ref = reference(padded, apply_env != 0);
  FUZZ_CHECK(ret == ref.ret);
  check_info(area.data(), info, ref, apply_env != 0);
  check_accessors(area.data(), info, ret, apply_env);
  check_paths(area.data(), info, ret, apply_env, dst_size, number);
  FUZZ_CHECK(vxc_get_instance_info(area.data(), nullptr, apply_env) == 1);
  return 0;
}
