#include "engine/change.h"

#include <cassert>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/async_flush.h"
#include "engine/backup_checks.h"
#include "engine/block_layout.h"
#include "engine/file_attrs.h"
#include "engine/file_ops.h"
#include "engine/in_use.h"
#include "engine/pinned_file.h"
#include "engine/product_file.h"
#include "engine/search.h"
#include "engine/signals.h"

struct PreparedChange::State {
  std::string path;
  ChangeMode mode = ChangeMode::kModify;
  PinnedFile pinned;  // the directory held; the file's descriptor moves to fd
  UniqueFd fd;
  UniqueFd backup_dir;    // the destination's directory (O_PATH)
  FileAttrs attrs;        // as the file had them when it was locked
  struct stat locked {};  // the file when it was locked
  std::vector<int64_t> offsets;
  std::vector<std::string> before;  // what each block's record area holds
  CurrentRecord current;            // modify only
  BackupDestination destination;
  Backup backup;
  std::string planned;  // the backup name checked or made
  std::string record;
  std::vector<std::string> block_records;  // a playback: each block's own
  WriteState written = WriteState::kUnwritten;
  // How the lock was waited for, for a parked file's next lock.
  LockWait lock_wait;
  std::function<void(const std::string&)> notice;
};

PreparedChange::PreparedChange() = default;
PreparedChange::PreparedChange(PreparedChange&&) noexcept = default;
PreparedChange& PreparedChange::operator=(PreparedChange&&) noexcept = default;
PreparedChange::~PreparedChange() = default;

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

const std::string& record_at(const PreparedChange& c, size_t block) {
  const PreparedChange::State& s = *c.state_;
  return s.block_records.empty() ? s.record : s.block_records[block];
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
  const char* file = s->path.c_str();
  VXP_TRY(parse_record(file, s->before[first_installed(s->before)], &s->current));
  if (reads_back_faithfully(s->current)) return Status();
  const Status refused =
      Status::failure(0, "cannot extract patched info from %s", visible(file).c_str());
  const std::string orig = earlier_orig(*s);
  if (orig.empty()) {
    return refused.with_line("the record is malformed; nothing was written");
  }
  return refused.with_line("the record is malformed; nothing was written; restore it from %s",
                           visible(orig).c_str());
}

// The descriptors a run holds at once at most, besides the standard ones:
// the file's directory and the file (and its O_PATH descriptor while it is
// opened), the backup's directory (twice) and copy, and then one of the
// /proc walk (three), a directory opened to flush it, the probe's socket.
constexpr int kDescriptorsNeeded = 8;

// The checks of a backup to dest suffix that come before anything is
// created: a backup name that is the file itself (either name: a ".orig"
// that is the file would take the new record), then the rest.
// A directory still to be made holds no name that could be the file.
Status check_backup(State* s, int dir, const char* suffix, BackupDir kind) {
  const char* file = s->path.c_str();
  const std::string dir_path = s->destination.dir();
  const std::string base = s->destination.base();
  for (const char* name : {".orig", ".bak"}) {
    if (kind == BackupDir::kToBeMade) break;
    VXP_TRY(check_not_the_file(file, dir, dir_path, base, s->locked, name));
  }
  return check_backup_possible(file, dir, dir_path, base, s->locked, suffix, kind);
}

// Starts or checks the backup before the search, as the request says.
// before_copy, when given, is the last check before anything is created.
Status begin_early_backup(EarlyBackup early, State* s,
                          const std::function<Status()>& before_copy = nullptr) {
  if (early == EarlyBackup::kNone) return before_copy ? before_copy() : Status();
  const char* suffix = s->destination.suffix_at(s->backup_dir.get());
  // Messages show the backup as the destination names it.
  s->planned = s->destination.name(suffix);
  VXP_TRY(check_backup(s, s->backup_dir.get(), suffix, BackupDir::kExisting));
  if (before_copy) VXP_TRY(before_copy());
  if (early == EarlyBackup::kCheck) {
    VXP_TRY(Backup::check_possible(s->planned));
    std::string way;
    return try_backup_space(s->planned, s->backup_dir.get(), s->locked, &way);
  }
  remove_stale_temp(s->backup_dir.get(), s->destination.base());
  return s->backup.begin(s->fd.get(), s->destination, suffix, s->backup_dir.get());
}

// Opens the file with its directory, waits for its lock and checks that
// the path still leads to it.
Status open_and_lock(const PrepareRequest& request, State* s) {
  const char* file = request.path;
  VXP_TRY(check_descriptors(file, kDescriptorsNeeded));
  s->lock_wait = request.lock_wait;
  s->notice = request.notice;
  VXP_TRY(PinnedFile::open(file, false, &s->pinned));
  const auto notice = [&] {
    if (!request.notice) return;
    const std::string shown = visible(file);
    std::string line(shown.size() + 64, '\0');
    const int len = std::snprintf(line.data(), line.size(),
                                  "waiting for %s, locked by another program", shown.c_str());
    line.resize(len > 0 ? std::min(static_cast<size_t>(len), line.size() - 1) : 0);
    request.notice(line);
  };
  VXP_TRY(lock_product(s->pinned.fd(), file, request.lock_wait, notice));
  VXP_TRY(s->pinned.check(file));
  if (::fstat(s->pinned.fd(), &s->locked) != 0) {
    return Status::failure(errno, "can't check %s", visible(file).c_str());
  }
  return Status();
}

Status in_use_failure(const char* file, const FileUser& user) {
  return Status::failure(0,
                         "%s is in use by process %ld (%s); stop it, or use -force if you "
                         "are certain",
                         visible(file).c_str(), static_cast<long>(user.pid),
                         visible(user.name).c_str())
      .because(Cause::kInUse)
      .concerning(file);
}

// A file with more hard links than the run changes has names elsewhere (a
// snapshot made with cp -al, another product sharing the file) that the
// write would change as well.
Status check_links(const PrepareRequest& request, const struct stat& locked) {
  if (request.max_links == 0 || locked.st_nlink <= request.max_links) return Status();
  const auto links = static_cast<unsigned long>(locked.st_nlink);
  const auto names = static_cast<unsigned long>(request.max_links);
  return Status::failure(0,
                         "%s has %lu hard links, %lu more than this run changes: the others "
                         "would change too; nothing was written",
                         visible(request.path).c_str(), links, links - names)
      .with_line("use -force if every name of it is meant to change");
}

// What the file carries besides its bytes, which a write must not lose,
// and the processes that use it.
Status check_surroundings(const PrepareRequest& request, State* s) {
  const char* file = request.path;
  int err = 0;
  if (!capture_attrs(s->pinned.fd(), &s->attrs, &err)) {
    return Status::failure(err, "can't read the attributes of %s", visible(file).c_str())
        .because(Cause::kAttributes);
  }
  // The kernel drops a file capability on every write; only a process
  // that may set one can put it back.
  if (s->attrs.find(kCapabilityAttr) != nullptr && !has_capability(CAP_SETFCAP)) {
    return Status::failure(0,
                           "%s carries security.capability, which a write drops and this "
                           "process cannot set again (it needs CAP_SETFCAP); nothing was written",
                           visible(file).c_str())
        .because(Cause::kAttributes);
  }
  FileUser user;
  if (request.refuse_in_use && find_mapping_process(s->locked, s->pinned.resolved(), &user)) {
    return in_use_failure(file, user);
  }
  return Status();
}

// The destination's directory, held for every step of the backup: the
// file's own directory when the backup goes beside it.
Status hold_backup_dir(State* s) {
  const bool beside = s->destination.stem() == s->path;
  s->backup_dir.reset(beside
                          ? ::fcntl(s->pinned.dir(), F_DUPFD_CLOEXEC, 0)
                          : ::open(s->destination.dir().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (s->backup_dir.get() >= 0) return Status();
  return Status::bare_failure(errno, "Can't create backup file %s",
                              visible(s->destination.chosen()).c_str());
}

// Blocks of a modify whose records differ: writing one record into all
// would overwrite another instance's.
Status check_same_records(State* s) {
  std::string first;
  std::string listed;
  bool differ = false;
  for (size_t i = 0; i < s->before.size(); ++i) {
    if (is_pristine(s->before[i])) continue;
    const std::string record(record_bytes(s->before[i]));
    const std::string name = visible(s->before[i].c_str());
    char at[64];
    std::snprintf(at, sizeof at, "at %lld", static_cast<long long>(s->offsets[i]));
    if (first.empty()) {
      first = record;
      listed = std::string(at) + " '" + name + "'";
    } else if (record != first) {
      differ = true;
      listed += std::string(", ") + at + " '" + name + "'";
    }
  }
  if (!differ) return Status();
  return Status::failure(0,
                         "the blocks of %s carry different records (instance %s); nothing "
                         "was written",
                         visible(s->path).c_str(), listed.c_str())
      .with_line("use -force to write the merged record into every block");
}

// True when the locked file is exactly as an earlier search of it saw it
// (request.searched) and every block tail is still where that search found
// it: the offsets it found are the blocks.
bool still_as_searched(const PrepareRequest& request, const State& s) {
  if (request.searched == nullptr || request.searched_offsets == nullptr ||
      request.searched_offsets->empty() || !request.searched->matches(s.locked)) {
    return false;
  }
  const std::string_view tail = placeholder_text().substr(kRecordAreaSize);
  std::string now(tail.size(), '\0');
  int64_t next = std::numeric_limits<int64_t>::min();  // where the next tail may start
  for (const int64_t offset : *request.searched_offsets) {
    const int64_t at = offset + kRecordAreaSize;
    if (at < 0 || at < next) return false;
    int err = 0;
    if (!read_all_at(s.fd.get(), now.data(), now.size(), at, &err) || now != tail) return false;
    next = at + static_cast<int64_t>(tail.size());
  }
  return true;
}

// Keeps the blocks whose record area is still the marker text.
void keep_pristine(std::vector<int64_t>* offsets, std::vector<std::string>* areas) {
  size_t kept = 0;
  for (size_t i = 0; i < offsets->size(); ++i) {
    if (!is_pristine((*areas)[i])) continue;
    if (kept != i) {
      (*offsets)[kept] = (*offsets)[i];
      (*areas)[kept] = std::move((*areas)[i]);
    }
    ++kept;
  }
  offsets->resize(kept);
  areas->resize(kept);
}

}  // namespace

Status prepare(const PrepareRequest& request, PreparedChange* change) {
  auto s = std::make_unique<PreparedChange::State>();
  s->path = request.path;
  s->mode = request.mode;
  s->destination = request.destination.stem().empty() ? BackupDestination::beside(request.path)
                                                      : request.destination;
  const char* file = request.path;
  *change = PreparedChange();
  VXP_TRY(open_and_lock(request, s.get()));
  VXP_TRY(check_surroundings(request, s.get()));
  s->fd = s->pinned.release_file();
  if (request.backup != EarlyBackup::kNone) VXP_TRY(hold_backup_dir(s.get()));
  // A backup name that is the file itself tells more than its link count.
  VXP_TRY(
      begin_early_backup(request.backup, s.get(), [&] { return check_links(request, s->locked); }));
  const bool install = request.mode == ChangeMode::kInstall;
  // Both modes find every block by its tail, as the next run will: an
  // install that looked for complete blocks only would write a file whose
  // blocks overlap (a tail right behind a pristine block), which every
  // later run then refuses.
  Status found;
  if (!install && still_as_searched(request, *s)) {
    s->offsets = *request.searched_offsets;
  } else {
    PlaceholderSearch search(placeholder_text(), kRecordAreaSize);
    found = find_blocks(&search, s->fd.get(), file, &s->offsets);
  }
  // The backup is in place before the search result counts: it stays when
  // no block is found.
  VXP_TRY(s->backup.finish());
  VXP_TRY(found);
  s->offsets = blocks_in_file(s->offsets);
  if (s->offsets.empty()) {
    return Status::failure(0, "Can't find pattern in %s.", visible(file).c_str());
  }
  VXP_TRY(check_blocks_apart(file, s->offsets));
  VXP_TRY(read_areas(s->fd.get(), file, s->offsets, &s->before));
  if (install) {
    // Install writes the complete (pristine) blocks and leaves the others.
    keep_pristine(&s->offsets, &s->before);
    if (s->offsets.empty()) {
      return Status::failure(0, "Can't find pattern in %s.", visible(file).c_str());
    }
  } else {
    VXP_TRY(check_current_record(s.get()));
    if (request.refuse_differing_records) VXP_TRY(check_same_records(s.get()));
  }
  change->state_ = std::move(s);
  return Status();
}

Status prepare_playback(const PlaybackRequest& request, PreparedChange* change) {
  assert(!request.offsets.empty() && request.offsets.size() == request.areas.size() &&
         "one area per block");
  auto s = std::make_unique<PreparedChange::State>();
  s->path = request.path;
  s->mode = ChangeMode::kModify;
  s->destination = BackupDestination::beside(request.path);
  const char* file = request.path;
  *change = PreparedChange();
  PrepareRequest opening{file, ChangeMode::kModify, EarlyBackup::kNone, {}};
  opening.notice = request.notice;
  opening.lock_wait = request.lock_wait;
  VXP_TRY(open_and_lock(opening, s.get()));
  if (request.attrs.find(kCapabilityAttr) != nullptr && !has_capability(CAP_SETFCAP)) {
    return Status::failure(0,
                           "%s carried security.capability, which this process cannot set "
                           "again (it needs CAP_SETFCAP); nothing was written",
                           visible(file).c_str());
  }
  s->attrs = request.attrs;
  s->fd = s->pinned.release_file();
  s->offsets = request.offsets;
  VXP_TRY(read_areas(s->fd.get(), file, s->offsets, &s->before));
  s->block_records = request.areas;
  s->record = request.areas.front();
  change->state_ = std::move(s);
  return Status();
}

Status prepare_in_order(std::span<const PrepareRequest> requests, std::span<PreparedChange> changes,
                        size_t* failed_at, unsigned threads) {
  assert(requests.size() == changes.size() && "one change per request");
  if (threads == 0) threads = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
  const bool side_effects =
      std::any_of(requests.begin(), requests.end(),
                  [](const PrepareRequest& r) { return r.backup != EarlyBackup::kNone; });
  size_t from = 0;  // the first file not prepared by the first pass
  if (threads > 1 && requests.size() > 1 && !side_effects) {
    std::vector<char> done(requests.size(), 0);
    std::atomic<size_t> next{0};
    const auto work = [&] {
      for (size_t i; (i = next.fetch_add(1)) < requests.size();) {
        PrepareRequest trying = requests[i];
        trying.lock_wait.limit = std::chrono::milliseconds(0);
        trying.notice = nullptr;
        done[i] = prepare(trying, &changes[i]).ok() ? 1 : 0;
      }
    };
    {
      std::vector<std::jthread> pool;
      const size_t count = std::min<size_t>(threads, requests.size());
      for (size_t t = 1; t < count; ++t) pool.emplace_back(work);
      work();
    }
    while (from < requests.size() && done[from]) ++from;
    // What the pass did behind its first miss is let go (the files
    // unlocked) and done again in order.
    for (size_t j = from; j < changes.size(); ++j) changes[j] = PreparedChange();
  }
  for (size_t i = from; i < requests.size(); ++i) {
    Status prepared = prepare(requests[i], &changes[i]);
    if (prepared.ok()) continue;
    *failed_at = i;
    return prepared;
  }
  return Status();
}

Status back_up(PreparedChange* change) {
  return back_up(change, -1);
}

Status back_up(PreparedChange* change, int dir_fd) {
  PreparedChange::State* s = change->state_.get();
  if (s->backup.begun()) return Status();
  if (dir_fd >= 0) {
    s->backup_dir.reset(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
    if (!s->backup_dir) {
      return Status::bare_failure(errno, "Can't create backup file %s",
                                  visible(s->destination.chosen()).c_str());
    }
  } else if (!s->backup_dir) {
    VXP_TRY(hold_backup_dir(s));
  }
  VXP_TRY(begin_early_backup(EarlyBackup::kBegin, s));
  VXP_TRY(s->backup.finish());
  s->backup_dir.reset();  // nothing goes there any more
  return Status();
}

Status check_back_up(PreparedChange* change, int dir_fd, BackupDir dir, SpaceReservation* room) {
  PreparedChange::State* s = change->state_.get();
  const bool existing = dir == BackupDir::kExisting;
  const char* suffix = existing ? s->destination.suffix_at(dir_fd) : ".orig";
  s->planned = s->destination.name(suffix);
  VXP_TRY(check_backup(s, dir_fd, suffix, dir));
  if (existing) VXP_TRY(Backup::check_possible(s->planned));
  const int err = room->reserve(dir_fd, SpaceReservation::copy_size(s->locked));
  if (err == 0) return Status();
  return Status::bare_failure(err, "Can't create backup file %s", visible(s->planned).c_str());
}

namespace {

// A write that reaches past the file size limit fails with EFBIG where it
// crosses it (and would kill a process that keeps SIGXFSZ's default): a
// block whose record ends past the limit is refused before anything is
// written, by the dry run as by the real run.
Status check_size_limit(const PreparedChange& c) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return Status();
  const int64_t size =
      c.record().empty() ? kRecordAreaSize : static_cast<int64_t>(c.record().size());
  for (const int64_t offset : c.offsets()) {
    if (static_cast<uintmax_t>(offset + size) <= static_cast<uintmax_t>(limit.rlim_cur)) continue;
    return Status::bare_failure(EFBIG, "Error writing to file %s", visible(c.path()).c_str())
        .with_line(
            "the record at %lld would end at byte %lld, the file size limit of this process is "
            "%llu; nothing was written",
            static_cast<long long>(offset), static_cast<long long>(offset + size),
            static_cast<unsigned long long>(limit.rlim_cur));
  }
  return Status();
}

}  // namespace

Status back_up_as(PreparedChange* change, int dir_fd, const BackupDestination& copy) {
  change->state_->destination = copy;
  return back_up(change, dir_fd);
}

Status check_still_the_file(const PreparedChange& change) {
  const PreparedChange::State& s = *change.state_;
  VXP_TRY(check_size_limit(change));
  VXP_TRY(s.pinned.check(change.path()));
  VXP_TRY(
      still_the_file(change.path(), change.fd(), change.offsets().back() + VXC_PLACEHOLDER_LEN));
  struct stat now;
  if (::fstat(change.fd(), &now) != 0) {
    return Status::failure(errno, "can't check %s", visible(change.path()).c_str());
  }
  const auto same_time = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  if (now.st_size != s.locked.st_size || !same_time(now.st_mtim, s.locked.st_mtim) ||
      !same_time(now.st_ctim, s.locked.st_ctim)) {
    return Status::failure(0,
                           "%s was changed by another program while it was backed up; "
                           "nothing was written",
                           visible(change.path()).c_str())
        .because(Cause::kChangedMeanwhile);
  }
  return Status();
}

Status check_not_in_use(std::span<const PreparedChange* const> changes) {
  std::vector<MappedQuery> files;
  files.reserve(changes.size());
  for (const PreparedChange* c : changes) {
    files.push_back({&c->state_->locked, &c->state_->pinned.resolved()});
  }
  FileUser user;
  const size_t at = find_first_mapped(files, &user);
  if (at == kNoneMapped) return Status();
  return in_use_failure(changes[at]->path(), user);
}

Status close_change(PreparedChange* change) {
  PreparedChange::State* s = change->state_.get();
  if (!s->fd) return Status();
  return close_file(std::move(s->fd), s->path.c_str());
}

const FileAttrs& attrs_of(const PreparedChange& c) {
  return c.state_->attrs;
}
const PinnedFile& pinned_of(const PreparedChange& c) {
  return c.state_->pinned;
}
const struct stat& locked_of(const PreparedChange& c) {
  return c.state_->locked;
}

namespace {

// The line that says a file may be damaged and what to restore it from.
Status with_restore_line(const Status& status, const PreparedChange& c) {
  if (c.backup_made() != nullptr) {
    return status.with_line("%s may be damaged; restore it from %s", visible(c.path()).c_str(),
                            visible(c.backup_made()).c_str());
  }
  return status.with_line("%s may be damaged; no backup was made", visible(c.path()).c_str());
}

// Each block's area must still hold what prepare() read, up to the size
// of the record: another program may have written it since.
Status check_unchanged(const PreparedChange& c) {
  VXP_TRY(check_still_the_file(c));
  std::string now;
  for (size_t i = 0; i < c.offsets().size(); ++i) {
    const size_t size = record_at(c, i).size();
    now.resize(size);
    int err = 0;
    if (!read_all_at(c.fd(), now.data(), size, c.offsets()[i], &err)) {
      return Status::failure(err, "Can't read %zu bytes in %s", size, visible(c.path()).c_str());
    }
    if (std::string_view(now) != std::string_view(c.old_areas()[i]).substr(0, size)) {
      return Status::failure(0, "%s was changed by another program; nothing was written",
                             visible(c.path()).c_str())
          .because(Cause::kChangedMeanwhile);
    }
  }
  return Status();
}

// Puts back the first written[i] bytes of each block's record area (a write
// beyond the file size limit would fail again where the first one
// stopped) and flushes them; false when that fails too.
// The file's attributes come back with its bytes: the put-back is a write
// too, which drops what the first one did.
bool put_back(const PreparedChange& c, const std::vector<size_t>& written) {
  int ignored = 0;
  bool changed = false;
  for (size_t i = 0; i < written.size(); ++i) {
    if (written[i] == 0) continue;
    changed = true;
    size_t restored = 0;
    if (!write_all_at(c.fd(), c.old_areas()[i].data(), written[i], c.offsets()[i], &restored,
                      &ignored)) {
      return false;
    }
  }
  if (!changed) return true;
  return ::fsync(c.fd()) == 0 && put_back_attrs(c.fd(), attrs_of(c)).ok();
}

// After the new record is on disk: the attributes the kernel dropped are
// put back, and the path must still name the file at its size.
Status finish_written(const PreparedChange& c) {
  const std::string file = visible(c.path());
  const AttrRepair repair = put_back_attrs(c.fd(), attrs_of(c));
  if (!repair.ok()) {
    const Status lost =
        Status::failure(repair.err,
                        "%s lost its %s when its record was written, and it can't be put back",
                        file.c_str(), repair.lost.c_str())
            .because(Cause::kAttributes);
    if (c.backup_made() == nullptr) {
      return lost.with_line("set its %s again; no backup was made", repair.lost.c_str());
    }
    return lost.with_line("restore %s from %s with %s set again, or set them on %s", file.c_str(),
                          visible(c.backup_made()).c_str(), repair.lost.c_str(), file.c_str());
  }
  // A check that could not be made leaves the file as it may be: written.
  const Status named = pinned_of(c).check(c.path());
  if (!named.ok() && named.cause() != Cause::kChangedMeanwhile) {
    return with_restore_line(named, c);
  }
  struct stat now;
  if (named.ok() && ::fstat(c.fd(), &now) != 0) {
    return with_restore_line(Status::failure(errno, "can't check %s", file.c_str()), c);
  }
  if (!named.ok() || now.st_size != locked_of(c).st_size) {
    return Status::failure(0,
                           "%s was replaced or truncated by another program while its record "
                           "was written; check it with -show",
                           file.c_str())
        .because(Cause::kChangedMeanwhile);
  }
  return Status();
}

// Writes the record into every block of one file; on a failed write it
// puts back what it wrote. *state tells where the file ends up: kDamaged
// (written, not yet flushed and read back) when every block was written.
Status write_blocks(PreparedChange& c, WriteState* state) {
  const std::string file = visible(c.path());
  std::vector<size_t> written(c.offsets().size(), 0);
  int err = 0;
  for (size_t i = 0; i < c.offsets().size(); ++i) {
    const std::string& record = record_at(c, i);
    if (write_all_at(c.fd(), record.data(), record.size(), c.offsets()[i], &written[i], &err))
      continue;
    const Status failed = Status::bare_failure(err, "Error writing to file %s", file.c_str());
    if (put_back(c, written)) {
      *state = WriteState::kPutBack;
      return failed.with_line("%s is unchanged", file.c_str());
    }
    *state = WriteState::kDamaged;
    return with_restore_line(failed, c);
  }
  *state = WriteState::kDamaged;
  return Status();
}

// True when every block of the open file holds what commit() writes
// there; *err: why a read failed (0 when the bytes differ).
bool holds_record(const PreparedChange& c, int* err) {
  std::string now;
  for (size_t i = 0; i < c.offsets().size(); ++i) {
    const std::string& record = record_at(c, i);
    now.resize(record.size());
    if (!read_all_at(c.fd(), now.data(), now.size(), c.offsets()[i], err) || now != record) {
      return false;
    }
  }
  return true;
}

// Flushes a written file (flush_err: what an earlier flush of it together
// with the others gave), reads every block back and finishes it.
Status flush_and_check(PreparedChange& c, int flush_err, WriteState* state) {
  const std::string file = visible(c.path());
  if (flush_err == 0 && ::fsync(c.fd()) != 0) flush_err = errno;
  if (flush_err != 0) {
    return with_restore_line(
        Status::failure(flush_err, "can't flush the new record to disk in %s", file.c_str()), c);
  }
  int err = 0;
  if (!holds_record(c, &err)) {
    return with_restore_line(
        Status::failure(err, "the new record does not read back from %s", file.c_str()), c);
  }
  VXP_TRY(finish_written(c));
  *state = WriteState::kWritten;
  return Status();
}

// Puts back a file that was written whole, flushed and read back.
Status put_back_written(PreparedChange& c, const Status& status, WriteState* state) {
  std::vector<size_t> whole;
  for (size_t i = 0; i < c.offsets().size(); ++i) whole.push_back(record_at(c, i).size());
  if (put_back(c, whole)) {
    *state = WriteState::kPutBack;
    return status.with_line("%s is unchanged", visible(c.path()).c_str());
  }
  *state = WriteState::kDamaged;
  return with_restore_line(status, c);
}

}  // namespace

Status commit(std::span<PreparedChange> changes,
              const std::function<Status()>& before_first_write) {
  for (const PreparedChange& c : changes) {
    assert(c.is_prepared() && c.fd() >= 0 && c.write_state() == WriteState::kUnwritten &&
           !c.record().empty() && "commit() takes prepared, open, uncommitted changes");
    VXP_TRY(check_unchanged(c));
  }
  if (before_first_write) VXP_TRY(before_first_write());
  // A signal that ends the run acts once the records are whole, either way.
  SignalBlock held;
  // Every file is written first, then all are flushed together, then each
  // is flushed on its own (cheap by then) and read back: a failure at any
  // step puts back every other file written.
  const auto put_back_others = [&](size_t failed_at, Status failed) {
    for (size_t j = 0; j < changes.size(); ++j) {
      if (j == failed_at || changes[j].state_->written == WriteState::kUnwritten) continue;
      failed = put_back_written(changes[j], failed, &changes[j].state_->written);
    }
    return failed;
  };
  for (size_t k = 0; k < changes.size(); ++k) {
    const Status failed = write_blocks(changes[k], &changes[k].state_->written);
    if (!failed.ok()) return put_back_others(k, failed);
  }
  std::vector<int> flushed(changes.size(), 0);
  if (changes.size() > 1) {
    std::vector<int> fds;
    fds.reserve(changes.size());
    for (const PreparedChange& c : changes) fds.push_back(c.fd());
    flushed = flush_together(fds);
  }
  for (size_t k = 0; k < changes.size(); ++k) {
    const Status failed = flush_and_check(changes[k], flushed[k], &changes[k].state_->written);
    if (!failed.ok()) return put_back_others(k, failed);
  }
  return Status();
}

Status park(PreparedChange* change) {
  State* s = change->state_.get();
  s->backup_dir.reset();
  Status closed;
  if (s->fd) closed = close_file(std::move(s->fd), s->path.c_str());
  s->pinned.let_go();
  return closed;
}

Status unpark(PreparedChange* change) {
  State* s = change->state_.get();
  if (s->fd) return Status();
  const char* file = s->path.c_str();
  PrepareRequest opening{file, s->mode, EarlyBackup::kNone, {}};
  opening.notice = s->notice;
  opening.lock_wait = s->lock_wait;
  State again;
  VXP_TRY(open_and_lock(opening, &again));
  if (!same_file(again.pinned.dir_opened(), s->pinned.dir_opened())) {
    return Status::failure(0, "%s's directory was replaced by another program; nothing was written",
                           visible(file).c_str())
        .because(Cause::kChangedMeanwhile);
  }
  if (!same_file(again.locked, s->locked)) {
    return Status::failure(0, "%s was replaced by another program; nothing was written",
                           visible(file).c_str())
        .because(Cause::kChangedMeanwhile);
  }
  s->pinned = std::move(again.pinned);
  s->fd = s->pinned.release_file();
  return Status();
}

Status commit_in_batches(std::span<PreparedChange> changes, size_t batch,
                         const std::function<Status()>& before_first_write) {
  batch = std::max<size_t>(batch, 1);
  const auto batch_at = [&](size_t from) {
    return changes.subspan(from, std::min(batch, changes.size() - from));
  };
  const auto park_all = [](std::span<PreparedChange> some) {
    Status first;
    for (PreparedChange& c : some) {
      const Status closed = park(&c);
      if (first.ok() && !closed.ok()) first = closed;
    }
    return first;
  };
  for ([[maybe_unused]] const PreparedChange& c : changes) {
    assert(c.is_prepared() && c.write_state() == WriteState::kUnwritten && !c.record().empty() &&
           "commit_in_batches() takes prepared, uncommitted changes");
  }
  // What commit() checks first, a batch at a time: a failure writes nothing.
  for (size_t from = 0; from < changes.size(); from += batch) {
    Status checked;
    for (PreparedChange& c : batch_at(from)) {
      checked = unpark(&c);
      if (checked.ok()) checked = check_unchanged(c);
      if (!checked.ok()) break;
    }
    const Status parked = park_all(batch_at(from));
    VXP_TRY(checked);
    VXP_TRY(parked);
  }
  if (before_first_write) VXP_TRY(before_first_write());
  SignalBlock held;
  // Every file written so far but the one at failed_at (which put back
  // what it got itself) is put back; a file let go is opened for it and
  // must still hold the new record.
  const auto put_back_all = [&](size_t failed_at, Status failed) {
    for (size_t j = 0; j < changes.size(); ++j) {
      PreparedChange& c = changes[j];
      WriteState* state = &c.state_->written;
      if (j == failed_at || *state == WriteState::kUnwritten) continue;
      int err = 0;
      if (!unpark(&c).ok() || !holds_record(c, &err)) {
        *state = WriteState::kDamaged;
        failed = with_restore_line(failed, c);
      } else {
        failed = put_back_written(c, failed, state);
      }
      (void)park(&c);
    }
    (void)park_all(changes);
    return failed;
  };
  for (size_t from = 0; from < changes.size(); from += batch) {
    const size_t to = from + batch_at(from).size();
    for (size_t k = from; k < to; ++k) {
      Status ready = unpark(&changes[k]);
      if (ready.ok()) ready = check_unchanged(changes[k]);
      if (!ready.ok()) return put_back_all(k, ready);
    }
    for (size_t k = from; k < to; ++k) {
      const Status failed = write_blocks(changes[k], &changes[k].state_->written);
      if (!failed.ok()) return put_back_all(k, failed);
    }
    std::vector<int> flushed(to - from, 0);
    if (to - from > 1) {
      std::vector<int> fds;
      fds.reserve(to - from);
      for (size_t k = from; k < to; ++k) fds.push_back(changes[k].fd());
      flushed = flush_together(fds);
    }
    for (size_t k = from; k < to; ++k) {
      const Status failed =
          flush_and_check(changes[k], flushed[k - from], &changes[k].state_->written);
      if (!failed.ok()) return put_back_all(k, failed);
    }
    for (size_t k = from; k < to; ++k) {
      const Status closed = park(&changes[k]);
      if (!closed.ok()) return put_back_all(changes.size(), closed);
    }
  }
  return Status();
}
