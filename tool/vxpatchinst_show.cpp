// The show report: the record as parsed, then its six raw texts.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "vxpatchinst.h"

namespace {

constexpr int kRawFields = 6;

// Remembers the first failed write to standard output.
struct Report {
  int err = 0;
  bool failed = false;

  __attribute__((format(printf, 2, 3))) void line(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int put = std::vprintf(format, ap);
    va_end(ap);
    if (put < 0 && !failed) {
      failed = true;
      err = errno;
    }
  }

  void finish() {
    if (std::fflush(stdout) != 0 && !failed) {
      failed = true;
      err = errno;
    }
    if (failed || std::ferror(stdout)) {
      die("%s: error writing standard output: %s", prog_name, std::strerror(err != 0 ? err : EIO));
    }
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

void do_show(const char* file) {
  int raw = -1;
  if (!open_file(file, &raw, 1)) die("%s: can't open file '%s'", prog_name, file);
  ToolFd fd(raw);
  const int64_t offset = find_block(fd.get(), file, kRecordAreaSize);
  InstanceInfo info{};
  read_record_area(fd.get(), file, offset, &info);
  kmp_cleanup();
  close_file(fd.release());

  std::string_view fields[kRawFields];
  split_raw_fields(std::string_view(patch_buf, sizeof patch_buf), fields);
  Report out;
  out.line("%s:\n", file);
  out.line("  instance name  '%s'\n", info.instance_name);
  out.line("  daemon port     %d\n", info.daemon_port);
  out.line("  admin name     '%s'\n", info.admin_name);
  out.line("  instance home  '%s'\n", info.instance_home);
  out.line("  daemon home    '%s'\n", info.daemon_home);
  out.line("  access ctl     %s\n", info.access_ctl ? "on" : "off");
  out.line("raw information:\n");
  static const char* const kRawLabels[kRawFields] = {"instance name  ", "daemon port    ",
                                                     "admin name     ", "instance home  ",
                                                     "daemon home    ", "access ctl     "};
  for (int i = 0; i < kRawFields; ++i) {
    out.line("  %s'%.*s'\n", kRawLabels[i], static_cast<int>(fields[i].size()), fields[i].data());
  }
  out.finish();
}
