// Record areas and environment guards for the instance record tests.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vxc.h"
#include "scoped_env.h"

namespace vxtest {

constexpr std::size_t kAreaSize = VXC_RECORD_AREA_SIZE;

// The six (or any number of) fields, each followed by its NUL.
inline std::string fields(std::initializer_list<std::string_view> list) {
  std::string out;
  for (std::string_view f : list) {
    out.append(f);
    out.push_back('\0');
  }
  return out;
}

// Placeholder marker text: 32-character slots, no NUL anywhere.
inline char marker_byte(std::size_t i) {
  static constexpr std::string_view kSlot = "VORLAXEN_INSTALLER_REPLACE_XXXXX";
  return kSlot[i % kSlot.size()];
}

// A heap block of exactly one record area: bytes at its start, marker text
// behind them. Reading past its end is a heap overflow under ASan.
inline std::vector<char> make_area(std::string_view bytes = {}) {
  std::vector<char> area(kAreaSize);
  for (std::size_t i = 0; i < kAreaSize; ++i)
    area[i] = i < bytes.size() ? bytes[i] : marker_byte(i);
  return area;
}

// Starts with every variable that the reader and the path functions
// consult unset; set() changes one more. All is restored, newest first.
class CleanEnv {
 public:
  CleanEnv() {
    for (const char* name :
         {"VX_PORT", "VX_INSTHOME", "VORLAXEN_DIR", "VX_DAEMONHOME", "VORLAXEN_INFODIR",
          "SYSODBCINI", "SYSVXCONNECTINI", "VX_SNMP_INI", "UNIXSOCKPATH"})
      set(name, std::nullopt);
  }
  CleanEnv(const CleanEnv&) = delete;
  CleanEnv& operator=(const CleanEnv&) = delete;
  ~CleanEnv() {
    while (!guards_.empty()) guards_.pop_back();
  }
  void set(std::string name, std::optional<std::string> value) {
    guards_.push_back(std::make_unique<ScopedEnv>(std::move(name), std::move(value)));
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> guards_;
};

}  // namespace vxtest
