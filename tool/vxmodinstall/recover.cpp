#include "vxmodinstall/recover.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/file_ops.h"
#include "engine/paths.h"
#include "engine/status.h"
#include "unique_fd.h"
#include "vxmodinstall/backup_names.h"
#include "vxmodinstall/journal.h"
#include "vxmodinstall/json_writer.h"
#include "vxmodinstall/state_dir.h"
#include "vxmodinstall/state_location.h"
#include "vxmodinstall/turns.h"

namespace {

// What a journal holds, for -discard: each file and its blocks.
std::string listing_of(const std::string& path, const Journal& journal) {
  std::string text =
      named_line("journal " + visible(path) + " held " + std::to_string(journal.files.size()) +
                 (journal.files.size() == 1 ? " file" : " files") + ":");
  for (const JournalFile& f : journal.files) {
    text += "  " + visible(f.path) + ": " + std::to_string(f.blocks.size()) +
            (f.blocks.size() == 1 ? " block at" : " blocks at");
    for (size_t i = 0; i < f.blocks.size(); ++i) {
      text += (i == 0 ? " " : ", ") + std::to_string(f.blocks[i].offset);
    }
    text += '\n';
  }
  return text;
}

struct Recovered {
  std::string path;
  bool restored = false;
};

// Plays back (or, in a dry run, checks) every pending journal, each under
// its state directory's turn.
Status recover_all(const ModOptions& options, std::vector<Recovered>* files, RunOutput* out) {
  const bool dry = options.dryrun != 0;
  std::string text = dry ? "dry run, nothing written\n" : "";
  bool any = false;
  for (const std::string& path : journals_of(options, out->output)) {
    // A run in progress holds its turn until its journal is gone.
    vxc::UniqueFd lock;
    VXP_TRY(take_turn(options, parent_of(path), &lock, out->output));
    struct stat js;
    if (::lstat(path.c_str(), &js) != 0 && errno == ENOENT) continue;
    any = true;
    if (out->journal.empty()) out->journal = path;
    Journal journal;
    vxc::UniqueFd dir;
    VXP_TRY(load_journal(path, &journal, &dir));
    if (options.discard) {
      if (!dry) {
        VXP_TRY(discard_journal(path, dir.get()));
        // Nothing was put back, nor is that run committed: its backups
        // stay as they were before it.
        VXP_TRY(settle_backup_names(parent_of(path), dir.get(), true));
      }
      for (const JournalFile& f : journal.files) files->push_back({f.path, false});
      text += listing_of(path, journal) +
              named_line("journal " + visible(path) + (dry ? " would be dropped" : " dropped") +
                         "; nothing was put back");
      if (!dry) out->journal.clear();
      continue;
    }
    // The journal of a state directory given by -statedir names its
    // product; any other lies in the product's own ".vxmodinstall".
    std::unique_ptr<char, void (*)(void*)> given(
        options.state_dir[0] != '\0' ? ::realpath(options.state_dir, nullptr) : nullptr, ::free);
    const bool own_product = given && path == journal_path(given.get());
    PlaybackWay way;
    way.dry = dry;
    way.own_product = own_product;
    way.wait = wait_of(options);
    way.notice = [out](const std::string& line) { out->output->notice(Naming::kNamed, line); };
    PlayedBack played;
    const Status status = play_back(path, dir.get(), journal, &played, way);
    // A journal kept for files that no longer match it: the others were
    // put back all the same, and are named as such.
    const bool partly = !status.ok() && played.restored > 0;
    if (!status.ok() && !partly) return status;
    // The files are as they were before that run: so are its backups
    // (those of a journal that is kept stay for its -recover -discard).
    if (!dry && status.ok()) VXP_TRY(settle_backup_names(parent_of(path), dir.get(), true));
    const int restored = played.restored;
    const std::vector<bool>& put_back = played.restored_files;
    for (size_t i = 0; i < journal.files.size(); ++i) {
      files->push_back({journal.files[i].path, put_back[i]});
      out->changed = out->changed || put_back[i];
      if (options.quiet || !put_back[i]) continue;
      text += visible(journal.files[i].path) + (dry ? ": would be put back\n" : ": put back\n");
    }
    if (partly) {
      out->report = text;
      return status;
    }
    text += named_line((dry ? "would play back " : "played back ") + visible(path) + ": " +
                       std::to_string(restored) + (restored == 1 ? " file" : " files") +
                       (dry ? " to restore of " : " restored of ") +
                       std::to_string(journal.files.size()) + " listed");
    if (!dry) out->journal.clear();
  }
  // A temporary journal that a killed run had not yet put in place: no
  // file had changed.
  const std::string state_dir = state_dir_for(options);
  vxc::UniqueFd lock;
  vxc::UniqueFd held;
  struct stat st;
  if (!dry && ::lstat(journal_temp_path(state_dir).c_str(), &st) == 0 &&
      hold_state_dir(state_dir, &held).ok() &&
      take_turn(options, state_dir, &lock, out->output).ok() && remove_temp_journal(held.get())) {
    if (const int err = flush_directory(held.get()); err != 0) {
      return Status::failure(err, "can't flush the directory %s", visible(state_dir).c_str());
    }
  }
  if (!dry) VXP_TRY(settle_backup_names(state_dir, false));
  if (!any) text += named_line("nothing to recover");
  out->report = text;
  return Status();
}

}  // namespace

Status recover_product(const ModOptions& options, RunOutput* out) {
  std::vector<Recovered> files;
  const Status status = recover_all(options, &files, out);
  JsonWriter json;
  json.begin_array();
  for (const Recovered& f : files) {
    json.begin_object();
    json.key("path");
    json.string(f.path);
    json.key("restored");
    json.boolean(f.restored);
    json.end_object();
  }
  json.end_array();
  out->add_member("files", json.text());
  return status;
}
