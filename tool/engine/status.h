// The outcome of a step of the tool: success, or the message that the
// entry point prints and the exit status it ends the process with.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// The tool's exit statuses.
enum ExitStatus : int {
  kExitOk = 0,
  kExitFailed = 3,     // a mode failed (a file step, the probe's refusal)
  kExitRefused = 255,  // the command line was refused; no socket for the probe
};

/// Why a step failed, where a front end reports causes to a program (one
/// that retries, or runs a recovery, on the cause alone). kNone: not told;
/// the front end decides from the exit status.
enum class Cause : unsigned char {
  kNone,
  kUsage,             // the command line
  kJournalPending,    // an earlier run's journal waits for a recovery
  kLocked,            // a file's lock was not granted in time
  kBusy,              // another run holds the product
  kInUse,             // a process maps or runs the file
  kDaemonRunning,     // the instance's daemon answered
  kOtherRecord,       // a block holds another record than the one asked for
  kNoRecord,          // nothing is installed yet, or a backup is missing
  kMalformed,         // a block holds neither marker text nor a sound record
  kDisagreeing,       // blocks or files hold different records
  kNotAProduct,       // no file carries a placeholder block
  kChangedMeanwhile,  // another program changed a file during the run
  kIo,                // a system step failed
  kAttributes,        // a file's attributes could not be kept
  kDamaged,           // a file could not be put back
};

/// How a line of a message meets the program's name, which only the output
/// layer (engine/output.h) puts in front of it.
enum class Naming : unsigned char {
  kNamed,  // "NAME: " goes before the line
  kBare,   // the line stands as the file steps word it ("Can't create
           // backup file F"); a program that opens every message with its
           // name names such a line when it comes first
  kAsIs,   // always printed exactly as it is: usage text, the option
           // library's lines (which name the program themselves), a line
           // that continues the one before
};

/// One line of a message: its text without the program's name.
struct MessageLine {
  Naming naming = Naming::kNamed;
  std::string text;
};

/// Success, or a failure: the lines of its message (without the program's
/// name and without line breaks), the system's error number behind it (0
/// for none), the exit status, and where told its cause and the file it is
/// about. Steps return it; only the entry point prints it.
class [[nodiscard]] Status {
 public:
  Status() = default;

  /// A failure whose one named line is the formatted text, followed by ": "
  /// and the system's text for err when err is not 0. A line break in the
  /// text starts a line printed as it is.
  static Status failure(int err, const char* format, ...) __attribute__((format(printf, 2, 3)));
  /// The same with another exit status.
  static Status failure_with(ExitStatus exit_status, int err, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  /// A failure (exit 3) whose first line is worded without the program's
  /// name (Naming::kBare): the file steps' fixed texts, such as "Can't
  /// create backup file F".
  static Status bare_failure(int err, const char* format, ...)
      __attribute__((format(printf, 2, 3)));
  /// The same with the first line named as naming says.
  static Status failure_as(ExitStatus exit_status, Naming naming, int err, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  /// This failure with one more named line (no reason appended).
  Status with_line(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  /// This failure with the formatted text as more lines (one per line
  /// break), each named as naming says.
  Status with_text(Naming naming, const char* format, ...) const
      __attribute__((format(printf, 3, 4)));
  /// This failure with another exit status.
  Status with_exit_status(ExitStatus exit_status) const;
  /// This failure with the lines of more after its own.
  Status with_lines_of(const Status& more) const;
  /// This failure with every line named (a front end that quotes a file
  /// step's failure under a line of its own).
  Status with_every_line_named() const;
  /// This failure with its cause told (a success stays one).
  Status because(Cause cause) const;
  /// This failure naming the file it is about (as the caller names it).
  Status concerning(std::string_view file) const;

  bool ok() const { return exit_status_ == kExitOk; }
  ExitStatus exit_status() const { return exit_status_; }
  int error_number() const { return err_; }
  Cause cause() const { return cause_; }
  /// The file the failure is about, or empty.
  const std::string& file() const { return file_; }
  const std::vector<MessageLine>& lines() const { return lines_; }
  /// The lines' texts, one per line, without the program's name.
  std::string message() const;
  /// The message as program prints it: the name before each named line,
  /// and before a bare first line when name_bare_first is set.
  std::string text(std::string_view program, bool name_bare_first = false) const;

 private:
  Status(ExitStatus exit_status, int err, std::vector<MessageLine> lines)
      : exit_status_(exit_status), err_(err), lines_(std::move(lines)) {}

  ExitStatus exit_status_ = kExitOk;
  int err_ = 0;
  std::vector<MessageLine> lines_;
  Cause cause_ = Cause::kNone;
  std::string file_;
};

/// text as it may reach a terminal: a byte below 0x20 and 0x7f, a C1
/// control in its UTF-8 form (0xc2 0x80 to 0xc2 0x9f, both bytes) and a
/// byte 0x80 to 0x9f that is no part of a valid UTF-8 sequence are written
/// as visible escapes (\x1b, \xc2\x9b), and a backslash as two, so that
/// a name holding the four characters of an escape reads as such; valid
/// UTF-8 text and every other byte as they are. For text from outside (file
/// names, option words, record fields, a daemon's reply).
std::string visible(std::string_view text);

/// Returns from the calling function when the step failed.
#define VXP_TRY(expr)                  \
  do {                                 \
    Status status_ = (expr);           \
    if (!status_.ok()) return status_; \
  } while (0)
