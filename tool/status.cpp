#include "status.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

__attribute__((format(printf, 1, 0))) std::string vformat(const char* format, va_list ap) {
  va_list again;
  va_copy(again, ap);
  const int len = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  if (len <= 0) return std::string();
  std::string out(static_cast<size_t>(len), '\0');
  std::vsnprintf(out.data(), out.size() + 1, format, ap);
  return out;
}

__attribute__((format(printf, 2, 0))) std::string compose(int err, const char* format, va_list ap) {
  std::string message = vformat(format, ap);
  if (err != 0) {
    message += ": ";
    message += std::strerror(err);
  }
  return message;
}

}  // namespace

Status Status::failure(int err, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Status status(kExitFailed, err, compose(err, format, ap));
  va_end(ap);
  return status;
}

Status Status::with_line(const char* format, ...) const {
  va_list ap;
  va_start(ap, format);
  Status status(exit_status_, err_, message_ + "\n" + vformat(format, ap));
  va_end(ap);
  return status;
}

Status Status::failure_with(ExitStatus exit_status, int err, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Status status(exit_status, err, compose(err, format, ap));
  va_end(ap);
  return status;
}

std::string visible(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      out += c;
      continue;
    }
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
  }
  return out;
}
