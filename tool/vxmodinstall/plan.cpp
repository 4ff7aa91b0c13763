#include "vxmodinstall/plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/backup_checks.h"
#include "engine/block_layout.h"
#include "engine/change.h"
#include "engine/paths.h"
#include "vxmodinstall/backup_names.h"
#include "vxmodinstall/exit_codes.h"
#include "vxmodinstall/journal.h"
#include "vxmodinstall/json_writer.h"
#include "engine/probe.h"
#include "vxmodinstall/product_record.h"
#include "vxmodinstall/product_walk.h"
#include "engine/record_format.h"
#include "vxmodinstall/show_product.h"
#include "engine/signals.h"
#include "vxmodinstall/state_dir.h"
#include "vxmodinstall/state_location.h"
#include "vxmodinstall/turns.h"

namespace {

// ---- carrying a plan out -----------------------------------------------

Status cannot_back_up(const Planned& p, const Status& why) {
  const Status named = Status::failure(0, "can't back up %s", visible(p.file->path).c_str());
  return with_nothing_changed(named.with_lines_of(why.with_every_line_named()));
}

// The file still holds, under its lock, what the walk read: the decisions
// were made on those bytes.
Status check_as_walked(const Planned& p) {
  const PreparedChange& c = p.change;
  // The path may name another file by now (a link put in its place): only
  // the file that was walked is written.
  struct stat st;
  if (::fstat(c.fd(), &st) != 0) {
    return Status::failure(errno, "can't check %s", visible(p.file->path).c_str());
  }
  if (st.st_dev != p.file->dev || st.st_ino != p.file->ino) {
    return Status::failure(0, "%s was replaced by another file while it was read",
                           visible(p.file->path).c_str());
  }
  bool same = true;
  if (p.mode == ChangeMode::kModify) {
    same = c.offsets() == p.file->offsets && c.old_areas() == p.file->areas;
  } else {
    for (size_t i = 0; i < c.offsets().size() && same; ++i) {
      const auto at = std::find(p.file->offsets.begin(), p.file->offsets.end(), c.offsets()[i]);
      same = at != p.file->offsets.end() &&
             p.file->areas[static_cast<size_t>(at - p.file->offsets.begin())] == c.old_areas()[i];
    }
  }
  if (same) return Status();
  return Status::failure(0, "%s was changed by another program while it was read",
                         visible(p.file->path).c_str());
}

// Asks each port of the plan who listens; a daemon of the instance that
// answers refuses the run (exit 5).
Status probe_daemons(const ModOptions& options, const Plan& plan, Output* out) {
  if (options.force) return Status();
  for (const int port : plan.probe_ports) {
    std::string notice;
    const Status probed = probe(port, plan.writes.front().file->path.c_str(), &notice);
    if (!notice.empty()) out->notice(Naming::kBare, notice);
    if (probed.ok()) continue;
    if (probed.exit_status() != kExitFailed) {
      // No socket could be made: a system step that failed (the shared
      // probe words it as vxpatchinst does, the reason on a line of its own).
      const std::vector<MessageLine>& lines = probed.lines();
      const std::string reason = lines.size() > 1 ? lines[1].text : std::string();
      return with_nothing_changed(
          Status::failure(0, "can't create a socket to ask who listens on port %d%s%s", port,
                          reason.empty() ? "" : ": ", reason.c_str()));
    }
    return probed.with_exit_status(kExitDaemonAnswers).because(Cause::kDaemonRunning);
  }
  return Status();
}

Journal journal_of(const ModOptions& options, const Plan& plan) {
  Journal j;
  j.product = product_dir_for(options);
  for (const Planned& p : plan.writes) {
    JournalFile f;
    std::unique_ptr<char, void (*)(void*)> resolved(::realpath(p.file->path.c_str(), nullptr),
                                                    ::free);
    f.path = resolved ? resolved.get() : p.file->path;
    f.dev = p.file->dev;
    f.ino = p.file->ino;
    f.new_record = p.record;
    f.size = static_cast<uint64_t>(locked_of(p.change).st_size);
    f.attrs = attrs_of(p.change);
    for (size_t i = 0; i < p.change.offsets().size(); ++i) {
      f.blocks.push_back({p.change.offsets()[i], p.change.old_areas()[i]});
    }
    j.files.push_back(std::move(f));
  }
  return j;
}

// The descriptors a run holds at once at most: per file, its descriptor
// and its directory; besides, those of prepare() on up to 8 threads
// (kDescriptorsNeeded each and the file's three while it is opened), and
// one at a time the backup being made (its mirror directory while it is
// opened, the directory twice, the copy, the flush), the /proc walk, the
// state directory, the journal, the space reservation and the probe's
// socket. A backup holds none once it is made.
constexpr int kDescriptorsPerFile = 2;
constexpr int kDescriptorsPerThread = 8 + 3;
constexpr int kDescriptorsBesides = 24;

int descriptors_needed(size_t files) {
  const size_t threads = std::min<size_t>(
      {8, std::max(1u, std::thread::hardware_concurrency()), std::max<size_t>(files, 1)});
  return kDescriptorsPerFile * static_cast<int>(files) +
         kDescriptorsPerThread * static_cast<int>(threads) + kDescriptorsBesides;
}

// How a run holds its files: every one from its lock to the commit when
// the descriptors allow (batch 0), else as many at once as fit beside
// what the run needs besides, prepared on fewer threads where few fit.
struct Holding {
  size_t batch = 0;
  unsigned threads = 0;  // for prepare_in_order(); 0: its own choice
};

// A run that cannot hold even two files at once fails as it did when every
// file had to fit ("too few file descriptors left").
Status choose_holding(const std::vector<Planned*>& order, Holding* holding) {
  *holding = Holding();
  if (order.empty()) return Status();
  const int needed = descriptors_needed(order.size());
  const int free = descriptors_free(needed);
  if (free >= needed) return Status();
  const int spare = free - kDescriptorsBesides;
  const unsigned threads = static_cast<unsigned>(std::clamp<int>(
      spare / (4 * kDescriptorsPerThread), 1,
      static_cast<int>(std::min(8u, std::max(1u, std::thread::hardware_concurrency())))));
  const int files =
      (spare - static_cast<int>(threads) * kDescriptorsPerThread) / kDescriptorsPerFile;
  if (files < 2) {
    return check_descriptors(order.front()->file->path.c_str(), needed);
  }
  holding->batch = static_cast<size_t>(files);
  holding->threads = threads;
  return Status();
}

// Runs step on each planned file in order with the file open: a run that
// lets its files go opens each again for its step (checked to be the file
// prepared) and lets it go after it.
Status each_open(const Plan& plan, const std::vector<Planned*>& order,
                 const std::function<Status(Planned*)>& step) {
  for (Planned* p : order) {
    Status done = unpark(&p->change);
    if (done.ok()) done = step(p);
    const Status parked = plan.batch != 0 ? park(&p->change) : Status();
    VXP_TRY(done);
    VXP_TRY(parked);
  }
  return Status();
}

// Every step of the real run that can fail before its first write, checked
// in the real run's order with nothing created: the state directory, each
// file's mirror directories and backup (room for every copy and for the
// journal reserved on its file system as the steps go). A run that stops
// here has made nothing; the dry run stops here in any case.
Status check_every_step(const ModOptions& options, const Plan& plan,
                        const std::vector<Planned*>& order, const std::string& state_dir) {
  vxc::UniqueFd state;
  bool state_missing = false;
  VXP_TRY(with_nothing_changed(open_state_dir_in(plan.state_parent, state_dir, StateStep::kPredict,
                                                 &state, &state_missing)));
  SpaceReservation room;
  for (Planned* p : order) {
    if (!options.make_backup) break;
    vxc::UniqueFd mirror;
    bool missing = state_missing;
    Status possible;
    if (!state_missing) {
      possible = open_mirror_dirs(state_dir, state.get(), p->destination.chosen(),
                                  StateStep::kPredict, &mirror, &missing);
    }
    if (possible.ok()) {
      possible = check_back_up(&p->change, state_missing ? state.get() : mirror.get(),
                               missing ? BackupDir::kToBeMade : BackupDir::kExisting, &room);
    }
    if (!possible.ok()) return cannot_back_up(*p, possible);
  }
  const std::string journal = encode_journal(journal_of(options, plan));
  if (const int err = room.reserve(state.get(), static_cast<off_t>(journal.size())); err != 0) {
    return with_nothing_changed(Status::failure(err, "can't write journal %s",
                                                visible(journal_temp_path(state_dir)).c_str()));
  }
  // What commit() checks first (after the backups, which fail first where
  // both would), before the state directory is made.
  return with_nothing_changed(
      each_open(plan, order, [](Planned* p) { return check_still_the_file(p->change); }));
}

// The backup's final name (the pending copy gets it once the run is
// committed).
std::string backup_shown(const ModOptions& options, const Plan& plan, const Planned& p, bool dry) {
  if (!options.make_backup) return std::string();
  if (dry) return p.destination.chosen();
  const auto at = plan.backups.find(p.file);
  if (at == plan.backups.end() || p.change.backup_made() == nullptr) return std::string();
  const std::string& final_name = at->second.final;
  return p.destination.dir() + final_name.substr(final_name.rfind('/'));
}

void forget_backup_names(Plan* plan) {
  for (const PendingName id : plan->on_signal) forget_on_signal(id);
  plan->on_signal.clear();
}

// Each file's backup under its pending name, listed first (phase
// prepare): until the run is committed the backups in place stay as they
// are. Each name is made with the signals held back and registered to go
// when one ends the run. A failure removes the copies made.
Status make_pending_backups(Plan* plan, const std::vector<Planned*>& order,
                            const std::string& state_dir, int state_fd) {
  std::vector<vxc::UniqueFd> mirrors;
  std::vector<PendingBackup> backups;
  const std::string prefix = state_dir + "/";
  for (Planned* p : order) {
    vxc::UniqueFd mirror;
    bool missing = false;
    const std::string final_name = p->destination.chosen();
    PendingBackup b;
    b.final = final_name.substr(prefix.size());
    b.pending = pending_name_of(b.final);
    // The directories of the final name (the copy is renamed into them at
    // the commit) and of the pending one, which is held for the copy.
    Status made =
        open_mirror_dirs(state_dir, state_fd, final_name, StateStep::kDo, &mirror, &missing);
    if (made.ok()) {
      made = open_mirror_dirs(state_dir, state_fd, prefix + b.pending, StateStep::kDo, &mirror,
                              &missing);
    }
    if (!made.ok()) return cannot_back_up(*p, made);
    // A copy left by a run that was killed before it listed its copies
    // (only pending copies are ever made in that tree).
    const std::string pending_base = b.pending.substr(b.pending.rfind('/') + 1);
    ::unlinkat(mirror.get(), pending_base.c_str(), 0);
    plan->backups[p->file] = b;
    backups.push_back(std::move(b));
    // A run that lets its files go opens the directory again for the copy.
    if (plan->batch != 0) mirror.reset();
    mirrors.push_back(std::move(mirror));
  }
  {
    SignalBlock held;
    const Status listed = write_backup_names(state_dir, state_fd, BackupPhase::kPrepare, backups);
    if (!listed.ok()) {
      (void)apply_backup_names(state_dir, state_fd, backups, false);
      return with_nothing_changed(listed);
    }
    plan->on_signal.push_back(remove_on_signal_at(state_fd, kBackupListName));
  }
  for (size_t i = 0; i < order.size(); ++i) {
    Planned* p = order[i];
    const std::string stem = prefix + backups[i].pending.substr(0, backups[i].pending.size() - 5);
    Status backed_up = unpark(&p->change);
    if (backed_up.ok() && !mirrors[i]) {
      bool missing = false;
      backed_up = open_mirror_dirs(state_dir, state_fd, prefix + backups[i].pending, StateStep::kDo,
                                   &mirrors[i], &missing);
    }
    if (backed_up.ok()) {
      SignalBlock held;
      backed_up =
          back_up_as(&p->change, mirrors[i].get(),
                     BackupDestination::in(parent_of(stem), stem.substr(stem.rfind('/') + 1)));
      if (p->change.backup_made() != nullptr) {
        plan->on_signal.push_back(remove_on_signal_at(state_fd, backups[i].pending.c_str()));
      }
    }
    const std::string made = p->change.backup_made() != nullptr ? p->change.backup_made() : "";
    if (backed_up.ok() && made != prefix + backups[i].pending) {
      backed_up =
          Status::bare_failure(0, "Can't create backup file %s: made as %s",
                               visible(prefix + backups[i].pending).c_str(), visible(made).c_str());
    }
    if (plan->batch != 0) {
      mirrors[i].reset();
      const Status parked = park(&p->change);
      if (backed_up.ok()) backed_up = parked;
    }
    if (!backed_up.ok()) {
      const Status dropped = apply_backup_names(state_dir, state_fd, backups, false);
      forget_backup_names(plan);
      const Status failed = cannot_back_up(*p, backed_up);
      return dropped.ok() ? failed : failed.with_lines_of(dropped);
    }
  }
  return Status();
}

// What changes in a file: "port 7001 -> 7002, admin 'a' -> 'b'"; "new
// record" for a file without one; "fills its pristine blocks" when its
// record stays.
std::string field_changes(const ParsedRecord* before, const std::optional<ParsedRecord>& written) {
  if (!written) return "back to the marker text";
  const ParsedRecord& after = *written;
  if (before == nullptr) return "new record";
  std::string out;
  for (const FieldSpec& field : kRecordFieldSpecs) {
    if (same_field(before->info, after.info, field)) continue;
    if (!out.empty()) out += ", ";
    out += std::string(field.key) + " " + shown_value(before->info, field) + " -> " +
           shown_value(after.info, field);
  }
  return out.empty() ? "fills its pristine blocks" : out;
}

// The record that the walked file holds (its installed blocks agree), or
// null.
const ParsedRecord* record_before(const Plan& plan, const ProductFile* file) {
  const size_t i = static_cast<size_t>(file - plan.files.data());
  return i < plan.records.size() ? plan.records[i].common() : nullptr;
}

// The record that a planned write puts into the file: none when it puts
// the marker text back (a restore from an ".orig" of a pristine file).
std::optional<ParsedRecord> record_written(const Planned& p) {
  std::optional<ParsedRecord> record;
  const ParsedRecord parsed = parsed_from(p.record);
  if (classify_area(parsed.area, &record) != BlockState::kInstalled) record.reset();
  return record;
}

std::string report_of(const ModOptions& options, const Plan& plan, bool dry) {
  std::string out = dry ? "dry run, nothing written\n" : "";
  for (const Planned& p : plan.writes) {
    if (options.quiet) break;
    const size_t n = p.change.offsets().size();
    out += visible(p.file->path);
    out += dry ? ": would write " : ": wrote ";
    out += std::to_string(n);
    out += n == 1 ? " block at" : " blocks at";
    for (size_t i = 0; i < n; ++i) {
      out += i == 0 ? " " : ", ";
      out += std::to_string(p.change.offsets()[i]);
    }
    const std::string backup = backup_shown(options, plan, p, dry);
    out += "; backup ";
    out += backup.empty() ? std::string("none") : visible(backup);
    out += "; ";
    out += field_changes(record_before(plan, p.file), record_written(p));
    out += '\n';
  }
  out += std::to_string(plan.writes.size());
  out += plan.writes.size() == 1 ? " file" : " files";
  out += dry ? " to change" : " changed";
  if (plan.record) {
    out += ": ";
    out += describe_record(plan.record->info);
  }
  out += '\n';
  return out;
}

// The commit with the journal as its first step; the journal goes once
// every file holds the new record or every file is as it was.
Status commit_with_journal(Plan* plan, const std::vector<Planned*>& order, const Journal& journal,
                           const std::string& state_dir, int state_fd) {
  // A run that holds every file commits them in walk order; one that opens
  // them again in batches takes their locks in the order it prepared them.
  std::vector<Planned*> sequence = order;
  if (plan->batch == 0) {
    sequence.clear();
    for (Planned& p : plan->writes) sequence.push_back(&p);
  }
  std::vector<PreparedChange> changes;
  for (Planned* p : sequence) changes.push_back(std::move(p->change));
  const std::string path = journal_path(state_dir);
  std::vector<PendingBackup> backups;
  for (const auto& [file, b] : plan->backups) backups.push_back(b);
  bool journal_made = false;
  Status committed;
  {
    // From the journal to its removal no signal may end the run: the files
    // are then all as they were or all changed.
    SignalBlock held;
    const auto journal_first = [&] {
      journal_made = true;
      return write_journal(state_dir, state_fd, journal);
    };
    committed = plan->batch == 0 ? commit(std::span<PreparedChange>(changes), journal_first)
                                 : commit_in_batches(std::span<PreparedChange>(changes),
                                                     plan->batch, journal_first);
    plan->committed = committed.ok();
    bool damaged = false;
    for (const PreparedChange& c : changes)
      damaged = damaged || c.write_state() == WriteState::kDamaged;
    if (!committed.ok() && damaged) {
      committed = committed
                      .with_line(
                          "journal %s is kept; run vxmodinstall -recover to put every file "
                          "back",
                          visible(path).c_str())
                      .because(Cause::kDamaged);
      plan->journal_kept = path;
      // -recover puts the files back and then drops the copies.
      forget_backup_names(plan);
    } else if (journal_made && committed.ok()) {
      // Every file holds the new record: the backups get their names even
      // when the run is cut short from here on (the list says so before
      // the journal goes).
      const Status listed =
          backups.empty() ? Status()
                          : write_backup_names(state_dir, state_fd, BackupPhase::kCommit, backups);
      const Status removed = remove_journal(path, state_fd);
      if (!removed.ok()) {
        // -recover would put the old records back and drop the copies;
        // once the journal is removed by hand, the next run names them.
        forget_backup_names(plan);
        plan->journal_kept = path;
        committed = removed.with_line(
            "every file holds the new record; remove %s by hand (-recover would put the old "
            "record back)",
            visible(path).c_str());
      } else if (const Status named = apply_backup_names(state_dir, state_fd, backups, true);
                 !named.ok()) {
        committed = named.with_line("every file holds the new record");
      } else {
        // Named (a list that could not be marked committed went with the
        // copies' names): a signal held until here has nothing to remove.
        (void)listed;
        forget_backup_names(plan);
      }
    } else if (journal_made) {
      // The journal goes (as far as it can: a journal that stays finds
      // every file as it was) and so do the copies.
      (void)remove_journal(path, state_fd);
      const Status dropped = apply_backup_names(state_dir, state_fd, backups, false);
      forget_backup_names(plan);
      committed = with_nothing_changed(committed);
      if (!dropped.ok()) committed = committed.with_lines_of(dropped);
    } else if (!committed.ok()) {
      const Status dropped = apply_backup_names(state_dir, state_fd, backups, false);
      forget_backup_names(plan);
      committed = with_nothing_changed(committed);
      if (!dropped.ok()) committed = committed.with_lines_of(dropped);
    }
  }
  for (size_t i = 0; i < changes.size(); ++i) sequence[i]->change = std::move(changes[i]);
  if (!committed.ok()) return committed;
  for (Planned& p : plan->writes) {
    const Status closed = close_change(&p.change);
    if (!closed.ok()) {
      return closed.with_line("every file holds the new record");
    }
  }
  return Status();
}

}  // namespace

Status refuse_records(const std::string& what) {
  return Status::failure_with(kExitRecordsRefuse, 0, "%s; nothing was written", what.c_str());
}

Status with_nothing_changed(const Status& status) {
  return status.with_line("no file was changed");
}

// A system step that failed before anything was opened for writing.
Status before_writing(const Status& status) {
  if (status.ok() || status.exit_status() != kExitFailed) return status;
  return with_nothing_changed(status);
}

ParsedRecord parsed_from(const std::string& record) {
  ParsedRecord parsed;
  parsed.area.assign(placeholder_text().substr(0, kRecordAreaSize));
  parsed.area.replace(0, record.size(), record);
  parsed.record = record;
  vxc_get_instance_info(parsed.area.c_str(), &parsed.info, 0);
  return parsed;
}

// Prepares every file (locked in device and inode order), checks it, asks
// the daemon, and then either reports (dry run) or backs every file up and
// commits them all.
Status carry_out(const ModOptions& options, Plan* plan, RunOutput* out) {
  // The run holds its turn on the state directory (take_turn()) from
  // before the walk until its journal is gone: no other run writes its
  // journal or plays one back meanwhile.
  const std::string state_dir = state_dir_for(options);
  std::vector<Planned*> order;
  for (Planned& p : plan->writes) order.push_back(&p);
  std::sort(order.begin(), order.end(), [](const Planned* a, const Planned* b) {
    return std::pair(a->file->dev, a->file->ino) < std::pair(b->file->dev, b->file->ino);
  });
  // A run that would run out of descriptors midway stops before it locks
  // anything, the dry run with it. One with more files than it may hold
  // open at once holds them a batch at a time.
  Holding holding;
  VXP_TRY(with_nothing_changed(choose_holding(order, &holding)));
  plan->batch = holding.batch;
  // The files are prepared side by side where their lock order allows
  // (prepare_in_order()); each failure is the one a loop in that order
  // would meet first. The processes that map a file are looked for once,
  // for every locked file: a file before a failed one that is in use is
  // named first.
  std::vector<PrepareRequest> requests;
  Status unresolved;
  for (Planned* p : order) {
    std::string base;
    unresolved = mirror_base(state_dir, p->file->path, &base);
    if (!unresolved.ok()) break;
    p->destination = BackupDestination::in(parent_of(base), base.substr(base.rfind('/') + 1));
    PrepareRequest request{p->file->path.c_str(), p->mode, EarlyBackup::kNone, p->destination};
    request.refuse_in_use = false;
    request.max_links = options.force ? 0 : p->file->names;
    request.refuse_differing_records = !options.force;
    request.lock_wait = wait_of(options);
    request.notice = [out](const std::string& line) { out->output->notice(Naming::kNamed, line); };
    if (p->file->searched) {
      request.searched = &*p->file->searched;
      request.searched_offsets = &p->file->offsets;
    }
    requests.push_back(std::move(request));
  }
  std::vector<PreparedChange> changes(requests.size());
  size_t failed_at = requests.size();
  Status failed;
  std::vector<const PreparedChange*> locked;
  const size_t step = holding.batch == 0 ? requests.size() : holding.batch;
  for (size_t from = 0; from < requests.size() && failed.ok(); from += step) {
    const size_t count = std::min(step, requests.size() - from);
    size_t at = count;
    failed = prepare_in_order(std::span(requests).subspan(from, count),
                              std::span(changes).subspan(from, count), &at, holding.threads);
    if (!failed.ok()) failed_at = from + at;
    for (size_t i = from; i < from + at; ++i) {
      Planned* p = order[i];
      p->change = std::move(changes[i]);
      const Status walked = check_as_walked(*p);
      if (!walked.ok()) {
        failed = walked;
        break;
      }
      p->change.set_record(p->record);
      locked.push_back(&p->change);
    }
    // The batch is let go before the next is locked.
    for (size_t i = from; i < from + at && holding.batch != 0; ++i) {
      const Status parked = order[i]->change.is_prepared() ? park(&order[i]->change) : Status();
      if (failed.ok()) failed = parked;
    }
  }
  if (!failed.ok() && failed.file().empty() && failed_at < order.size()) {
    failed = failed.concerning(order[failed_at]->file->path);
  }
  if (failed.cause() == Cause::kLocked) {
    failed = failed.with_line("waited %d s for its lock (-wait)", options.wait_seconds);
  }
  if (failed.ok()) failed = unresolved;
  // -force goes past a process that maps a file, as it goes past the
  // daemon: the user says the file is not in use by the instance.
  if (!options.force) VXP_TRY(with_nothing_changed(check_not_in_use(locked)));
  if (!failed.ok()) return with_nothing_changed(failed);
  const Status probed = probe_daemons(options, *plan, out->output);
  if (!probed.ok()) return probed;
  VXP_TRY(check_every_step(options, *plan, order, state_dir));
  // A journal that -recover could not read is refused before the first
  // backup, by the dry run too.
  const Journal journal = journal_of(options, *plan);
  VXP_TRY(with_nothing_changed(check_journal_size(journal)));
  if (options.dryrun) {
    out->report = report_of(options, *plan, true);
    return Status();
  }
  // Held from here on: a state directory renamed and replaced meanwhile
  // never receives a backup or the journal.
  vxc::UniqueFd state_fd;
  VXP_TRY(with_nothing_changed(
      open_state_dir_in(plan->state_parent, state_dir, StateStep::kDo, &state_fd)));
  if (options.make_backup) VXP_TRY(make_pending_backups(plan, order, state_dir, state_fd.get()));
  VXP_TRY(commit_with_journal(plan, order, journal, state_dir, state_fd.get()));
  out->report = report_of(options, *plan, false);
  return Status();
}

std::string nothing_to_change(const ModOptions&, const Plan&) {
  return named_line("nothing to change");
}

void describe_plan(const ModOptions& options, const Plan& plan, const Status& status,
                   RunOutput* out) {
  const bool dry = options.dryrun != 0;
  out->add_member("record", json_record_or_null(plan.record ? &plan.record->info : nullptr));
  JsonWriter files;
  files.begin_array();
  for (size_t i = 0; i < plan.files.size(); ++i) {
    const ProductFile& f = plan.files[i];
    const Planned* planned = nullptr;
    for (const Planned& p : plan.writes)
      if (p.file == &f) planned = &p;
    bool changed = false;
    if (planned != nullptr) {
      const PreparedChange& c = planned->change;
      const WriteState state = c.is_prepared() ? c.write_state() : WriteState::kUnwritten;
      // Past the commit point a failure leaves every file changed.
      changed = status.ok() || plan.committed || state == WriteState::kDamaged;
    }
    out->changed = out->changed || changed;
    const FileRecords records = i < plan.records.size() ? plan.records[i] : classify_file(f);
    const ParsedRecord* before = records.common();
    files.begin_object();
    files.key("path");
    files.string(f.path);
    files.key("blocks");
    write_json_blocks(&files, f, records);
    files.key("changed");
    files.boolean(changed);
    files.key("backup");
    const std::string backup =
        changed && planned != nullptr ? backup_shown(options, plan, *planned, dry) : std::string();
    if (backup.empty()) {
      files.null();
    } else {
      files.string(backup);
    }
    files.key("before");
    if (before != nullptr) {
      write_json_record(&files, before->info);
    } else {
      files.null();
    }
    files.key("after");
    const std::optional<ParsedRecord> written =
        changed ? record_written(*planned) : std::optional<ParsedRecord>();
    if (written) {
      write_json_record(&files, written->info);
    } else if (!changed && before != nullptr) {
      write_json_record(&files, before->info);
    } else {
      files.null();
    }
    files.end_object();
  }
  files.end_array();
  out->add_member("files", files.text());
  if (!plan.journal_kept.empty()) out->journal = plan.journal_kept;
}

// ---- the plans ----------------------------------------------------------

Status check_layouts(const std::vector<ProductFile>& files) {
  for (const ProductFile& f : files) {
    const Status apart = check_blocks_apart(f.path.c_str(), blocks_in_file(f.offsets));
    if (!apart.ok()) return apart.because(Cause::kMalformed).concerning(f.path);
  }
  return Status();
}

// The records of the walked files; a block that is neither pristine nor a
// faithful record refuses the run.
Status classify_all(Plan* plan) {
  plan->records.clear();
  for (const ProductFile& f : plan->files) {
    plan->records.push_back(classify_file(f));
    if (plan->records.back().malformed > 0) {
      return refuse_records("the record of " + visible(f.path) +
                            " is malformed (it does not read back as "
                            "itself)")
          .because(Cause::kMalformed)
          .concerning(f.path);
    }
  }
  return Status();
}

Status refuse_pending_journal(const ModOptions& options, RunOutput* out) {
  const std::vector<std::string> journals = journals_of(options, out->output);
  if (journals.empty()) return Status();
  out->journal = journals.front();
  return Status::failure_with(kExitJournalPending, 0,
                              "journal %s is pending from a run that was cut short; run "
                              "vxmodinstall -recover first",
                              visible(journals.front()).c_str())
      .because(Cause::kJournalPending);
}

Status begin_writing_mode(const ModOptions& options, vxc::UniqueFd* turn, Plan* plan,
                          RunOutput* out) {
  const std::string state_dir = state_dir_for(options);
  VXP_TRY(before_writing(take_turn(options, state_dir, turn, out->output)));
  plan->state_parent = turn->get();
  VXP_TRY(refuse_pending_journal(options, out));
  // The backups of a run that was cut short before its journal was made,
  // or after it was removed, get settled first (by the real run: the dry
  // run leaves them to it).
  if (!options.dryrun) {
    VXP_TRY(before_writing(settle_backup_names_in(plan->state_parent, state_dir, false)));
  }
  VXP_TRY(before_writing(find_product_files(options, &plan->files)));
  return check_layouts(plan->files);
}
