#include "vxmodinstall/run_report.h"

#include "vxmodinstall/exit_codes.h"
#include "vxmodinstall/json_writer.h"

namespace {

struct CauseName {
  Cause cause;
  const char* name;
  bool retryable;
};

constexpr CauseName kCauses[] = {
    {Cause::kUsage, "usage", false},
    {Cause::kJournalPending, "journal-pending", false},
    {Cause::kLocked, "locked", true},
    {Cause::kBusy, "busy", true},
    {Cause::kInUse, "in-use", true},
    {Cause::kDaemonRunning, "daemon-running", true},
    {Cause::kOtherRecord, "other-record", false},
    {Cause::kNoRecord, "no-record", false},
    {Cause::kMalformed, "malformed", false},
    {Cause::kDisagreeing, "disagreeing", false},
    {Cause::kNotAProduct, "not-a-product", false},
    {Cause::kChangedMeanwhile, "changed-meanwhile", true},
    {Cause::kIo, "io", false},
    {Cause::kAttributes, "attributes", false},
    {Cause::kDamaged, "damaged", false},
};

const CauseName* find_cause(Cause cause) {
  for (const CauseName& c : kCauses)
    if (c.cause == cause) return &c;
  return nullptr;
}

}  // namespace

const char* cause_name(Cause cause) {
  const CauseName* c = find_cause(cause);
  return c != nullptr ? c->name : "io";
}

bool cause_retryable(Cause cause) {
  const CauseName* c = find_cause(cause);
  return c != nullptr && c->retryable;
}

Cause cause_of(const Status& status) {
  if (status.cause() != Cause::kNone) return status.cause();
  switch (static_cast<int>(status.exit_status())) {
    case kExitRefused:
      return Cause::kUsage;
    case kExitDaemonAnswers:
      return Cause::kDaemonRunning;
    case kExitJournalPending:
      return Cause::kJournalPending;
    case kExitBusy:
      return Cause::kBusy;
    default:
      return Cause::kIo;
  }
}

int exit_status_of(const Status& status) {
  if (status.ok()) return kExitOk;
  if (status.exit_status() == kExitFailed) {
    switch (status.cause()) {
      case Cause::kLocked:
      case Cause::kBusy:
      case Cause::kInUse:
        return kExitBusy;
      case Cause::kJournalPending:
        return kExitJournalPending;
      default:
        break;
    }
  }
  return status.exit_status();
}

std::string json_report(const ModOptions& options, bool mode_known, const RunOutput& out,
                        const Status& status, int exit_status, const std::string& printed_message) {
  JsonWriter json;
  json.begin_object();
  json.key("schema");
  json.number(1);
  json.key("mode");
  if (mode_known) {
    json.string(mode_name(options.mode));
  } else {
    json.null();
  }
  json.key("dryrun");
  json.boolean(options.dryrun != 0);
  json.key("status");
  json.number(exit_status);
  json.key("changed");
  json.boolean(out.changed);
  const bool writing =
      mode_known && options.mode != ProductMode::kShow && options.mode != ProductMode::kRecover;
  bool has_files = false, has_record = false;
  for (const auto& [key, value] : out.members) {
    json.key(key);
    json.raw(value);
    has_files = has_files || key == "files";
    has_record = has_record || key == "record";
  }
  if (!has_files) {
    json.key("files");
    json.begin_array();
    json.end_array();
  }
  if ((writing || (mode_known && options.mode == ProductMode::kShow)) && !has_record) {
    json.key("record");
    json.null();
  }
  if (mode_known && options.mode == ProductMode::kShow && !has_files) {
    json.key("consistent");
    json.boolean(false);
  }
  json.key("journal");
  if (out.journal.empty()) {
    json.null();
  } else {
    json.string(out.journal);
  }
  json.key("error");
  if (status.ok()) {
    json.null();
  } else {
    const Cause cause = cause_of(status);
    json.begin_object();
    json.key("code");
    json.string(cause_name(cause));
    json.key("message");
    json.string(printed_message);
    json.key("file");
    if (status.file().empty()) {
      json.null();
    } else {
      json.string(status.file());
    }
    json.key("errno");
    if (status.error_number() != 0) {
      json.number(status.error_number());
    } else {
      json.null();
    }
    json.key("retryable");
    json.boolean(cause_retryable(cause));
    json.end_object();
  }
  json.end_object();
  return json.text() + "\n";
}
