// The one place of the tool that prints: reports on one stream (standard
// output), messages and notices on another (standard error), the program's
// name put before a message's named lines here and nowhere else. A front
// end makes one Output at its entry point and hands it to whatever reports;
// every piece below returns a Status instead of printing.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "engine/status.h"

/// How a program names its failures' bare first lines (see Naming).
enum class MessageNames {
  kAsWorded,       // as each line says
  kNameFirstLine,  // the first line of every message carries the name
};

/// How much a run says beside its report and its failure.
enum class Verbosity {
  kQuiet,   // no notices
  kNormal,  // notices as they happen
};

/// Prints reports, notices and messages. The streams are not owned.
class Output {
 public:
  /// reports and messages must stay open while the Output is used.
  Output(FILE* reports, FILE* messages) : reports_(reports), messages_(messages) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  /// An Output on standard output and standard error.
  static Output standard();

  void set_message_names(MessageNames names) { names_ = names; }
  void set_verbosity(Verbosity verbosity) { verbosity_ = verbosity; }

  /// One formatted piece of a report; the first failed write is kept for
  /// finish_report().
  void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
  /// A piece of a report as it is.
  void report(std::string_view text);
  /// A line of a report that starts with the program's name: "NAME: text".
  void named_report_line(std::string_view text);
  /// Flushes the report. Fails with "error writing standard output" (and
  /// the system's reason; EIO when none was seen) when a write or the flush
  /// failed.
  Status finish_report();

  /// Prints text, one line, on the message stream now (a run that waits
  /// says so while it waits), with the program's name when naming asks for
  /// it; nothing when the run is quiet.
  void notice(Naming naming, std::string_view text);
  /// The message of a failure as fail() prints it, without the last line
  /// break (for a report that quotes it).
  std::string text_of(const Status& status) const;
  /// Prints the message of a failure and a newline; returns its exit
  /// status (kExitOk for success, which prints nothing).
  int fail(const Status& status);

 private:
  FILE* reports_;
  FILE* messages_;
  MessageNames names_ = MessageNames::kAsWorded;
  Verbosity verbosity_ = Verbosity::kNormal;
  int err_ = 0;
  bool failed_ = false;
};

/// "NAME: text" and a line break, for a report line built before it is
/// printed.
std::string named_line(std::string_view text);

/// The name the running program was started as: the last part of argv[0],
/// made visible (run_program() sets it). Output puts it before named lines;
/// a text that mentions the program inside a sentence ("Type 'NAME -help'")
/// quotes it from here.
const std::string& program_name();
void set_program_name(std::string_view name);
