#include "engine/record_format.h"

#include <cstring>

const FieldSpec kRecordFieldSpecs[kRecordFields] = {
    {"instance name", "instance name  ", "instance", VXC_INSTANCE_NAME_MAX, FieldKind::kText,
     &InstanceInfo::instance_name, nullptr},
    {"port", "daemon port    ", "port", 0, FieldKind::kPort, nullptr, &InstanceInfo::daemon_port},
    {"admin name", "admin name     ", "admin", VXC_ADMIN_NAME_MAX, FieldKind::kText,
     &InstanceInfo::admin_name, nullptr},
    {"instance home", "instance home  ", "insthome", VXC_INSTANCE_HOME_MAX, FieldKind::kText,
     &InstanceInfo::instance_home, nullptr},
    {"daemon home", "daemon home    ", "daemonhome", VXC_DAEMON_HOME_MAX, FieldKind::kText,
     &InstanceInfo::daemon_home, nullptr},
    {"access control", "access ctl     ", "accctl", 0, FieldKind::kSwitch, nullptr,
     &InstanceInfo::access_ctl},
};

std::string stored_text(const InstanceInfo& info, const FieldSpec& field) {
  switch (field.kind) {
    case FieldKind::kText:
      return info.*field.text;
    case FieldKind::kPort:
      return port_text(info.*field.number);
    case FieldKind::kSwitch:
      break;
  }
  return info.*field.number != 0 ? "Y" : "N";
}

std::string shown_value(const InstanceInfo& info, const FieldSpec& field) {
  switch (field.kind) {
    case FieldKind::kText: {
      // Appended piece by piece: GCC 12 warns wrongly about a literal added
      // to a string (-Wrestrict).
      std::string quoted(1, '\'');
      quoted += visible(info.*field.text);
      quoted += '\'';
      return quoted;
    }
    case FieldKind::kPort:
      return std::to_string(info.*field.number);
    case FieldKind::kSwitch:
      break;
  }
  return info.*field.number != 0 ? "on" : "off";
}

bool same_field(const InstanceInfo& a, const InstanceInfo& b, const FieldSpec& field) {
  switch (field.kind) {
    case FieldKind::kText:
      return std::string_view(a.*field.text) == b.*field.text;
    case FieldKind::kPort:
      return a.*field.number == b.*field.number;
    case FieldKind::kSwitch:
      break;
  }
  return (a.*field.number != 0) == (b.*field.number != 0);
}

namespace {

// The merged field: the given text when there is one, else the stored one.
const char* given_or(const char* given, const char* stored) {
  return given[0] != '\0' ? given : stored;
}

Status check_field(const FieldSpec& field, const char* text) {
  switch (field.kind) {
    case FieldKind::kText:
      if (const size_t len = std::strlen(text); len > field.longest) {
        return Status::failure(0, "%s is too long (%zu characters, at most %zu)", field.name, len,
                               field.longest);
      }
      return Status();
    case FieldKind::kPort:
      if (!is_port_text(text)) {
        return Status::failure(0, "port '%s' is not a decimal number from 0 to 65535",
                               visible(text).c_str());
      }
      return Status();
    case FieldKind::kSwitch:
      if (std::strcmp(text, "Y") != 0 && std::strcmp(text, "N") != 0) {
        return Status::failure(0, "access control '%s' is not Y or N", visible(text).c_str());
      }
      return Status();
  }
  return Status();
}

}  // namespace

std::string construct_replacement_str(const char* const* strings) {
  std::string joined;
  for (const char* const* s = strings; *s != nullptr; ++s) {
    joined += *s;
    joined += '\0';
  }
  return joined;
}

bool is_port_text(std::string_view text) {
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return false;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return is_port_number(value);
}

std::string port_text(int port) {
  char text[32];
  vxc_snprintf(text, int{sizeof text}, nullptr, "%d", port);
  return text;
}

std::string join_record(const InstanceInfo& info) {
  std::string joined;
  for (const FieldSpec& field : kRecordFieldSpecs) {
    joined += stored_text(info, field);
    joined += '\0';
  }
  return joined;
}

void split_raw_fields(std::string_view area, std::string_view fields[kRecordFields]) {
  size_t pos = 0;
  for (int i = 0; i < kRecordFields; ++i) {
    if (pos >= area.size()) {
      fields[i] = std::string_view();
      continue;
    }
    const size_t nul = area.find('\0', pos);
    const size_t end = nul == std::string_view::npos ? area.size() : nul;
    fields[i] = area.substr(pos, end - pos);
    pos = end + 1;
  }
}

std::string_view record_bytes(std::string_view area) {
  size_t end = 0;
  for (int i = 0; i < kRecordFields && end < area.size(); ++i) {
    const size_t nul = area.find('\0', end);
    end = nul == std::string_view::npos ? area.size() : nul + 1;
  }
  return area.substr(0, end);
}

bool is_pristine(std::string_view area) {
  return area == placeholder_text().substr(0, kRecordAreaSize);
}

size_t first_installed(const std::vector<std::string>& areas) {
  for (size_t i = 0; i < areas.size(); ++i)
    if (!is_pristine(areas[i])) return i;
  return 0;
}

Status parse_record(const char* file, std::string_view area, CurrentRecord* record) {
  std::memcpy(record->area, area.data(), sizeof record->area);
  if (vxc_get_instance_info(record->area, &record->info, 0) != 0) {
    return Status::failure(0, "cannot extract patched info from %s", visible(file).c_str());
  }
  return Status();
}

bool reads_back_faithfully(const CurrentRecord& record) {
  // A port outside 0 to 65535 (a sign, or too large for a TCP port) can be
  // stored as "%d" writes it and still be no port: it would never be probed.
  if (record.info.daemon_port < 0 || record.info.daemon_port > 65535) return false;
  const std::string joined = join_record(record.info);
  return joined.size() <= static_cast<size_t>(kRecordAreaSize) &&
         std::memcmp(joined.data(), record.area, joined.size()) == 0;
}

bool reads_back_faithfully(const char* area) {
  CurrentRecord record;
  return parse_record("", std::string_view(area, kRecordAreaSize), &record).ok() &&
         reads_back_faithfully(record);
}

Status check_install_strings(const char* file, const char* const* strings) {
  int count = 0;
  while (strings[count] != nullptr) ++count;
  if (count < kRecordFields) {
    return Status::failure(0,
                           "-install needs six strings (instance name, port, admin name, "
                           "instance home, daemon home, access control); %d given",
                           count);
  }
  // The texts first, then the port, then access control.
  for (const FieldKind kind : {FieldKind::kText, FieldKind::kPort, FieldKind::kSwitch}) {
    for (int i = 0; i < kRecordFields; ++i) {
      if (kRecordFieldSpecs[i].kind == kind) VXP_TRY(check_field(kRecordFieldSpecs[i], strings[i]));
    }
  }
  const std::string joined = construct_replacement_str(strings);
  if (joined.size() > static_cast<size_t>(kRecordAreaSize)) {
    return Status::failure(
        0, "replacement strings too long for %s (%zu bytes, the record area holds %d)",
        visible(file).c_str(), joined.size(), kRecordAreaSize);
  }
  return Status();
}

std::string merge_record(const Options& options, const InstanceInfo& current) {
  InstanceInfo merged = current;
  merged.instance_name = given_or(options.inst_name, current.instance_name);
  merged.daemon_port = options.port != kNotGiven ? options.port : current.daemon_port;
  merged.admin_name = given_or(options.admin_name, current.admin_name);
  merged.instance_home = given_or(options.inst_home, current.instance_home);
  merged.daemon_home = given_or(options.daemon_home, current.daemon_home);
  merged.access_ctl = options.accctl != kNotGiven ? options.accctl : current.access_ctl == 1;
  return join_record(merged);
}
