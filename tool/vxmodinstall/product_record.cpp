#include "vxmodinstall/product_record.h"

#include <cstring>

#include "engine/record_format.h"
#include "engine/search.h"

// info points into area, so copying it would leave pointers into the other object's buffer; the
// copy is parsed again instead. With no move operation declared, std::move() of a ParsedRecord
// ends up here too.
ParsedRecord& ParsedRecord::operator=(const ParsedRecord& other) {
  if (this == &other) return *this;
  area = other.area;
  record = other.record;
  info = InstanceInfo{};
  vxc_get_instance_info(area.c_str(), &info, 0);
  return *this;
}

BlockState classify_area(std::string_view area, std::optional<ParsedRecord>* record) {
  record->reset();
  if (area.size() != static_cast<size_t>(kRecordAreaSize)) return BlockState::kMalformed;
  if (is_pristine(area)) return BlockState::kPristine;
  ParsedRecord parsed;
  parsed.area.assign(area);
  // The record must say what it holds: joined again, it gives its bytes.
  if (!reads_back_faithfully(parsed.area.c_str()) ||
      vxc_get_instance_info(parsed.area.c_str(), &parsed.info, 0) != 0) {
    return BlockState::kMalformed;
  }
  parsed.record.assign(record_bytes(area));
  *record = std::move(parsed);
  return BlockState::kInstalled;
}

const AreaClasses::Class& AreaClasses::of(const RecordAreas::Shared& area) {
  const auto [at, added] = classes_.try_emplace(area.get());
  Class& c = at->second;
  if (added) {
    std::optional<ParsedRecord> record;
    c.area = area;
    c.state = classify_area(*area, &record);
    if (record) c.record = std::make_shared<const ParsedRecord>(std::move(*record));
  }
  return c;
}

FileRecords classify_file(const ProductFile& file, AreaClasses* classes) {
  FileRecords out;
  AreaClasses own;
  AreaClasses& known = classes != nullptr ? *classes : own;
  for (size_t i = 0; i < file.areas.size(); ++i) {
    const AreaClasses::Class& c = known.of(file.areas.shared(i));
    const BlockState state = c.state;
    out.states.push_back(state);
    out.records.push_back(c.record);
    out.installed += state == BlockState::kInstalled;
    out.pristine += state == BlockState::kPristine;
    out.malformed += state == BlockState::kMalformed;
  }
  return out;
}

// Compares the record bytes, not whole areas, so bytes after the record don't count. The result
// points into records and lasts only while that vector is unchanged.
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
