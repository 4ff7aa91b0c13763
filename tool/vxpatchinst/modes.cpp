#include "vxpatchinst/modes.h"

#include <span>
#include <string>

#include "engine/change.h"
#include "engine/probe.h"
#include "engine/record_format.h"
#include "vxpatchinst/show.h"

namespace {

// What a run of install or modify does, decided once from the options.
struct RunPlan {
  EarlyBackup backup;  // begun in prepare() so that the copy overlaps the search
  bool dry_run;        // report what would be written instead of committing
};

RunPlan plan_for(const Options& options) {
  const bool dry_run = options.dryrun != 0;
  EarlyBackup backup = EarlyBackup::kNone;
  if (options.make_backup) backup = dry_run ? EarlyBackup::kCheck : EarlyBackup::kBegin;
  return {backup, dry_run};
}

// -force also lets a change go on while a process maps the file, and
// writes the merged record into blocks that carry different records.
PrepareRequest request_for(const Options& options, const RunPlan& plan, const char* file,
                           ChangeMode mode, Output* out) {
  PrepareRequest request{file, mode, plan.backup, BackupDestination::beside(file)};
  request.refuse_in_use = !options.force;
  request.max_links = options.force ? 0 : 1;
  request.refuse_differing_records = !options.force;
  request.notice = [out](const std::string& line) { out->notice(Naming::kNamed, line); };
  return request;
}

// What a dry run reports where the real run would succeed: the file, the
// blocks it would write, the backup it would make and the record.
Status report_dry_run(const PreparedChange& change, Output* out) {
  out->line("%s: dry run, nothing written\n", visible(change.path()).c_str());
  std::string offsets;
  for (const int64_t offset : change.offsets()) {
    offsets += offsets.empty() ? " at " : ", ";
    offsets += std::to_string(offset);
  }
  out->line("  blocks         %zu%s\n", change.offsets().size(), offsets.c_str());
  if (!change.backup_planned().empty()) {
    out->line("  backup         %s\n", visible(change.backup_planned()).c_str());
  } else {
    out->line("  backup         none\n");
  }
  std::string area = change.record();
  area.resize(kRecordAreaSize, '\0');
  InstanceInfo info{};
  vxc_get_instance_info(area.c_str(), &info, 0);
  print_parsed(out, info);
  return out->finish_report();
}

// Writes the record, then closes the file; a failing close comes after the
// record is in place and says so.
Status write_record(PreparedChange* change) {
  VXP_TRY(commit(std::span<PreparedChange>(change, 1)));
  const Status closed = close_change(change);
  if (closed.ok()) return closed;
  const std::string file = visible(change->path());
  if (change->backup_made() != nullptr) {
    return closed.with_line("the new record is in place in %s; its backup is %s", file.c_str(),
                            visible(change->backup_made()).c_str());
  }
  return closed.with_line("the new record is in place in %s; no backup was made", file.c_str());
}

// Writes the record set on change, or reports what it would write.
Status finish_run(const RunPlan& plan, PreparedChange* change, Output* out) {
  if (!plan.dry_run) return write_record(change);
  VXP_TRY(check_still_the_file(*change));
  VXP_TRY(close_change(change));
  return report_dry_run(*change, out);
}

}  // namespace

Status do_install(const Options& options, const char* file, const char* const* strings,
                  Output* out) {
  VXP_TRY(check_install_strings(file, strings));
  const RunPlan plan = plan_for(options);
  PreparedChange change;
  VXP_TRY(prepare(request_for(options, plan, file, ChangeMode::kInstall, out), &change));
  change.set_record(construct_replacement_str(strings));
  return finish_run(plan, &change, out);
}

Status do_modify(const Options& options, const char* file, Output* out) {
  const RunPlan plan = plan_for(options);
  PreparedChange change;
  VXP_TRY(prepare(request_for(options, plan, file, ChangeMode::kModify, out), &change));
  const InstanceInfo& info = change.current()->info;
  if (!options.force) {
    std::string notice;
    const Status probed = probe(info.daemon_port, file, &notice);
    if (!notice.empty()) out->notice(Naming::kBare, notice);
    VXP_TRY(probed);
  }
  change.set_record(merge_record(options, info));
  return finish_run(plan, &change, out);
}

Status do_show(const char* file, Output* out) {
  ShownFile shown;
  VXP_TRY(read_shown_file(file, &shown));
  return print_report(file, shown, out);
}
