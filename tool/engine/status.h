// The outcome of a step of the tool: success, or the message that the
// entry point prints and the exit status it ends the process with.
#pragma once

#include <string>
#include <string_view>
#include <utility>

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

/// Success, or a failure: the message (no trailing newline; the entry point
/// adds one), the system's error number behind it (0 for none) and the
/// exit status. Steps return it; only the entry point prints it.
class [[nodiscard]] Status {
 public:
  Status() = default;

  /// A failure with the formatted message, followed by ": " and the
  /// system's text for err when err is not 0.
  static Status failure(int err, const char* format, ...) __attribute__((format(printf, 2, 3)));
  /// The same with another exit status.
  static Status failure_with(ExitStatus exit_status, int err, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

  /// This failure with one more line of message (no reason appended).
  Status with_line(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  /// This failure with its cause told (a success stays one).
  Status because(Cause cause) const;
  /// This failure naming the file it is about (as the caller names it).
  Status concerning(std::string_view file) const;

  bool ok() const { return exit_status_ == kExitOk; }
  ExitStatus exit_status() const { return exit_status_; }
  const std::string& message() const { return message_; }
  int error_number() const { return err_; }
  Cause cause() const { return cause_; }
  /// The file the failure is about, or empty.
  const std::string& file() const { return file_; }

 private:
  Status(ExitStatus exit_status, int err, std::string message)
      : exit_status_(exit_status), err_(err), message_(std::move(message)) {}

  ExitStatus exit_status_ = kExitOk;
  int err_ = 0;
  std::string message_;
  Cause cause_ = Cause::kNone;
  std::string file_;
};

/// text as it may reach a terminal: a byte below 0x20 and 0x7f, a C1
/// control in its UTF-8 form (0xc2 0x80 to 0xc2 0x9f, both bytes) and a
/// byte 0x80 to 0x9f that is no part of a valid UTF-8 sequence are written
/// as visible escapes (\x1b, \xc2\x9b); valid UTF-8 text and every other
/// byte as they are. For text from outside (file names, option words,
/// record fields, a daemon's reply).
std::string visible(std::string_view text);

/// Returns from the calling function when the step failed.
#define VXP_TRY(expr)                  \
  do {                                 \
    Status status_ = (expr);           \
    if (!status_.ok()) return status_; \
  } while (0)
