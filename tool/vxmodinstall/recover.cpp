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

namespace {

std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Status recover_product(const ModOptions& options, RunOutput* out) {
  const char* prog = options.prog_name;
  const std::vector<std::string> journals = find_journals(options.products);
  int restored_total = 0;
  JsonWriter json;
  json.begin_object();
  json.key("journals");
  json.begin_array();
  std::string text;
  for (const std::string& path : journals) {
    // A run in progress holds the lock until its journal is gone.
    vxc::UniqueFd lock;
    VXP_TRY(lock_state_parent(prog, parent_of(path), &lock));
    struct stat js;
    if (::lstat(path.c_str(), &js) != 0 && errno == ENOENT) continue;
    Journal journal;
    VXP_TRY(load_journal(prog, path, &journal));
    int restored = 0;
    VXP_TRY(play_back(prog, path, journal, &restored));
    restored_total += restored;
    json.begin_object();
    json.key("path");
    json.string(path);
    json.key("files");
    json.begin_array();
    for (const JournalFile& f : journal.files) json.string(f.path);
    json.end_array();
    json.key("restored");
    json.number(restored);
    json.end_object();
    text += std::string(prog) + ": played back " + visible(path) + ": " + std::to_string(restored) +
            (restored == 1 ? " file" : " files") + " restored of " +
            std::to_string(journal.files.size()) + " listed\n";
  }
  json.end_array();
  // A temporary journal that a killed run had not yet put in place: no
  // file had changed.
  const std::string state_dir = state_dir_of(options.products.front());
  vxc::UniqueFd lock;
  struct stat st;
  if (::lstat(journal_temp_path(state_dir).c_str(), &st) == 0 &&
      check_state_dir(prog, state_dir).ok() && lock_state_parent(prog, state_dir, &lock).ok() &&
      ::unlink(journal_temp_path(state_dir).c_str()) == 0) {
    if (const int err = sync_dir(state_dir); err != 0) {
      return Status::failure(err, "%s: can't flush the directory %s", prog,
                             visible(state_dir).c_str());
    }
  }
  json.key("restored");
  json.number(restored_total);
  json.end_object();
  if (text.empty()) text = std::string(prog) + ": nothing to recover\n";
  out->report = options.json ? json.text() + "\n" : text;
  return Status();
}
