// A JSON text (RFC 8259) built in memory: objects, arrays, strings,
// integers, booleans and null, with the commas put where they belong.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/utf8.h"

/// Builds one JSON value. Strings are taken as bytes: valid UTF-8 is kept
/// as it is; '"' and '\' are escaped; bytes below 0x20 and 0x7f become
/// \u00XX; a byte that is not part of valid UTF-8 becomes \udcXX (U+DC00
/// plus the byte, as Python's surrogateescape reads it), so that a reader
/// gets the exact bytes back and the byte 0xff differs from "\u00ff".
class JsonWriter {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  /// The name of the next member of the open object.
  void key(std::string_view name);
  void string(std::string_view bytes);
  void number(int64_t value);
  void boolean(bool value);
  void null();
  /// A value already written as JSON text (by another JsonWriter).
  void raw(std::string_view json);

  /// The text so far; complete once every object and array is ended.
  const std::string& text() const { return out_; }

 private:
  void before_value();

  std::string out_;
  std::vector<bool> first_;  // per open container: no member written yet
  bool after_key_ = false;
};

/// bytes as the inside of a JSON string (without the quotes).
std::string json_escape(std::string_view bytes);
