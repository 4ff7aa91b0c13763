#include "vxmodinstall/json_writer.h"

#include <cassert>

std::string json_escape(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto byte = static_cast<unsigned char>(bytes[0]);
    const bool control = byte < 0x20 || byte == 0x7f;
    const size_t len = control ? 0 : utf8_sequence_length(bytes);
    if (len == 0) {
      out += control ? "\\u00" : "\\udc";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
      bytes.remove_prefix(1);
      continue;
    }
    if (byte == '"' || byte == '\\') out += '\\';
    out.append(bytes.substr(0, len));
    bytes.remove_prefix(len);
  }
  return out;
}

// A value after a key gets no comma, since the key already took it: in {"a":1,"b":2} only the call
// from key("b") adds one. At the top level the stack is empty and nothing is written.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

void JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  first_.push_back(true);
}

void JsonWriter::end_object() {
  assert(!first_.empty() && !after_key_ && "an object is open and has no dangling key");
  first_.pop_back();
  out_ += '}';
}

void JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  first_.push_back(true);
}

void JsonWriter::end_array() {
  assert(!first_.empty() && "an array is open");
  first_.pop_back();
  out_ += ']';
}

void JsonWriter::key(std::string_view name) {
  before_value();
  out_ += '"';
  out_ += json_escape(name);
  out_ += "\":";
  after_key_ = true;
}

void JsonWriter::string(std::string_view bytes) {
  before_value();
  out_ += '"';
  out_ += json_escape(bytes);
  out_ += '"';
}

void JsonWriter::number(int64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::raw(std::string_view json) {
  before_value();
  out_ += json;
}
