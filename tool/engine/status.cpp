#include "engine/status.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/utf8.h"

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

// text split at its line breaks onto *lines: the first line named as
// first says, the others as rest says.
void append_lines(std::vector<MessageLine>* lines, std::string_view text, Naming first,
                  Naming rest) {
  Naming naming = first;
  while (true) {
    const size_t nl = text.find('\n');
    lines->push_back({naming, std::string(text.substr(0, nl))});
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
    naming = rest;
  }
}

__attribute__((format(printf, 3, 0))) std::vector<MessageLine> compose(Naming naming, int err,
                                                                       const char* format,
                                                                       va_list ap) {
  std::string message = vformat(format, ap);
  if (err != 0) {
    message += ": ";
    message += std::strerror(err);
  }
  std::vector<MessageLine> lines;
  append_lines(&lines, message, naming, Naming::kAsIs);
  return lines;
}

}  // namespace

Status Status::failure(int err, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Status status(kExitFailed, err, compose(Naming::kNamed, err, format, ap));
  va_end(ap);
  return status;
}

Status Status::failure_with(ExitStatus exit_status, int err, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Status status(exit_status, err, compose(Naming::kNamed, err, format, ap));
  va_end(ap);
  return status;
}

Status Status::bare_failure(int err, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Status status(kExitFailed, err, compose(Naming::kBare, err, format, ap));
  va_end(ap);
  return status;
}

Status Status::failure_as(ExitStatus exit_status, Naming naming, int err, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Status status(exit_status, err, compose(naming, err, format, ap));
  va_end(ap);
  return status;
}

Status Status::with_line(const char* format, ...) const {
  va_list ap;
  va_start(ap, format);
  Status status = *this;
  append_lines(&status.lines_, vformat(format, ap), Naming::kNamed, Naming::kAsIs);
  va_end(ap);
  return status;
}

Status Status::with_text(Naming naming, const char* format, ...) const {
  va_list ap;
  va_start(ap, format);
  Status status = *this;
  append_lines(&status.lines_, vformat(format, ap), naming, naming);
  va_end(ap);
  return status;
}

Status Status::with_exit_status(ExitStatus exit_status) const {
  Status status = *this;
  status.exit_status_ = exit_status;
  return status;
}

Status Status::with_lines_of(const Status& more) const {
  Status status = *this;
  status.lines_.insert(status.lines_.end(), more.lines_.begin(), more.lines_.end());
  return status;
}

Status Status::with_every_line_named() const {
  Status status = *this;
  for (MessageLine& line : status.lines_) line.naming = Naming::kNamed;
  return status;
}

Status Status::because(Cause cause) const {
  Status status = *this;
  if (!ok()) status.cause_ = cause;
  return status;
}

Status Status::concerning(std::string_view file) const {
  Status status = *this;
  if (!ok()) status.file_.assign(file);
  return status;
}

std::string Status::message() const {
  std::string out;
  for (const MessageLine& line : lines_) {
    if (&line != &lines_.front()) out += '\n';
    out += line.text;
  }
  return out;
}

std::string Status::text(std::string_view program, bool name_bare_first) const {
  std::string out;
  for (const MessageLine& line : lines_) {
    const bool first = &line == &lines_.front();
    if (!first) out += '\n';
    if (line.naming == Naming::kNamed ||
        (first && name_bare_first && line.naming == Naming::kBare)) {
      out += program;
      out += ": ";
    }
    out += line.text;
  }
  return out;
}

namespace {

void append_escape(std::string* out, unsigned char byte) {
  static const char kHex[] = "0123456789abcdef";
  *out += "\\x";
  *out += kHex[byte >> 4];
  *out += kHex[byte & 0xf];
}

}  // namespace

// A terminal acts on C0 and C1 controls: C1 ones arrive as their UTF-8
// form (U+0080 to U+009F, 0xc2 0x80-0x9f) or, to a terminal that reads
// Latin-1, as single bytes 0x80-0x9f.
std::string visible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7f) {
        append_escape(&out, byte);
      } else if (byte == '\\') {
        // Doubled, so that no name can pass for an escape.
        out += "\\\\";
      } else {
        out += text[i];
      }
      ++i;
      continue;
    }
    const size_t len = utf8_sequence_length(text.substr(i));
    if (len == 2 && byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      append_escape(&out, byte);
      append_escape(&out, static_cast<unsigned char>(text[i + 1]));
    } else if (len > 0) {
      out.append(text.substr(i, len));
    } else if (byte <= 0x9f) {
      append_escape(&out, byte);
    } else {
      out += text[i];
      ++i;
      continue;
    }
    i += len > 0 ? len : 1;
  }
  return out;
}
