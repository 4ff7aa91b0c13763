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
  report->line("  instance name  '%s'\n", visible(info.instance_name).c_str());
  report->line("  daemon port     %d\n", info.daemon_port);
  report->line("  admin name     '%s'\n", visible(info.admin_name).c_str());
  report->line("  instance home  '%s'\n", visible(info.instance_home).c_str());
  report->line("  daemon home    '%s'\n", visible(info.daemon_home).c_str());
  report->line("  access ctl     %s\n", info.access_ctl ? "on" : "off");
}

Status print_report(const char* file, const ShownFile& shown, Output* out) {
  std::string_view fields[kRecordFields];
  split_raw_fields(std::string_view(shown.record.area, sizeof shown.record.area), fields);
  Output& report = *out;
  report.line("%s:\n", visible(file).c_str());
  print_parsed(&report, shown.record.info);
  report.line("raw information:\n");
  static const char* const kRawLabels[kRecordFields] = {"instance name  ", "daemon port    ",
                                                        "admin name     ", "instance home  ",
                                                        "daemon home    ", "access ctl     "};
  for (int i = 0; i < kRecordFields; ++i) {
    report.line("  %s'%s'\n", kRawLabels[i], visible(fields[i]).c_str());
  }
  if (shown.blocks > 1) {
    report.line("placeholder blocks: %d, %d with another record, %d without a record\n",
                shown.blocks, shown.other_records, shown.pristine);
  }
  return report.finish_report();
}
