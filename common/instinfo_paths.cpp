// Paths of an instance's configuration files and of its daemon's local
// socket, derived from the instance record the calling program carries.
#include <cstdlib>

#include "vxc.h"
#include "internal.h"

namespace {

constexpr const char kFallbackDir[] = "/var/Vorlaxen";

// The configuration file file_name under the record's daemon home, unless
// env_name (with apply_env) names the file itself. Returns 0 for a path from
// the environment or one built whole; 1 for the fallback directory or a
// path that was cut or failed to format. dst always gets the best path.
int get_pathval(const char* record, const char* env_name, const char* file_name, char* dst,
                int dst_size, int apply_env) noexcept {
  if (apply_env != 0 && env_name != nullptr) {
    // A defined variable answers even when empty; a cut value still counts.
    if (const char* value = std::getenv(env_name)) {
      vxc_strcpy(dst, dst_size, value, nullptr);
      return 0;
    }
  }
  InstanceInfo info;
  if (vxc_get_instance_info(record, &info, apply_env) != 0) {
    vxc_snprintf(dst, dst_size, nullptr, "/var/Vorlaxen/%s", file_name);
    return 1;
  }
  vxc_CopyResult result;
  vxc_snprintf(dst, dst_size, &result, "%s/%s", info.daemon_home, file_name);
  return result.status == VXC_COPY_OK ? 0 : 1;
}

int get_named_path(const char* record, const char* env_name, const char* file_name, char* dst,
                   int dst_size, int apply_env) noexcept {
  if (dst == nullptr || record == nullptr) return 1;
  return get_pathval(record, env_name, file_name, dst, dst_size, apply_env);
}

}  // namespace

extern "C" int vxc_get_path(const char* record, const char* env_name, const char* file_name,
                            char* dst, int dst_size, int apply_env) noexcept {
  return get_pathval(record, env_name, file_name, dst, dst_size, apply_env);
}

extern "C" int vxc_get_sys_odbc_ini(const char* record, char* dst, int dst_size,
                                    int apply_env) noexcept {
  return get_named_path(record, "SYSODBCINI", "sys.odbc.ini", dst, dst_size, apply_env);
}

extern "C" int vxc_get_sys_vxconnect_ini(const char* record, char* dst, int dst_size,
                                         int apply_env) noexcept {
  return get_named_path(record, "SYSVXCONNECTINI", "sys.vxconnect.ini", dst, dst_size, apply_env);
}

extern "C" int vxc_get_snmp_ini(const char* record, char* dst, int dst_size,
                                int apply_env) noexcept {
  return get_named_path(record, "VX_SNMP_INI", "snmp.ini", dst, dst_size, apply_env);
}

// The socket lives in the instance home, whose environment overrides always
// apply; an empty UNIXSOCKPATH counts as undefined here. The fourth argument
// is kept for the callers' sake and not read.
extern "C" int vxc_get_unix_domain_sockname(const char* record, char* dst, int dst_size,
                                            int /*unused*/, int number) noexcept {
  const char* dir = std::getenv("UNIXSOCKPATH");
  bool fallback = false;
  if (dir == nullptr || *dir == '\0') {
    const char* home = nullptr;
    if (vxc_get_instance_home(record, &home, 1) != 0) {
      dir = kFallbackDir;
      fallback = true;
    } else {
      dir = home != nullptr ? home : kFallbackDir;
    }
  }
  vxc_CopyResult result;
  vxc_snprintf(dst, dst_size, &result, "%s/.socket_%5.5d", dir, number);
  return result.status != VXC_COPY_OK || fallback ? 1 : 0;
}
