#include "engine/output.h"

#include <cerrno>
#include <cstdarg>

Output Output::standard() {
  return Output(stdout, stderr);
}

void Output::line(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int put = std::vfprintf(reports_, format, ap);
  va_end(ap);
  if (put < 0 && !failed_) {
    failed_ = true;
    err_ = errno;
  }
}

Status Output::finish_report(const char* prog) {
  if (std::fflush(reports_) != 0 && !failed_) {
    failed_ = true;
    err_ = errno;
  }
  if (failed_ || std::ferror(reports_)) {
    return Status::failure(err_ != 0 ? err_ : EIO, "%s: error writing standard output", prog);
  }
  return Status();
}

void Output::message(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), messages_);
  std::fputc('\n', messages_);
}

int Output::fail(const Status& status) {
  if (status.ok()) return kExitOk;
  message(status.message());
  return status.exit_status();
}
