#include "change.h"

#include <cassert>
#include <cerrno>
#include <string_view>
#include <utility>

#include "product_file.h"
#include "search.h"
#include "signals.h"

struct PreparedChange::State {
  std::string prog;
  std::string path;
  ChangeMode mode = ChangeMode::kModify;
  UniqueFd fd;
  std::vector<int64_t> offsets;
  std::vector<std::string> before;  // what each block's record area holds
  CurrentRecord current;            // modify only
  BackupDestination destination;
  Backup backup;
  std::string planned;  // the backup name checked or made
  std::string record;
  WriteState written = WriteState::kUnwritten;
};

PreparedChange::PreparedChange() = default;
PreparedChange::PreparedChange(PreparedChange&&) noexcept = default;
PreparedChange& PreparedChange::operator=(PreparedChange&&) noexcept = default;
PreparedChange::~PreparedChange() = default;

const char* PreparedChange::prog() const {
  return state_->prog.c_str();
}
const char* PreparedChange::path() const {
  return state_->path.c_str();
}
ChangeMode PreparedChange::mode() const {
  return state_->mode;
}
int PreparedChange::fd() const {
  return state_->fd.get();
}
const std::vector<int64_t>& PreparedChange::offsets() const {
  return state_->offsets;
}
const std::vector<std::string>& PreparedChange::old_areas() const {
  return state_->before;
}
const CurrentRecord* PreparedChange::current() const {
  return state_->mode == ChangeMode::kModify ? &state_->current : nullptr;
}
const BackupDestination& PreparedChange::destination() const {
  return state_->destination;
}
const char* PreparedChange::backup_made() const {
  return state_->backup.made();
}
const std::string& PreparedChange::backup_planned() const {
  return state_->planned;
}
void PreparedChange::set_record(std::string record) {
  assert(record.size() <= static_cast<size_t>(kRecordAreaSize) && "a record fits its area");
  state_->record = std::move(record);
}
const std::string& PreparedChange::record() const {
  return state_->record;
}
WriteState PreparedChange::write_state() const {
  return state_->written;
}

namespace {

using State = PreparedChange::State;

// The ".orig" at the destination that holds the file as it was before this
// run, or empty. Where a backup was planned, its name tells whether the
// ".orig" was there.
std::string earlier_orig(const State& s) {
  const std::string orig = s.destination.name(".orig");
  if (!s.planned.empty()) return s.planned != orig ? orig : std::string();
  return file_exists(orig.c_str()) ? orig : std::string();
}

// The record of the first installed block, which must parse and read back
// as itself: a record that does not would lose what it holds on a rewrite.
Status check_current_record(State* s) {
  const char* prog = s->prog.c_str();
  const char* file = s->path.c_str();
  VXP_TRY(parse_record(prog, file, s->before[first_installed(s->before)], &s->current));
  if (reads_back_faithfully(s->current)) return Status();
  const Status refused =
      Status::failure(0, "%s: cannot extract patched info from %s", prog, visible(file).c_str());
  const std::string orig = earlier_orig(*s);
  if (orig.empty()) {
    return refused.with_line("%s: the record is malformed; nothing was written", prog);
  }
  return refused.with_line("%s: the record is malformed; nothing was written; restore it from %s",
                           prog, visible(orig).c_str());
}

// Starts or checks the backup before the search, as the request says.
Status begin_early_backup(EarlyBackup early, State* s) {
  if (early == EarlyBackup::kNone) return Status();
  const char* suffix = s->destination.suffix();
  s->planned = s->destination.name(suffix);
  if (early == EarlyBackup::kCheck) return Backup::check_possible(s->planned);
  return s->backup.begin(s->fd.get(), s->destination, suffix);
}

}  // namespace

Status prepare(const PrepareRequest& request, PreparedChange* change) {
  auto s = std::make_unique<PreparedChange::State>();
  s->prog = request.prog;
  s->path = request.path;
  s->mode = request.mode;
  s->destination = request.destination.stem().empty() ? BackupDestination::beside(request.path)
                                                      : request.destination;
  const char* prog = request.prog;
  const char* file = request.path;
  *change = PreparedChange();
  VXP_TRY(open_product(prog, file, false, &s->fd));
  VXP_TRY(begin_early_backup(request.backup, s.get()));
  const bool install = request.mode == ChangeMode::kInstall;
  PlaceholderSearch search(placeholder_text(), install ? 0 : kRecordAreaSize);
  const Status found = find_blocks(&search, s->fd.get(), prog, file, &s->offsets);
  // The backup is in place before the search result counts: it stays when
  // no block is found.
  VXP_TRY(s->backup.finish());
  VXP_TRY(found);
  if (install) {
    // Every block the search found is complete, so still pristine.
    s->before.assign(s->offsets.size(), std::string(placeholder_text().substr(0, kRecordAreaSize)));
  } else {
    VXP_TRY(read_areas(s->fd.get(), prog, file, s->offsets, &s->before));
    VXP_TRY(check_current_record(s.get()));
  }
  change->state_ = std::move(s);
  return Status();
}

Status back_up(PreparedChange* change) {
  PreparedChange::State* s = change->state_.get();
  if (s->backup.begun()) return Status();
  const char* suffix = s->destination.suffix();
  s->planned = s->destination.name(suffix);
  VXP_TRY(s->backup.begin(s->fd.get(), s->destination, suffix));
  return s->backup.finish();
}

Status check_still_the_file(const PreparedChange& change, FileOps& ops) {
  return still_the_file(change.prog(), change.path(), change.fd(),
                        change.offsets().back() + VXC_PLACEHOLDER_LEN, ops);
}

Status close_change(PreparedChange* change, FileOps& ops) {
  PreparedChange::State* s = change->state_.get();
  return close_file(std::move(s->fd), s->path.c_str(), ops);
}

namespace {

// The line that says a file may be damaged and what to restore it from.
Status with_restore_line(const Status& status, const PreparedChange& c) {
  if (c.backup_made() != nullptr) {
    return status.with_line("%s: %s may be damaged; restore it from %s", c.prog(),
                            visible(c.path()).c_str(), visible(c.backup_made()).c_str());
  }
  return status.with_line("%s: %s may be damaged; no backup was made", c.prog(),
                          visible(c.path()).c_str());
}

// Each block's area must still hold what prepare() read, up to the size
// of the record: another program may have written it since.
Status check_unchanged(const PreparedChange& c, FileOps& ops) {
  VXP_TRY(check_still_the_file(c, ops));
  const size_t size = c.record().size();
  std::string now(size, '\0');
  for (size_t i = 0; i < c.offsets().size(); ++i) {
    int err = 0;
    if (!read_all_at(c.fd(), now.data(), size, c.offsets()[i], &err, ops)) {
      return Status::failure(err, "%s: Can't read %zu bytes in %s", c.prog(), size,
                             visible(c.path()).c_str());
    }
    if (std::string_view(now) != std::string_view(c.old_areas()[i]).substr(0, size)) {
      return Status::failure(0, "%s: %s was changed by another program; nothing was written",
                             c.prog(), visible(c.path()).c_str());
    }
  }
  return Status();
}

// Puts back the first written[i] bytes of each block's record area (a write
// beyond the file size limit would fail again where the first one
// stopped) and flushes them; false when that fails too.
bool put_back(const PreparedChange& c, const std::vector<size_t>& written, FileOps& ops) {
  int ignored = 0;
  bool changed = false;
  for (size_t i = 0; i < written.size(); ++i) {
    if (written[i] == 0) continue;
    changed = true;
    size_t restored = 0;
    if (!write_all_at(c.fd(), c.old_areas()[i].data(), written[i], c.offsets()[i], &restored,
                      &ignored, ops)) {
      return false;
    }
  }
  return !changed || call_fsync(ops, c.fd()) == 0;
}

// Writes, flushes and reads back the record of one file; on a failed write
// it puts back what it wrote. *state tells where the file ends up.
Status write_one(PreparedChange& c, FileOps& ops, WriteState* state) {
  const std::string& record = c.record();
  const size_t size = record.size();
  const char* prog = c.prog();
  const std::string file = visible(c.path());
  std::vector<size_t> written(c.offsets().size(), 0);
  int err = 0;
  for (size_t i = 0; i < c.offsets().size(); ++i) {
    if (write_all_at(c.fd(), record.data(), size, c.offsets()[i], &written[i], &err, ops)) continue;
    const Status failed = Status::failure(err, "Error writing to file %s", file.c_str());
    if (put_back(c, written, ops)) {
      *state = WriteState::kPutBack;
      return failed.with_line("%s: %s is unchanged", prog, file.c_str());
    }
    *state = WriteState::kDamaged;
    return with_restore_line(failed, c);
  }
  *state = WriteState::kDamaged;
  if (call_fsync(ops, c.fd()) != 0) {
    return with_restore_line(
        Status::failure(errno, "%s: can't flush the new record to disk in %s", prog, file.c_str()),
        c);
  }
  std::string now(size, '\0');
  for (const int64_t offset : c.offsets()) {
    err = 0;
    if (!read_all_at(c.fd(), now.data(), size, offset, &err, ops) || now != record) {
      return with_restore_line(
          Status::failure(err, "%s: the new record does not read back from %s", prog, file.c_str()),
          c);
    }
  }
  *state = WriteState::kWritten;
  return Status();
}

// Puts back a file that was written whole, flushed and read back.
Status put_back_written(PreparedChange& c, const Status& status, FileOps& ops, WriteState* state) {
  const std::vector<size_t> whole(c.offsets().size(), c.record().size());
  if (put_back(c, whole, ops)) {
    *state = WriteState::kPutBack;
    return status.with_line("%s: %s is unchanged", c.prog(), visible(c.path()).c_str());
  }
  *state = WriteState::kDamaged;
  return with_restore_line(status, c);
}

}  // namespace

Status commit(std::span<PreparedChange> changes, FileOps& ops,
              const std::function<Status()>& before_first_write) {
  for (const PreparedChange& c : changes) {
    assert(c.is_prepared() && c.fd() >= 0 && c.write_state() == WriteState::kUnwritten &&
           !c.record().empty() && "commit() takes prepared, open, uncommitted changes");
    VXP_TRY(check_unchanged(c, ops));
  }
  if (before_first_write) VXP_TRY(before_first_write());
  // A signal that ends the run acts once the records are whole, either way.
  SignalBlock held;
  for (size_t k = 0; k < changes.size(); ++k) {
    Status failed = write_one(changes[k], ops, &changes[k].state_->written);
    if (failed.ok()) continue;
    for (size_t j = 0; j < k; ++j) {
      failed = put_back_written(changes[j], failed, ops, &changes[j].state_->written);
    }
    return failed;
  }
  return Status();
}
