#include "vxmodinstall/backup_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "engine/file_ops.h"
#include "engine/paths.h"
#include "engine/temp_name.h"
#include "unique_fd.h"
#include "vxmodinstall/state_dir.h"

namespace {

using vxc::UniqueFd;

constexpr const char* kListName = kBackupListName;
constexpr char kListTemp[] = "backups.new";
constexpr std::string_view kMagic = "vxmodinstall backups 1\n";

// A name of the list: under "backup/" or "pending/", no empty, "." or
// ".." part.
bool sound_name(std::string_view name) {
  if (name.substr(0, 7) != "backup/" && name.substr(0, 8) != "pending/") return false;
  while (!name.empty()) {
    const size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return true;
}

std::string encode(BackupPhase phase, const std::vector<PendingBackup>& backups) {
  std::string out(kMagic);
  out += phase == BackupPhase::kCommit ? "commit\n" : "prepare\n";
  for (const PendingBackup& b : backups) {
    for (const std::string* name : {&b.pending, &b.final}) {
      out += std::to_string(name->size());
      out += ' ';
      out += *name;
      out += '\n';
    }
  }
  return out;
}

// One "<length> <bytes>\n" entry at the start of *in.
bool take_name(std::string_view* in, std::string* name) {
  size_t length = 0;
  const auto [end, ec] = std::from_chars(in->data(), in->data() + in->size(), length);
  if (ec != std::errc() || end == in->data()) return false;
  const size_t at = static_cast<size_t>(end - in->data());
  if (at >= in->size() || (*in)[at] != ' ' || in->size() - at - 1 < length + 1 ||
      (*in)[at + 1 + length] != '\n') {
    return false;
  }
  name->assign(in->substr(at + 1, length));
  in->remove_prefix(at + 2 + length);
  return sound_name(*name);
}

bool decode(std::string_view in, BackupPhase* phase, std::vector<PendingBackup>* backups) {
  if (in.substr(0, kMagic.size()) != kMagic) return false;
  in.remove_prefix(kMagic.size());
  if (in.substr(0, 7) == "commit\n") {
    *phase = BackupPhase::kCommit;
    in.remove_prefix(7);
  } else if (in.substr(0, 8) == "prepare\n") {
    *phase = BackupPhase::kPrepare;
    in.remove_prefix(8);
  } else {
    return false;
  }
  while (!in.empty()) {
    PendingBackup b;
    if (!take_name(&in, &b.pending) || !take_name(&in, &b.final)) return false;
    backups->push_back(std::move(b));
  }
  return true;
}

Status read_list(const std::string& state_dir, int dir_fd, bool* found, std::string* bytes) {
  *found = false;
  UniqueFd fd(::openat(dir_fd, kListName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return Status();
    return Status::failure(errno, "can't open %s/%s", visible(state_dir).c_str(), kListName);
  }
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return Status::failure(errno, "can't read %s/%s", visible(state_dir).c_str(), kListName);
    }
    if (n == 0) break;
    bytes->append(buf, static_cast<size_t>(n));
  }
  *found = true;
  return Status();
}

// Puts the pending copy under its final name. An ".orig" is never
// replaced: where one exists by now (a look that failed took it for
// missing), the copy is the file's last backup, its ".bak".
int name_backup(int dir_fd, const PendingBackup& b) {
  const std::string_view orig = ".orig";
  const std::string& to = b.final;
  if (to.size() <= orig.size() || to.compare(to.size() - orig.size(), orig.size(), orig) != 0) {
    return ::renameat(dir_fd, b.pending.c_str(), dir_fd, to.c_str());
  }
  int done = ::renameat2(dir_fd, b.pending.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE);
  if (done != 0 && errno != EEXIST) {
    // No RENAME_NOREPLACE here: a hard link refuses an existing name too;
    // where there are no hard links either (vfat), the name is looked at
    // first (the state directory is this user's alone, the run holds its
    // turn on it).
    done = ::linkat(dir_fd, b.pending.c_str(), dir_fd, to.c_str(), 0);
    if (done == 0) return ::unlinkat(dir_fd, b.pending.c_str(), 0);
    if (errno != EEXIST) {
      struct stat st;
      if (::fstatat(dir_fd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        return ::renameat(dir_fd, b.pending.c_str(), dir_fd, to.c_str());
      }
      errno = EEXIST;
    }
  }
  if (done == 0 || errno != EEXIST) return done;
  const std::string bak = to.substr(0, to.size() - orig.size()) + ".bak";
  return ::renameat(dir_fd, b.pending.c_str(), dir_fd, bak.c_str());
}

}  // namespace

std::string pending_name_of(const std::string& final_name) {
  // The same path in a tree of its own: no backup is ever named there, so
  // a pending copy never takes the name of another file's backup (the
  // pending copy of "prog" beside the ".orig" of a file "prog.new").
  std::string stem = final_name;
  for (const char* suffix : {".orig", ".bak"}) {
    const std::string_view s(suffix);
    if (stem.size() > s.size() && stem.compare(stem.size() - s.size(), s.size(), s) == 0) {
      stem.resize(stem.size() - s.size());
      break;
    }
  }
  const std::string_view tree = "backup/";
  if (stem.compare(0, tree.size(), tree) == 0) stem.replace(0, tree.size(), kPendingDirName);
  return stem + ".orig";
}

Status write_backup_names(const std::string& state_dir, int dir_fd, BackupPhase phase,
                          const std::vector<PendingBackup>& backups) {
  const std::string bytes = encode(phase, backups);
  const std::string shown = visible(state_dir) + "/" + kListName;
  // A list a killed run left half written goes; the new one is removed
  // again on any failure, and by a signal that ends the run.
  ::unlinkat(dir_fd, kListTemp, 0);
  TempName written;
  if (!written.create(dir_fd, kListTemp, 0600)) {
    return Status::failure(errno, "can't create %s", shown.c_str());
  }
  size_t done = 0;
  int err = 0;
  if (!write_all_at(written.fd(), bytes.data(), bytes.size(), 0, &done, &err)) {
    return Status::failure(err, "can't write %s", shown.c_str());
  }
  if (::fsync(written.fd()) != 0 || !written.rename_to(kListName)) {
    return Status::failure(errno, "can't write %s", shown.c_str());
  }
  if ((err = flush_directory(dir_fd)) != 0) {
    return Status::failure(err, "can't flush the directory %s", visible(state_dir).c_str());
  }
  return Status();
}

Status settle_backup_names(const std::string& state_dir, bool roll_back) {
  const std::string up = parent_of(state_dir);
  UniqueFd parent(::open(up.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return Status();  // no parent, no state directory
  return settle_backup_names_in(parent.get(), state_dir, roll_back);
}

Status settle_backup_names_in(int parent_fd, const std::string& state_dir, bool roll_back) {
  // Only a state directory of this user's, which nobody else may write,
  // is trusted with the names it lists.
  const std::string name = state_dir.substr(state_dir.rfind('/') + 1);
  struct stat st;
  const auto there = [&](const char* entry) {
    const std::string at = name + "/" + entry;
    return ::fstatat(parent_fd, at.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
  };
  if (!there(kListName) && !there(kListTemp)) return Status();
  UniqueFd fd;
  VXP_TRY(open_state_dir_in(parent_fd, state_dir, StateStep::kPredict, &fd));
  return settle_backup_names(state_dir, fd.get(), roll_back);
}

Status settle_backup_names(const std::string& state_dir, int dir_fd, bool roll_back) {
  bool found = false;
  std::string bytes;
  VXP_TRY(read_list(state_dir, dir_fd, &found, &bytes));
  if (!found) {
    ::unlinkat(dir_fd, kListTemp, 0);
    return Status();
  }
  const std::string shown = visible(state_dir) + "/" + kListName;
  BackupPhase phase = BackupPhase::kPrepare;
  std::vector<PendingBackup> backups;
  if (!decode(bytes, &phase, &backups)) {
    return Status::failure(0, "%s is damaged; remove it by hand once the backups are checked",
                           shown.c_str());
  }
  return apply_backup_names(state_dir, dir_fd, backups,
                            phase == BackupPhase::kCommit && !roll_back);
}

Status apply_backup_names(const std::string& state_dir, int dir_fd,
                          const std::vector<PendingBackup>& backups, bool forward) {
  ::unlinkat(dir_fd, kListTemp, 0);
  if (backups.empty()) return Status();
  const std::string shown = visible(state_dir) + "/" + kListName;
  for (const PendingBackup& b : backups) {
    struct stat st;
    if (::fstatat(dir_fd, b.pending.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // never made, or settled already
      return Status::failure(errno, "can't check %s/%s", visible(state_dir).c_str(),
                             visible(b.pending).c_str());
    }
    const int done = forward ? name_backup(dir_fd, b) : ::unlinkat(dir_fd, b.pending.c_str(), 0);
    if (done != 0) {
      return Status::failure(errno, "can't %s %s/%s", forward ? "name" : "remove",
                             visible(state_dir).c_str(), visible(b.pending).c_str());
    }
    for (const std::string* name : {&b.pending, &b.final}) {
      if (name == &b.final && !forward) break;
      const std::string dir = parent_of(*name);
      UniqueFd held(::openat(dir_fd, dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (const int err = held.get() < 0 ? errno : flush_directory(held.get()); err != 0) {
        return Status::failure(err, "can't flush the directory %s/%s", visible(state_dir).c_str(),
                               visible(dir).c_str());
      }
    }
  }
  if (::unlinkat(dir_fd, kListName, 0) != 0 && errno != ENOENT) {
    return Status::failure(errno, "can't remove %s", shown.c_str());
  }
  if (const int err = flush_directory(dir_fd); err != 0) {
    return Status::failure(err, "can't remove %s", shown.c_str());
  }
  return Status();
}
