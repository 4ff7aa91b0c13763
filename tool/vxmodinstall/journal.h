// The journal of a change of a product: the old record areas of every file
// made durable before the first byte of the product changes, removed once
// every file holds the new record. A run cut short leaves it behind; the
// next -recover plays it back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/status.h"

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
};

struct Journal {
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

/// Writes the journal durably: under its temporary name (created new,
/// mode 0600), flushed, renamed into place, the directory flushed. A
/// temporary journal left by a run that was killed is removed first: it
/// was never in place, so no file had changed.
Status write_journal(const char* prog, const std::string& state_dir, const Journal& journal);
/// The same in the state directory held by dir_fd (state_dir names it in
/// messages): its name is not looked up again.
Status write_journal(const char* prog, const std::string& state_dir, int dir_fd,
                     const Journal& journal);

/// Removes the journal and flushes its directory: the commit point.
Status remove_journal(const char* prog, const std::string& path);
/// The same for the journal of the state directory held by dir_fd (path
/// names the journal in messages).
Status remove_journal(const char* prog, const std::string& path, int dir_fd);

/// The journals that exist for these operands: the state directory of each
/// operand's directory (the operand itself when it is a directory) and of
/// each of its parents, up to the root of its file system. Each journal
/// once, in the order found.
std::vector<std::string> find_journals(const std::vector<std::string>& operands);

/// Reads the journal at path when it and its directory are owned by the
/// effective user and not writable by group or others, and its bytes are a
/// whole journal; else fails (exit 3) saying why it is not played back.
Status load_journal(const char* prog, const std::string& path, Journal* journal);

/// Puts every file of the journal back to its old record areas and removes
/// the journal. Nothing is written unless each file's path still names the
/// same device and inode and each area holds either its old bytes or the
/// new record over the old bytes (or a write of it cut short: new bytes up
/// to some point, old ones after it); otherwise fails (exit 3) naming the
/// file. *restored counts the files that held the new record somewhere. A
/// temporary journal beside it (one that never was in place) goes too.
/// (*restored_files)[i], when given, tells whether file i was put back.
Status play_back(const char* prog, const std::string& path, const Journal& journal, int* restored,
                 std::vector<bool>* restored_files = nullptr);

/// The checks of play_back() alone, writing nothing: the same failure, or
/// success with (*changed)[i] telling whether file i would be put back.
Status check_play_back(const char* prog, const std::string& path, const Journal& journal,
                       std::vector<bool>* changed);
