#include "vxpatchinst/show.h"

#include <string>
#include <string_view>
#include <vector>

#include "engine/block_layout.h"
#include "engine/product_file.h"
#include "engine/search.h"

Status read_shown_file(const char* file, ShownFile* shown) {
  UniqueFd fd;
  VXP_TRY(open_product(file, true, &fd));
  PlaceholderSearch search(placeholder_text(), kRecordAreaSize);
  std::vector<int64_t> offsets;
  VXP_TRY(find_blocks(&search, fd.get(), file, &offsets));
  offsets = blocks_in_file(offsets);
  if (offsets.empty()) {
    return Status::failure(0, "Can't find pattern in %s.", visible(file).c_str());
  }
  std::vector<std::string> areas;
  VXP_TRY(read_areas(fd.get(), file, offsets, &areas));
  const size_t first = first_installed(areas);
  VXP_TRY(parse_record(file, areas[first], &shown->record));
  shown->blocks = static_cast<int>(areas.size());
  const std::string_view shown_record = record_bytes(areas[first]);
  for (const std::string& area : areas) {
    if (is_pristine(area)) {
      ++shown->pristine;
    } else if (record_bytes(area) != shown_record) {
      ++shown->other_records;
    }
  }
  return close_file(std::move(fd), file);
}

void print_parsed(Output* report, const InstanceInfo& info) {
  for (const FieldSpec& field : kRecordFieldSpecs) {
    // A number stands where the texts' opening quote does.
    const char* gap = field.kind == FieldKind::kPort ? " " : "";
    report->line("  %s%s%s\n", field.label, gap, shown_value(info, field).c_str());
  }
}

Status print_report(const char* file, const ShownFile& shown, Output* out) {
  std::string_view fields[kRecordFields];
  split_raw_fields(std::string_view(shown.record.area, sizeof shown.record.area), fields);
  Output& report = *out;
  report.line("%s:\n", visible(file).c_str());
  print_parsed(&report, shown.record.info);
  report.line("raw information:\n");
  for (int i = 0; i < kRecordFields; ++i) {
    report.line("  %s'%s'\n", kRecordFieldSpecs[i].label, visible(fields[i]).c_str());
  }
  if (shown.blocks > 1) {
    report.line("placeholder blocks: %d, %d with another record, %d without a record\n",
                shown.blocks, shown.other_records, shown.pristine);
  }
  return report.finish_report();
}
