#include "vxmodinstall/recover.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "engine/status.h"
#include "unique_fd.h"
#include "vxmodinstall/journal.h"
#include "vxmodinstall/json_writer.h"
#include "vxmodinstall/state_dir.h"
#include "vxmodinstall/state_location.h"
#include "vxmodinstall/turns.h"

namespace {

std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

namespace {

struct Recovered {
  std::string path;
  bool restored = false;
};

// Plays back (or, in a dry run, checks) every pending journal, each under
// its state directory's turn.
Status recover_all(const ModOptions& options, std::vector<Recovered>* files, RunOutput* out) {
  const char* prog = options.prog_name;
  const bool dry = options.dryrun != 0;
  std::string text = dry ? "dry run, nothing written\n" : "";
  bool any = false;
  for (const std::string& path : journals_of(options)) {
    // A run in progress holds its turn until its journal is gone.
    vxc::UniqueFd lock;
    VXP_TRY(take_turn(options, parent_of(path), &lock));
    struct stat js;
    if (::lstat(path.c_str(), &js) != 0 && errno == ENOENT) continue;
    any = true;
    if (out->journal.empty()) out->journal = path;
    Journal journal;
    VXP_TRY(load_journal(prog, path, &journal));
    int restored = 0;
    std::vector<bool> put_back;
    if (dry) {
      VXP_TRY(check_play_back(prog, path, journal, &put_back));
      for (const bool b : put_back) restored += b ? 1 : 0;
    } else {
      VXP_TRY(play_back(prog, path, journal, &restored, &put_back));
    }
    for (size_t i = 0; i < journal.files.size(); ++i) {
      files->push_back({journal.files[i].path, put_back[i]});
      out->changed = out->changed || put_back[i];
      if (options.quiet || !put_back[i]) continue;
      text += visible(journal.files[i].path) + (dry ? ": would be put back\n" : ": put back\n");
    }
    text += std::string(prog) + (dry ? ": would play back " : ": played back ") + visible(path) +
            ": " + std::to_string(restored) + (restored == 1 ? " file" : " files") +
            (dry ? " to restore of " : " restored of ") + std::to_string(journal.files.size()) +
            " listed\n";
    if (!dry) out->journal.clear();
  }
  // A temporary journal that a killed run had not yet put in place: no
  // file had changed.
  const std::string state_dir = state_dir_for(options);
  vxc::UniqueFd lock;
  struct stat st;
  if (!dry && ::lstat(journal_temp_path(state_dir).c_str(), &st) == 0 &&
      check_state_dir(prog, state_dir).ok() && take_turn(options, state_dir, &lock).ok() &&
      ::unlink(journal_temp_path(state_dir).c_str()) == 0) {
    if (const int err = sync_dir(state_dir); err != 0) {
      return Status::failure(err, "%s: can't flush the directory %s", prog,
                             visible(state_dir).c_str());
    }
  }
  if (!any) text += std::string(prog) + ": nothing to recover\n";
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
    json.boolean(f.restored && status.ok());
    json.end_object();
  }
  json.end_array();
  out->add_member("files", json.text());
  return status;
}
