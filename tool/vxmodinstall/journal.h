// The journal of a change of a product: the old record areas of every file
// made durable before the first byte of the product changes, removed once
// every file holds the new record. A run cut short leaves it behind; the
// next -recover plays it back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_attrs.h"
#include "engine/lock_wait.h"
#include "engine/output.h"
#include "engine/status.h"
#include "unique_fd.h"

/// One block of a file: where it starts and what its record area held.
struct JournalBlock {
  int64_t offset = 0;
  std::string old_area;  // the record area as it was (kRecordAreaSize bytes)
};

/// One file of the change.
struct JournalFile {
  std::string path;  // absolute, links resolved
  uint64_t dev = 0;
  uint64_t ino = 0;
  std::string new_record;  // the bytes written at the start of each area
  std::vector<JournalBlock> blocks;
  uint64_t size = 0;  // the file's size when it was locked
  FileAttrs attrs;    // mode, owner, group and extended attributes before the run
};

struct Journal {
  std::string product;  // the directory of the product, links resolved
  std::vector<JournalFile> files;
};

/// The journal's file in the state directory, and the name it is written
/// under before it is complete.
std::string journal_path(const std::string& state_dir);
std::string journal_temp_path(const std::string& state_dir);

/// The journal as bytes: a magic line, the files, and a checksum of all
/// that comes before it.
std::string encode_journal(const Journal& journal);

/// Decodes bytes made by encode_journal(); false with the reason in *why
/// when they are cut short, changed or not a journal at all.
bool decode_journal(std::string_view bytes, Journal* journal, std::string* why);

/// The most bytes a journal may take: -recover reads no more, so that no
/// run writes one larger.
inline constexpr uint64_t kMaxJournalSize = uint64_t{1} << 30;
/// The size of encode_journal(journal), without making it.
uint64_t encoded_size(const Journal& journal);
/// Refuses a journal above kMaxJournalSize, naming its size.
Status check_journal_size(const Journal& journal);

/// Writes the journal durably: under its temporary name (created new,
/// mode 0600), flushed, renamed into place, the directory flushed. A
/// temporary journal left by a run that was killed is removed first: it
/// was never in place, so no file had changed. A journal above
/// kMaxJournalSize is refused before anything is created, naming its size.
Status write_journal(const std::string& state_dir, const Journal& journal);
/// The same in the state directory held by dir_fd (state_dir names it in
/// messages): its name is not looked up again.
Status write_journal(const std::string& state_dir, int dir_fd, const Journal& journal);

/// Removes the journal and flushes its directory: the commit point.
Status remove_journal(const std::string& path);
/// The same for the journal of the state directory held by dir_fd (path
/// names the journal in messages).
Status remove_journal(const std::string& path, int dir_fd);

/// The journals that exist for these operands: the state directory of each
/// operand's directory (the operand itself when it is a directory) and of
/// each of its parents, up to the root of its file system; and, below a
/// directory operand, every state directory inside it on its file system
/// (a run whose first operand was a file inside the product keeps its
/// journal there), links not followed. Each journal once, in the order
/// found; paths with links resolved.
std::vector<std::string> find_journals(const std::vector<std::string>& operands);

/// Whether a journal found may be trusted: the journal and its directory
/// owned by the effective user and writable by nobody else, the journal a
/// regular file of one link and no symbolic link. Empty when it may; else
/// why not.
std::string why_untrusted(const std::string& path);

/// The journals of find_journals() that a run may trust; each other one
/// is named in a notice on out that says why it is ignored.
std::vector<std::string> trusted_journals(const std::vector<std::string>& found, Output* out);

/// Reads the journal at path when it and its directory are owned by the
/// effective user and not writable by group or others, and its bytes are a
/// whole journal; else fails (exit 3) saying why it is not played back.
/// The state directory is opened one name at a time from the root without
/// following a link and checked on its descriptor before the journal is
/// opened relative to it; it stays held in *dir_fd when that is given.
Status load_journal(const std::string& path, Journal* journal, vxc::UniqueFd* dir_fd = nullptr);

/// How play_back() goes about it.
struct PlaybackWay {
  bool dry = false;          // every check, nothing written
  bool own_product = false;  // a -statedir journal: its files lie in the product it names
  LockWait wait{};           // for each file's lock
  std::function<void(const std::string&)> notice{};  // the lock wait's notice
};

/// What play_back() did.
struct PlayedBack {
  int restored = 0;                  // files that held the new record somewhere
  std::vector<bool> restored_files;  // per file of the journal: put back
  std::vector<std::string> kept;     // files that no longer match: their lines
  std::vector<size_t> kept_files;    // and their places in the journal
};

/// Puts every file of the journal that still matches it back to its old
/// record areas through the engine's commit (read back, attributes put
/// back as the journal lists them), then removes the journal. A file
/// matches when it lies inside the product of the journal's state
/// directory (of the product the journal names, for a state directory
/// given by -statedir: way.own_product), has the owner, group, permission
/// bits and size listed, is a regular file, is
/// the device and inode listed (or, after a reboot, the same inode on a
/// device numbered anew; on a file system without stable inode numbers
/// any inode) and each of its areas holds at each byte the old byte or
/// the new record's byte (a write cut short or torn at any sector). A
/// journal naming a file outside its product writes nothing (exit 3). Files
/// that no longer match are named in the failure (exit 3) and stay in the
/// journal, which then lists only them. A temporary journal beside it (one
/// that never was in place) goes too. dir_fd holds the journal's directory
/// (load_journal()). A dry run makes every check, writes nothing and ends
/// the same way. Each file's lock is waited for as way.wait says.
Status play_back(const std::string& path, int dir_fd, const Journal& journal, PlayedBack* result,
                 const PlaybackWay& way = PlaybackWay{});
/// The same, the directory opened as load_journal() does.
Status play_back(const std::string& path, const Journal& journal, int* restored);

/// Removes the temporary journal in the state directory held by dir_fd;
/// true when there was one.
bool remove_temp_journal(int dir_fd);

/// Removes the journal without playing it back (-recover -discard).
Status discard_journal(const std::string& path, int dir_fd);
