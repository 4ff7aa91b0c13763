#include "show.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string_view>

namespace {

constexpr int kRawFields = 6;

// Remembers the first failed write to the stream.
struct Report {
  FILE* out;
  int err = 0;
  bool failed = false;

  __attribute__((format(printf, 2, 3))) void line(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int put = std::vfprintf(out, format, ap);
    va_end(ap);
    if (put < 0 && !failed) {
      failed = true;
      err = errno;
    }
  }

  Status finish(const char* prog) {
    if (std::fflush(out) != 0 && !failed) {
      failed = true;
      err = errno;
    }
    if (failed || std::ferror(out)) {
      return Status::failure(err != 0 ? err : EIO, "%s: error writing standard output", prog);
    }
    return Status();
  }
};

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

}  // namespace

Status read_shown_record(const char* prog, const char* file, CurrentRecord* record) {
  UniqueFd fd;
  VXP_TRY(open_product(prog, file, true, &fd));
  PlaceholderSearch search(placeholder_text(), kRecordAreaSize);
  int64_t offset = -1;
  VXP_TRY(find_block(&search, fd.get(), prog, file, &offset));
  VXP_TRY(read_record(fd.get(), prog, file, offset, record));
  return close_file(std::move(fd), file);
}

Status print_report(const char* prog, const char* file, const CurrentRecord& record, FILE* out) {
  const InstanceInfo& info = record.info;
  std::string_view fields[kRawFields];
  split_raw_fields(std::string_view(record.area, sizeof record.area), fields);
  Report report{out};
  report.line("%s:\n", visible(file).c_str());
  report.line("  instance name  '%s'\n", visible(info.instance_name).c_str());
  report.line("  daemon port     %d\n", info.daemon_port);
  report.line("  admin name     '%s'\n", visible(info.admin_name).c_str());
  report.line("  instance home  '%s'\n", visible(info.instance_home).c_str());
  report.line("  daemon home    '%s'\n", visible(info.daemon_home).c_str());
  report.line("  access ctl     %s\n", info.access_ctl ? "on" : "off");
  report.line("raw information:\n");
  static const char* const kRawLabels[kRawFields] = {"instance name  ", "daemon port    ",
                                                     "admin name     ", "instance home  ",
                                                     "daemon home    ", "access ctl     "};
  for (int i = 0; i < kRawFields; ++i) {
    report.line("  %s'%s'\n", kRawLabels[i], visible(fields[i]).c_str());
  }
  return report.finish(prog);
}

Status do_show(const char* prog, const char* file) {
  CurrentRecord record;
  VXP_TRY(read_shown_record(prog, file, &record));
  return print_report(prog, file, record, stdout);
}
