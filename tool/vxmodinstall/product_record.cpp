#include "product_record.h"

#include <cstring>

#include "search.h"

namespace {

constexpr int kFields = 6;

// The area up to the sixth field's NUL (all of it with fewer NULs).
std::string_view record_part(std::string_view area) {
  size_t end = 0;
  for (int i = 0; i < kFields && end < area.size(); ++i) {
    const size_t nul = area.find('\0', end);
    end = nul == std::string_view::npos ? area.size() : nul + 1;
  }
  return area.substr(0, end);
}

bool is_marker_text(std::string_view area) {
  return area == placeholder_text().substr(0, kRecordAreaSize);
}

}  // namespace

ParsedRecord& ParsedRecord::operator=(const ParsedRecord& other) {
  if (this == &other) return *this;
  area = other.area;
  record = other.record;
  info = InstanceInfo{};
  vxc_get_instance_info(area.c_str(), &info, 0);
  return *this;
}

std::string join_fields(const char* instance, int port, const char* admin, const char* insthome,
                        const char* daemonhome, bool accctl) {
  std::string out;
  for (const std::string& f :
       {std::string(instance), std::to_string(port), std::string(admin), std::string(insthome),
        std::string(daemonhome), std::string(accctl ? "Y" : "N")}) {
    out += f;
    out += '\0';
  }
  return out;
}

BlockState classify_area(std::string_view area, std::optional<ParsedRecord>* record) {
  record->reset();
  if (area.size() != static_cast<size_t>(kRecordAreaSize)) return BlockState::kMalformed;
  if (is_marker_text(area)) return BlockState::kPristine;
  ParsedRecord parsed;
  parsed.area.assign(area);
  if (vxc_get_instance_info(parsed.area.c_str(), &parsed.info, 0) != 0) {
    return BlockState::kMalformed;
  }
  const InstanceInfo& i = parsed.info;
  // The record must say what it holds: joined again, it gives its bytes.
  const std::string joined = join_fields(i.instance_name, i.daemon_port, i.admin_name,
                                         i.instance_home, i.daemon_home, i.access_ctl != 0);
  if (i.daemon_port < 0 || (i.access_ctl != 0 && i.access_ctl != 1) ||
      joined.size() > area.size() || area.substr(0, joined.size()) != joined) {
    return BlockState::kMalformed;
  }
  parsed.record.assign(record_part(area));
  *record = std::move(parsed);
  return BlockState::kInstalled;
}

FileRecords classify_file(const ProductFile& file) {
  FileRecords out;
  for (const std::string& area : file.areas) {
    std::optional<ParsedRecord> record;
    const BlockState state = classify_area(area, &record);
    out.states.push_back(state);
    out.records.push_back(std::move(record));
    out.installed += state == BlockState::kInstalled;
    out.pristine += state == BlockState::kPristine;
    out.malformed += state == BlockState::kMalformed;
  }
  return out;
}

const ParsedRecord* FileRecords::common() const {
  const ParsedRecord* first = nullptr;
  for (const auto& r : records) {
    if (!r) continue;
    if (first == nullptr) {
      first = &*r;
    } else if (r->record != first->record) {
      return nullptr;
    }
  }
  return first;
}

bool FileRecords::disagrees() const {
  return installed > 1 && common() == nullptr;
}
