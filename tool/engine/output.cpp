#include "engine/output.h"

#include <cerrno>
#include <cstdarg>

namespace {

std::string& the_program_name() {
  static std::string name;
  return name;
}

}  // namespace

const std::string& program_name() {
  return the_program_name();
}

void set_program_name(std::string_view name) {
  the_program_name().assign(name);
}

std::string named_line(std::string_view text) {
  std::string line = program_name();
  line += ": ";
  line += text;
  line += '\n';
  return line;
}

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

void Output::report(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), reports_) != text.size() && !failed_) {
    failed_ = true;
    err_ = errno;
  }
}

void Output::named_report_line(std::string_view text) {
  report(named_line(text));
}

Status Output::finish_report() {
  if (std::fflush(reports_) != 0 && !failed_) {
    failed_ = true;
    err_ = errno;
  }
  if (failed_ || std::ferror(reports_)) {
    return Status::failure(err_ != 0 ? err_ : EIO, "error writing standard output");
  }
  return Status();
}

void Output::notice(Naming naming, std::string_view text) {
  if (verbosity_ == Verbosity::kQuiet) return;
  // One write, so that a notice from another thread does not land inside.
  std::string line;
  if (naming == Naming::kNamed) line = program_name() + ": ";
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), messages_);
  std::fflush(messages_);
}

std::string Output::text_of(const Status& status) const {
  return status.text(program_name(), names_ == MessageNames::kNameFirstLine);
}

int Output::fail(const Status& status) {
  if (status.ok()) return kExitOk;
  const std::string text = text_of(status) + '\n';
  std::fwrite(text.data(), 1, text.size(), messages_);
  std::fflush(messages_);
  return status.exit_status();
}
