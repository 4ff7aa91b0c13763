// What a run tells whoever started it: the report (text, or the members
// of the one JSON object that -json prints on every exit), the notices on
// standard error, and, for a program that drives vxmodinstall, the stable
// name of each failure's cause and the exit status it maps to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/output.h"
#include "engine/status.h"
#include "vxmodinstall/command_line.h"

/// What a mode leaves for the entry point to print.
struct RunOutput {
  std::string report;        // the text report (standard output)
  Output* output = nullptr;  // where notices go as they happen (standard error)
  /// The mode's own members of the JSON object, in order: each a key and
  /// its value as JSON text ("files", "record", show's "consistent").
  std::vector<std::pair<std::string, std::string>> members;
  bool changed = false;  // a file was written, or would be in a dry run
  std::string journal;   // the journal pending or kept; empty for none

  void add_member(std::string key, std::string json) {
    members.emplace_back(std::move(key), std::move(json));
  }
};

/// The stable name of a cause ("locked", "in-use", ...), and whether a run
/// that failed for it may succeed when tried again unchanged.
const char* cause_name(Cause cause);
bool cause_retryable(Cause cause);

/// The cause of a failure of vxmodinstall: the one the failing step told,
/// else the one its exit status stands for.
Cause cause_of(const Status& status);

/// The exit status of a failure: busy causes (a lock, another run, a
/// process using a file) end with 8 whatever the step's status.
int exit_status_of(const Status& status);

/// The one JSON object of a run that ended with exit_status: the envelope
/// ("schema", "mode", "dryrun", "status", "changed", "journal", "error")
/// around the mode's members; "files" (and "record" for a writing mode)
/// default to [] and null where the run ended before it had them.
/// printed_message is the failure's text as printed on standard error.
std::string json_report(const ModOptions& options, bool mode_known, const RunOutput& out,
                        const Status& status, int exit_status, const std::string& printed_message);
