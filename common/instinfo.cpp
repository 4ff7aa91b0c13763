// Reader of the instance record embedded in the product's program files,
// and the six accessors built on it.
//
// Layout: six texts stand back to back from the first byte of the record
// area, each followed by one NUL: instance name, daemon port (decimal),
// admin name, instance home, daemon home, access control ("Y" is on).
// The caller passes only a pointer, so every scan is bounded by the record
// area (VXC_RECORD_AREA_SIZE bytes); a field that does not end inside it
// makes the record unreadable.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "vxc.h"
#include "internal.h"

namespace {

constexpr std::size_t kRecordAreaSize = VXC_RECORD_AREA_SIZE;
constexpr std::size_t kNameMax = VXC_INSTANCE_NAME_MAX;
constexpr std::size_t kAdminMax = VXC_ADMIN_NAME_MAX;
constexpr std::size_t kPathMax = VXC_INSTANCE_HOME_MAX;
static_assert(VXC_DAEMON_HOME_MAX == VXC_INSTANCE_HOME_MAX);
constexpr std::int64_t kMagnitudeCap = std::int64_t{INT32_MAX} + 1;

const char kNoName[] = "-";

// Outcome of a base-10 conversion as strtol performs it.
struct Conversion {
  bool complete = false;  // the scan stopped at a byte inside the text
  bool has_digits = false;
  int value = -1;        // saturated to the 32-bit range
  std::size_t stop = 0;  // first byte not converted; 0 without digits
};

// Converts like strtol(text, &end, 10) - leading white space of the current
// locale, one optional sign, digits - without looking past text. When the
// scan reaches the end of text, strtol would have read on, so the result is
// marked incomplete.
Conversion convert_decimal(std::string_view text) noexcept {
  Conversion out;
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::size_t first_digit = i;
  std::int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > kMagnitudeCap) magnitude = kMagnitudeCap;
  }
  if (i == text.size()) return out;
  out.complete = true;
  if (i == first_digit) return out;
  out.has_digits = true;
  out.stop = i;
  if (negative)
    out.value = static_cast<int>(-magnitude);
  else
    out.value = static_cast<int>(magnitude > INT32_MAX ? INT32_MAX : magnitude);
  return out;
}

// Takes the field that starts at pos when its NUL lies within max_len + 1
// bytes and inside the area; moves pos past the NUL. Returns null otherwise.
const char* take_field(std::string_view area, std::size_t& pos, std::size_t max_len) noexcept {
  if (pos >= area.size()) return nullptr;
  const char* start = area.data() + pos;
  std::size_t window = area.size() - pos;
  if (window > max_len + 1) window = max_len + 1;
  const void* nul = std::memchr(start, '\0', window);
  if (nul == nullptr) return nullptr;
  pos += static_cast<std::size_t>(static_cast<const char*>(nul) - start) + 1;
  return start;
}

// The value of the first variable that is set (an empty value counts), or
// null when neither is.
const char* first_set(const char* first, const char* second) noexcept {
  const char* value = std::getenv(first);
  return value != nullptr ? value : std::getenv(second);
}

void override_port(InstanceInfo* info) noexcept {
  const char* value = std::getenv("VX_PORT");
  if (value == nullptr) return;
  // The view includes the terminator, so the conversion always completes.
  Conversion env = convert_decimal(std::string_view(value, std::strlen(value) + 1));
  if (env.has_digits) info->daemon_port = env.value;
}

}  // namespace

extern "C" int vxc_get_instance_info(const char* record, InstanceInfo* info,
                                     int apply_env) noexcept {
  if (info == nullptr) return 1;
  *info = InstanceInfo{kNoName, -1, nullptr, nullptr, nullptr, 0};
  if (record == nullptr) return 1;
  const std::string_view area(record, kRecordAreaSize);
  std::size_t pos = 0;

  const char* name = take_field(area, pos, kNameMax);
  if (name == nullptr) return 1;
  info->instance_name = name;

  Conversion port = convert_decimal(area.substr(pos));
  if (!port.complete) return 1;
  info->daemon_port = port.value;
  if (apply_env != 0) override_port(info);
  // The admin name starts one byte past where the record's conversion
  // stopped: after the NUL for the digit-only text that writers produce.
  pos += port.stop + 1;

  const char* admin = take_field(area, pos, kAdminMax);
  if (admin == nullptr) return 1;
  info->admin_name = admin;

  const char* home = take_field(area, pos, kPathMax);
  if (home == nullptr) return 1;
  info->instance_home = home;
  if (apply_env != 0) {
    if (const char* value = first_set("VX_INSTHOME", "VORLAXEN_DIR")) info->instance_home = value;
  }

  const char* daemon_home = take_field(area, pos, kPathMax);
  if (daemon_home == nullptr) return 1;
  info->daemon_home = daemon_home;
  if (apply_env != 0) {
    if (const char* value = first_set("VX_DAEMONHOME", "VORLAXEN_INFODIR"))
      info->daemon_home = value;
  }

  const char* access = take_field(area, pos, kPathMax);
  if (access == nullptr) return 1;
  info->access_ctl = std::strcmp(access, "Y") == 0 ? 1 : 0;
  return 0;
}

extern "C" int vxc_get_instance_name(const char* record, const char** name,
                                     int apply_env) noexcept {
  if (name == nullptr) return 1;
  InstanceInfo info;
  if (vxc_get_instance_info(record, &info, apply_env) != 0) {
    *name = kNoName;
    return 1;
  }
  *name = info.instance_name;
  return 0;
}

extern "C" int vxc_get_daemon_port(const char* record, int* port, int apply_env) noexcept {
  if (port == nullptr) return 1;
  InstanceInfo info;
  if (vxc_get_instance_info(record, &info, apply_env) != 0 || info.daemon_port == -1) {
    *port = -1;
    return 1;
  }
  *port = info.daemon_port;
  return 0;
}

extern "C" int vxc_get_admin_name(const char* record, const char** name, int apply_env) noexcept {
  if (name == nullptr) return 1;
  InstanceInfo info;
  if (vxc_get_instance_info(record, &info, apply_env) != 0) return 1;
  *name = info.admin_name;
  return 0;
}

extern "C" int vxc_get_instance_home(const char* record, const char** home,
                                     int apply_env) noexcept {
  if (home == nullptr) return 1;
  InstanceInfo info;
  if (vxc_get_instance_info(record, &info, apply_env) != 0) return 1;
  *home = info.instance_home;
  return 0;
}

extern "C" int vxc_get_daemon_home(const char* record, const char** home, int apply_env) noexcept {
  if (home == nullptr) return 1;
  InstanceInfo info;
  if (vxc_get_instance_info(record, &info, apply_env) != 0) return 1;
  *home = info.daemon_home;
  return 0;
}

// Access control is never taken from the environment.
extern "C" int vxc_get_access_ctl(const char* record, int* access_ctl) noexcept {
  if (access_ctl == nullptr) return 1;
  InstanceInfo info;
  if (vxc_get_instance_info(record, &info, 0) != 0) return 1;
  *access_ctl = info.access_ctl;
  return 0;
}
