#include "show.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string_view>

#include "search.h"

namespace {

constexpr int kRawFields = 6;

// The raw texts, each ending at its NUL; a text that does not end inside
// the record area runs to the area's end, and fields past it are empty.
void split_raw_fields(std::string_view area, std::string_view* fields) {
  size_t pos = 0;
  for (int i = 0; i < kRawFields; ++i) {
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

// The record's bytes: the area up to the sixth field's NUL.
std::string_view record_bytes(std::string_view area) {
  size_t end = 0;
  for (int i = 0; i < kRawFields && end < area.size(); ++i) {
    const size_t nul = area.find('\0', end);
    end = nul == std::string_view::npos ? area.size() : nul + 1;
  }
  return area.substr(0, end);
}

}  // namespace

void Report::line(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int put = std::vfprintf(out_, format, ap);
  va_end(ap);
  if (put < 0 && !failed_) {
    failed_ = true;
    err_ = errno;
  }
}

Status Report::finish(const char* prog) {
  if (std::fflush(out_) != 0 && !failed_) {
    failed_ = true;
    err_ = errno;
  }
  if (failed_ || std::ferror(out_)) {
    return Status::failure(err_ != 0 ? err_ : EIO, "%s: error writing standard output", prog);
  }
  return Status();
}

Status read_shown_file(const char* prog, const char* file, ShownFile* shown) {
  UniqueFd fd;
  VXP_TRY(open_product(prog, file, true, &fd));
  PlaceholderSearch search(placeholder_text(), kRecordAreaSize);
  std::vector<int64_t> offsets;
  VXP_TRY(find_blocks(&search, fd.get(), prog, file, &offsets));
  std::vector<std::string> areas;
  VXP_TRY(read_areas(fd.get(), prog, file, offsets, &areas));
  const size_t first = first_installed(areas);
  VXP_TRY(parse_record(prog, file, areas[first], &shown->record));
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

void print_parsed(Report* report, const InstanceInfo& info) {
  report->line("  instance name  '%s'\n", visible(info.instance_name).c_str());
  report->line("  daemon port     %d\n", info.daemon_port);
  report->line("  admin name     '%s'\n", visible(info.admin_name).c_str());
  report->line("  instance home  '%s'\n", visible(info.instance_home).c_str());
  report->line("  daemon home    '%s'\n", visible(info.daemon_home).c_str());
  report->line("  access ctl     %s\n", info.access_ctl ? "on" : "off");
}

Status print_report(const char* prog, const char* file, const ShownFile& shown, FILE* out) {
  std::string_view fields[kRawFields];
  split_raw_fields(std::string_view(shown.record.area, sizeof shown.record.area), fields);
  Report report(out);
  report.line("%s:\n", visible(file).c_str());
  print_parsed(&report, shown.record.info);
  report.line("raw information:\n");
  static const char* const kRawLabels[kRawFields] = {"instance name  ", "daemon port    ",
                                                     "admin name     ", "instance home  ",
                                                     "daemon home    ", "access ctl     "};
  for (int i = 0; i < kRawFields; ++i) {
    report.line("  %s'%s'\n", kRawLabels[i], visible(fields[i]).c_str());
  }
  if (shown.blocks > 1) {
    report.line("placeholder blocks: %d, %d with another record, %d without a record\n",
                shown.blocks, shown.other_records, shown.pristine);
  }
  return report.finish(prog);
}

Status do_show(const char* prog, const char* file) {
  ShownFile shown;
  VXP_TRY(read_shown_file(prog, file, &shown));
  return print_report(prog, file, shown, stdout);
}
