// A change of the instance record in one or more product files, in two
// steps: prepare() opens, locks and checks one file and reads what its
// blocks hold; commit() writes a list of prepared files all or none. A
// front end is a loop of prepare, its own decisions (probe, new record,
// backups, a journal), then one commit. Nothing here prints or exits:
// every outcome is a Status whose message the front end prints.
//
// vxpatchinst:  prepare (backup begun early) -> probe -> set_record -> commit
// vxmodinstall: prepare each -> probe once -> set_record each -> back_up
//               each -> commit (journal in before_first_write)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/backup.h"
#include "engine/backup_checks.h"
#include "engine/file_attrs.h"
#include "engine/lock_wait.h"
#include "engine/pinned_file.h"
#include "engine/product_file.h"
#include "engine/record_format.h"
#include "engine/status.h"

/// What a change writes over.
enum class ChangeMode {
  kInstall,  // the record area of every complete (pristine) block
  kModify,   // the record area of every block whose tail is found
};

/// What prepare() does about the backup while it searches the file.
enum class EarlyBackup {
  kNone,   // nothing; back_up() may make the backup later
  kBegin,  // starts the copy before the search and finishes it after, so
           // that the copy overlaps the search; the backup stays even when
           // the search then fails
  kCheck,  // checks that the backup could be made and writes nothing (a dry
           // run); backup_planned() then names it
};

struct PlaybackRequest;

/// The arguments of prepare().
struct PrepareRequest {
  const char* path;  // the file, as messages show it
  ChangeMode mode;
  EarlyBackup backup = EarlyBackup::kNone;
  BackupDestination destination;  // where backups go; empty: beside path
  /// Refuse a file that a running process maps (a library loaded, a
  /// program running), and a modify of blocks that carry different
  /// records. A front end's force option turns both off.
  bool refuse_in_use = true;
  bool refuse_differing_records = true;
  /// The most hard links the file may have (0: any): a file with more has
  /// names outside what the run changes, which would see the change too.
  nlink_t max_links = 0;
  /// Called with a notice while prepare() waits (for the lock): a line
  /// that the program's name goes before (see Output::notice()); may be
  /// empty.
  std::function<void(const std::string&)> notice{};
  /// How long the lock is waited for.
  LockWait lock_wait{};
  /// Modify: what a search of the same file without its lock found (see
  /// searched_unchanged()): the block offsets, in file order, and the
  /// file's status at that search. When the locked file's status is still
  /// exactly that and every block tail is still where it was found, the
  /// file is not searched again; anything else searches it in full. Both
  /// must outlive prepare().
  const SearchedFile* searched = nullptr;
  const std::vector<int64_t>* searched_offsets = nullptr;
};

/// Where a prepared file stands in a commit.
enum class WriteState {
  kUnwritten,  // not a byte was written (or commit() never reached it)
  kWritten,    // the new record is written, flushed and read back
  kPutBack,    // written in part or whole, then put back and flushed
  kDamaged,    // written in part or whole and could not be put back: the
               // failed commit's message names it and its backup
};

/// One prepared file: the open, locked descriptor, the block offsets, the
/// old record areas, the current record (modify), the backup and, once set,
/// the new record. Owns everything it opened: destroying it closes the file
/// unchecked and removes an unfinished backup copy. Move-only.
class PreparedChange {
 public:
  PreparedChange();
  PreparedChange(PreparedChange&&) noexcept;
  PreparedChange& operator=(PreparedChange&&) noexcept;
  ~PreparedChange();

  /// False for a default-constructed (or moved-from) value.
  bool is_prepared() const { return state_ != nullptr; }

  /// The path given to prepare().
  const char* path() const;
  ChangeMode mode() const;
  /// The open descriptor, or -1 once close_change() closed it.
  int fd() const;
  /// Offsets of the blocks to write, in file order; never empty.
  const std::vector<int64_t>& offsets() const;
  /// What each block's record area holds (kRecordAreaSize bytes each); for
  /// install the marker text.
  const std::vector<std::string>& old_areas() const;
  /// Modify: the record of the first installed block, parsed as stored and
  /// known to read back as itself. Install: null.
  const CurrentRecord* current() const;
  const BackupDestination& destination() const;

  /// The backup put in place (early in prepare(), or by back_up()), or null.
  const char* backup_made() const;
  /// The backup name that prepare() checked (EarlyBackup::kCheck) or made;
  /// empty when none.
  const std::string& backup_planned() const;

  /// Sets the bytes to write at the start of every block: a joined record
  /// of at most kRecordAreaSize bytes (see record_format.h). Call before
  /// commit(); may be called again to replace it.
  void set_record(std::string record);
  /// The record set, or empty.
  const std::string& record() const;

  /// Where this file stands after commit().
  WriteState write_state() const;

  struct State;  // defined in change.cpp, opaque elsewhere

 private:
  friend Status prepare(const PrepareRequest& request, PreparedChange* change);
  friend Status prepare_playback(const PlaybackRequest& request, PreparedChange* change);
  friend const std::string& record_at(const PreparedChange& c, size_t block);
  friend Status back_up(PreparedChange* change);
  friend Status back_up(PreparedChange* change, int dir_fd);
  friend Status back_up_as(PreparedChange* change, int dir_fd, const BackupDestination& copy);
  friend Status check_back_up(PreparedChange* change, int dir_fd, BackupDir dir,
                              SpaceReservation* room);
  /// The same into the directory held by dir_fd (the destination's directory
  /// as the caller opened it, say step by step without following links):
  /// the name of the destination's directory is not looked up again.
  Status back_up(PreparedChange* change, int dir_fd);
  friend Status check_still_the_file(const PreparedChange& change);
  friend const FileAttrs& attrs_of(const PreparedChange& c);
  friend const PinnedFile& pinned_of(const PreparedChange& c);
  friend const struct stat& locked_of(const PreparedChange& c);
  friend Status close_change(PreparedChange* change);
  friend Status park(PreparedChange* change);
  friend Status unpark(PreparedChange* change);
  friend Status commit_in_batches(std::span<PreparedChange> changes, size_t batch,
                                  const std::function<Status()>& before_first_write);
  friend Status check_not_in_use(std::span<const PreparedChange* const> changes);
  friend Status commit(std::span<PreparedChange> changes,
                       const std::function<Status()>& before_first_write);
  std::unique_ptr<State> state_;
};

/// Opens request.path read-write and locked, starts or checks the backup
/// as request.backup says, finds every block by the tail behind its record
/// area and reads the record areas (install then keeps the pristine
/// blocks: an installed one is left as it is).
/// The file is opened without reading or writing first (O_PATH) and
/// checked to be a regular file before it is opened for writing, together
/// with its directory, which every later step works relative to; a program
/// file being run is tried for a second ("Text file busy", then a line
/// saying to stop it). The lock is waited for for request.lock_wait.limit,
/// with request.notice called after lock_wait.notice; then "%s is
/// locked by another program; nothing was written". After the lock: the
/// directory and the name must still hold the file; its mode, owner and
/// attributes are read (a file capability that this process could not set
/// again after the write refuses the file); a process that maps the file
/// refuses it (request.refuse_in_use). Backup names that are the file
/// itself, and backups that cannot be made (name too long, an immutable
/// or append-only directory or backup, another user's backup in a sticky
/// directory, a file above the size limit) refuse the file before anything
/// is created; a dry run (EarlyBackup::kCheck) also tries for room. Block
/// tails whose block would start before the file are no blocks; blocks
/// whose record areas overlap another block are refused, in both modes (a
/// file that install wrote must not be one that modify refuses). Modify refuses
/// blocks that carry different records (request.refuse_differing_records). Modify also parses the
/// first installed record and checks that it reads back as itself; a record that does not fails
/// with "cannot extract patched info from %s" and a line saying nothing was written (naming an
/// earlier ".orig" at the destination to restore from, when there is one). Each failure carries the
/// message vxpatchinst prints; the file is closed on failure. Replaces *change.
Status prepare(const PrepareRequest& request, PreparedChange* change);

/// What a playback of a journal puts back into one file: the bytes each
/// block's record area held before a run that was cut short, and the
/// attributes the file had then.
struct PlaybackRequest {
  const char* path;                // the file, as messages show it
  std::vector<int64_t> offsets;    // in file order, never empty
  std::vector<std::string> areas;  // what each block's record area gets back
  FileAttrs attrs;                 // mode, owner, group, extended attributes
  std::function<void(const std::string&)> notice{};
  LockWait lock_wait{};
};

/// Opens and locks request.path as prepare() does (no search: the blocks
/// are where the journal says) and reads what each block's record area
/// holds now into old_areas(). commit() of the change then writes each
/// block's area back to request.areas, reads it back and puts back
/// request.attrs: what the file carried before the run, which the cut
/// short run's writes may have dropped (a file capability always). A
/// file capability that this process could not set again refuses the
/// file. The caller decides from old_areas() and the descriptor whether
/// the file is still the one the journal lists.
Status prepare_playback(const PlaybackRequest& request, PreparedChange* change);

/// What commit() writes at the start of block number block: the record
/// set, or for a playback that block's own area.
const std::string& record_at(const PreparedChange& c, size_t block);

/// prepare() of every request, in the order given, which is the order the
/// files are locked in (device and inode), on up to threads threads (0:
/// as many as the machine has, at most 8). A first pass prepares the files
/// side by side, only trying each lock: no thread waits for a lock while
/// holding another, so runs that lock the same files cannot deadlock.
/// From the first file that pass did not prepare on, the files are
/// prepared one after another as prepare() does (waiting for a lock, with
/// its notice), so that every failure and message is the one a loop of
/// prepare() would give. On success every change is prepared; on failure
/// *failed_at is the index of the first file that failed, the changes
/// before it are prepared and the rest are not. Requests that begin or
/// check a backup (EarlyBackup other than kNone) are prepared one after
/// another throughout.
Status prepare_in_order(std::span<const PrepareRequest> requests, std::span<PreparedChange> changes,
                        size_t* failed_at, unsigned threads = 0);

/// Makes the backup of a prepared file now, to its destination, whole and
/// flushed: ".orig" when none exists there, else ".bak". A file whose
/// backup prepare() made or that was backed up already is left as it is.
Status back_up(PreparedChange* change);

/// What back_up(change, dir_fd) checks before it creates anything, with
/// room for the copy reserved in *room (see SpaceReservation): a front end
/// that backs up many files into directories of its own checks every
/// backup this way before it makes the first (and a dry run stops there).
/// dir_fd is the destination's directory, or for BackupDir::kToBeMade the
/// deepest directory above it that exists; the backup is then the first
/// (".orig"). backup_planned() names it afterwards.
Status check_back_up(PreparedChange* change, int dir_fd, BackupDir dir, SpaceReservation* room);

/// back_up() into the directory held by dir_fd under the stem of copy
/// instead of the destination's (in the same directory): a front end that
/// puts the copy under the destination's name itself, once its run is
/// committed. prepare() and check_back_up() checked the destination's names.
Status back_up_as(PreparedChange* change, int dir_fd, const BackupDestination& copy);

/// Checks that the process may write the record into every block (none
/// ends past the file size limit: "Error writing to file %s" and a line
/// with the limit, before anything is written), and that the prepared
/// file is still the
/// file that was opened (its directory and its name), still long enough
/// for its last block, and of the size, modification and change time it
/// had when it was locked: "%s was changed by another program while it was
/// backed up; nothing was written" (a dry run's last check; commit() makes
/// it too).
Status check_still_the_file(const PreparedChange& change);

/// What prepare() found around the file: its attributes when it was
/// locked, its held directory, its status when it was locked.
const FileAttrs& attrs_of(const PreparedChange& c);
const PinnedFile& pinned_of(const PreparedChange& c);
const struct stat& locked_of(const PreparedChange& c);

/// The in-use check of prepare() (request.refuse_in_use) for several
/// prepared files at once, in one pass over the running processes: the
/// message prepare() gives for the first file in changes' order that a
/// process maps. A front end that prepares many files calls prepare()
/// without the check and then this once, after every file is locked.
Status check_not_in_use(std::span<const PreparedChange* const> changes);

/// Closes the prepared file: "Error closing file %s" and the reason when
/// the close fails (the file stays closed either way). A file closed
/// already (park()) is left as it is.
Status close_change(PreparedChange* change);

/// Writes each change's record over the record area of each of its blocks,
/// all files or none:
///  1. checks every file (still the file opened, each block's area still as
///     prepare() read it); a failure there writes nothing;
///  2. runs before_first_write, if given (all backups are in place by now:
///     a front end writes and flushes its journal there); its failure
///     writes nothing and is returned;
///  3. writes every block of every file, in order; then flushes all the
///     files together (one submission) and, per file in order, flushes it
///     again on its own (cheap by then), reads every block back, puts back
///     the mode bits and attributes the kernel dropped on the write (a
///     failure there is a failure of the file: "%s lost its %s when its
///     record was written ...") and checks that the path still names the
///     file at its size ("%s was replaced or truncated by another
///     program while its record was written; check it with -show"). On a
///     failure, puts back what the failed file got of the record, then
///     every other file written, in order, and returns the failure naming
///     the file, followed by a line per file put back: "%s is
///     unchanged", or "%s may be damaged; restore it from %s" (or ";
///     no backup was made") where the put-back failed too. A file whose
///     flush or read-back failed is not put back and gets the damaged line.
/// The signals that end a run are held back from the first write on.
/// write_state() of each change tells the outcome. Every change must have
/// its record set; none may have been committed before.
Status commit(std::span<PreparedChange> changes,
              const std::function<Status()>& before_first_write = nullptr);

/// Lets go of the descriptors of a prepared file (the file, and with it
/// its lock, and its directory) and keeps everything prepare() found: its
/// path, its directory's and its own identity, its status when it was
/// locked, the blocks and their areas, the record set. A front end with
/// more files than it may hold open at once prepares them a batch at a
/// time and parks each batch; unpark() opens a file again. fd() is then
/// -1. "Error closing file %s" when the close fails (closed either way).
Status park(PreparedChange* change);

/// Opens a parked file again as prepare() opened it (the same path, its
/// lock waited for as prepare() was asked to) and checks that its
/// directory and the file are the ones prepare() held: "%s's directory
/// was replaced by another program; nothing was written", "%s was
/// replaced by another program; nothing was written". Whether the file
/// is still as it was locked is check_still_the_file()'s to say. A change
/// that is not parked is left as it is.
Status unpark(PreparedChange* change);

/// commit() for changes that are parked (or not), holding at most batch
/// files open at once: every file is opened again, checked as commit()
/// checks it and let go, a batch at a time; then before_first_write;
/// then, a batch at a time, every file is opened again, checked again
/// (another program may have changed it while it was let go), written,
/// flushed, read back and let go. A failure at any step puts back every
/// file written so far, as commit() does, each file let go opened again
/// for it: one that no longer holds the new record in every block (or
/// cannot be opened) is left as it is, with the line "%s may be damaged;
/// ...". The signals that end a run are held back from the first write
/// on; every change ends parked.
Status commit_in_batches(std::span<PreparedChange> changes, size_t batch,
                         const std::function<Status()>& before_first_write = nullptr);
