// The one place of the tool that prints: reports on one stream (standard
// output), messages on another (standard error). A front end makes one
// Output at its entry point and hands it to whatever reports; every piece
// below returns a Status instead of printing.
#pragma once

#include <cstdio>
#include <string_view>

#include "engine/status.h"

/// Prints reports and messages. The streams are not owned.
class Output {
 public:
  /// reports and messages must stay open while the Output is used.
  Output(FILE* reports, FILE* messages) : reports_(reports), messages_(messages) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  /// An Output on standard output and standard error.
  static Output standard();

  /// One formatted piece of a report; the first failed write is kept for
  /// finish_report().
  void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
  /// Flushes the report. Fails with "%s: error writing standard output"
  /// (and the system's reason; EIO when none was seen) when a write or the
  /// flush failed.
  Status finish_report(const char* prog);

  /// Prints text and a newline as a message.
  void message(std::string_view text);
  /// Prints the message of a failure and a newline; returns its exit
  /// status (kExitOk for success, which prints nothing).
  int fail(const Status& status);

 private:
  FILE* reports_;
  FILE* messages_;
  int err_ = 0;
  bool failed_ = false;
};
