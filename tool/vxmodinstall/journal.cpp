#include "vxmodinstall/journal.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

#include "engine/product_file.h"
#include "engine/search.h"
#include "engine/signals.h"
#include "vxmodinstall/state_dir.h"

namespace {

constexpr std::string_view kMagic = "vxmodinstall journal 1\n";
constexpr const char* kJournalName = "journal";
constexpr const char* kJournalTempName = "journal.new";
constexpr const char* kStateDirName = ".vxmodinstall";
constexpr size_t kMaxJournalSize = size_t{1} << 30;
constexpr uint32_t kMaxBlocks = 1u << 20;

// FNV-1a, 64 bits: catches a journal cut short or changed by accident (a
// forged one is refused by its owner and rights, and by the files it
// names, before this counts).
uint64_t checksum(std::string_view bytes) {
  uint64_t h = 14695981039346656037ULL;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

void put_u64(std::string* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put_bytes(std::string* out, std::string_view bytes) {
  put_u64(out, bytes.size());
  out->append(bytes);
}

// Reads the little-endian fields that put_u64 and put_bytes wrote.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  bool u64(uint64_t* v) {
    if (rest_.size() < 8) return false;
    *v = 0;
    for (int i = 0; i < 8; ++i) *v |= uint64_t{static_cast<unsigned char>(rest_[i])} << (8 * i);
    rest_.remove_prefix(8);
    return true;
  }
  bool bytes(std::string* out) {
    uint64_t len = 0;
    if (!u64(&len) || len > rest_.size()) return false;
    out->assign(rest_.substr(0, len));
    rest_.remove_prefix(len);
    return true;
  }
  bool empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

Status not_played(const char* prog, const std::string& path, const char* why) {
  return Status::failure(0, "%s: journal %s is not played back: %s", prog, visible(path).c_str(),
                         why);
}

// Owned by the effective user and writable by nobody else.
bool is_owned_and_private(const struct stat& st) {
  return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Reads all of fd (at most kMaxJournalSize bytes).
bool read_whole(int fd, std::string* out, int* err) {
  char buf[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *err = errno;
      return false;
    }
    if (got == 0) return true;
    out->append(buf, static_cast<size_t>(got));
    if (out->size() > kMaxJournalSize) {
      *err = EFBIG;
      return false;
    }
  }
}

// A file of the journal, opened for writing and locked, checked to hold in
// each area its old bytes or the new record.
struct CheckedFile {
  UniqueFd fd;
  bool changed = false;  // some area holds the new record
};

Status check_file(const char* prog, const std::string& journal, const JournalFile& f,
                  CheckedFile* out) {
  const auto not_listed = [&] {
    return Status::failure(0,
                           "%s: journal %s is not played back: %s is no longer the file it lists",
                           prog, visible(journal).c_str(), visible(f.path).c_str());
  };
  struct stat st;
  if (::stat(f.path.c_str(), &st) != 0 || st.st_dev != f.dev || st.st_ino != f.ino) {
    return not_listed();
  }
  VXP_TRY(open_product(prog, f.path.c_str(), false, &out->fd));
  // What was opened, not only what the path named before: it may have been
  // swapped for a link to another file meanwhile.
  if (::fstat(out->fd.get(), &st) != 0) {
    return Status::failure(errno, "%s: can't check %s", prog, visible(f.path).c_str());
  }
  if (st.st_dev != f.dev || st.st_ino != f.ino) return not_listed();
  std::string area(kRecordAreaSize, '\0');
  for (const JournalBlock& b : f.blocks) {
    int err = 0;
    if (!read_all_at(out->fd.get(), area.data(), area.size(), b.offset, &err)) {
      return Status::failure(err, "%s: can't read %s", prog, visible(f.path).c_str());
    }
    if (area == b.old_area) continue;
    // The new record over the old bytes, or a write of it cut short: the
    // new bytes up to some point, the old ones after it.
    std::string with_new = b.old_area;
    with_new.replace(0, f.new_record.size(), f.new_record);
    size_t same = 0;
    while (same < area.size() && area[same] == with_new[same]) ++same;
    if (area.compare(same, std::string::npos, b.old_area, same, std::string::npos) != 0) {
      return Status::failure(0,
                             "%s: journal %s is not played back: %s holds neither the old nor the "
                             "new record at %lld",
                             prog, visible(journal).c_str(), visible(f.path).c_str(),
                             static_cast<long long>(b.offset));
    }
    out->changed = true;
  }
  return Status();
}

}  // namespace

std::string journal_path(const std::string& state_dir) {
  return state_dir + "/" + kJournalName;
}

std::string journal_temp_path(const std::string& state_dir) {
  return state_dir + "/" + kJournalTempName;
}

std::string encode_journal(const Journal& journal) {
  std::string out(kMagic);
  put_u64(&out, journal.files.size());
  for (const JournalFile& f : journal.files) {
    put_bytes(&out, f.path);
    put_u64(&out, f.dev);
    put_u64(&out, f.ino);
    put_bytes(&out, f.new_record);
    put_u64(&out, f.blocks.size());
    for (const JournalBlock& b : f.blocks) {
      put_u64(&out, static_cast<uint64_t>(b.offset));
      put_bytes(&out, b.old_area);
    }
  }
  put_u64(&out, checksum(out));
  return out;
}

bool decode_journal(std::string_view bytes, Journal* journal, std::string* why) {
  journal->files.clear();
  if (bytes.size() < kMagic.size() + 8 || bytes.substr(0, kMagic.size()) != kMagic) {
    *why = "not a journal of this program";
    return false;
  }
  const std::string_view body = bytes.substr(0, bytes.size() - 8);
  Reader sum(bytes.substr(bytes.size() - 8));
  uint64_t stored = 0;
  if (!sum.u64(&stored) || stored != checksum(body)) {
    *why = "its checksum does not match (cut short or changed)";
    return false;
  }
  Reader in(body.substr(kMagic.size()));
  uint64_t files = 0;
  const auto bad = [why] {
    *why = "its contents are malformed";
    return false;
  };
  if (!in.u64(&files) || files > body.size()) return bad();
  for (uint64_t i = 0; i < files; ++i) {
    JournalFile f;
    uint64_t blocks = 0;
    if (!in.bytes(&f.path) || !in.u64(&f.dev) || !in.u64(&f.ino) || !in.bytes(&f.new_record) ||
        !in.u64(&blocks) || blocks == 0 || blocks > kMaxBlocks || f.path.empty() ||
        f.path[0] != '/' || f.path.find('\0') != std::string::npos ||
        f.new_record.size() > static_cast<size_t>(kRecordAreaSize)) {
      return bad();
    }
    for (uint64_t b = 0; b < blocks; ++b) {
      JournalBlock block;
      uint64_t offset = 0;
      if (!in.u64(&offset) || !in.bytes(&block.old_area) ||
          block.old_area.size() != static_cast<size_t>(kRecordAreaSize) ||
          static_cast<int64_t>(offset) < 0) {
        return bad();
      }
      block.offset = static_cast<int64_t>(offset);
      f.blocks.push_back(std::move(block));
    }
    journal->files.push_back(std::move(f));
  }
  if (!in.empty()) return bad();
  return true;
}

Status write_journal(const char* prog, const std::string& state_dir, const Journal& journal) {
  UniqueFd dir(::open(state_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) {
    return Status::failure(errno, "%s: can't create journal %s", prog,
                           visible(journal_temp_path(state_dir)).c_str());
  }
  return write_journal(prog, state_dir, dir.get(), journal);
}

Status write_journal(const char* prog, const std::string& state_dir, int dir_fd,
                     const Journal& journal) {
  const std::string temp = journal_temp_path(state_dir);
  const std::string path = journal_path(state_dir);
  const std::string bytes = encode_journal(journal);
  UniqueFd fd;
  for (int attempt = 0; attempt < 2 && fd.get() < 0; ++attempt) {
    SignalBlock held;
    fd.reset(::openat(dir_fd, kJournalTempName,
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() >= 0) break;
    if (errno != EEXIST || attempt > 0 || ::unlinkat(dir_fd, kJournalTempName, 0) != 0) {
      return Status::failure(errno, "%s: can't create journal %s", prog, visible(temp).c_str());
    }
  }
  size_t done = 0;
  int err = 0;
  if (!write_all_at(fd.get(), bytes.data(), bytes.size(), 0, &done, &err) ||
      ::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
    if (err == 0) err = errno;
    ::unlinkat(dir_fd, kJournalTempName, 0);
    return Status::failure(err, "%s: can't write journal %s", prog, visible(temp).c_str());
  }
  if (::renameat(dir_fd, kJournalTempName, dir_fd, kJournalName) != 0) {
    err = errno;
    ::unlinkat(dir_fd, kJournalTempName, 0);
    return Status::failure(err, "%s: can't put journal %s in place", prog, visible(path).c_str());
  }
  if (::fsync(dir_fd) != 0 && errno != EINVAL && errno != EROFS) {
    // In place but perhaps not durable: the journal stays, and says so.
    return Status::failure(errno, "%s: can't flush the directory of journal %s", prog,
                           visible(path).c_str());
  }
  return Status();
}

Status remove_journal(const char* prog, const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Status::failure(errno, "%s: can't remove journal %s", prog, visible(path).c_str());
  }
  if (const int err = sync_dir(parent_of(path)); err != 0) {
    return Status::failure(err, "%s: can't flush the directory of journal %s", prog,
                           visible(path).c_str());
  }
  return Status();
}

Status remove_journal(const char* prog, const std::string& path, int dir_fd) {
  if (::unlinkat(dir_fd, kJournalName, 0) != 0 && errno != ENOENT) {
    return Status::failure(errno, "%s: can't remove journal %s", prog, visible(path).c_str());
  }
  if (::fsync(dir_fd) != 0 && errno != EINVAL && errno != EROFS) {
    return Status::failure(errno, "%s: can't flush the directory of journal %s", prog,
                           visible(path).c_str());
  }
  return Status();
}

std::vector<std::string> find_journals(const std::vector<std::string>& operands) {
  std::vector<std::string> found;
  std::set<std::string> seen_dirs;
  for (const std::string& operand : operands) {
    struct stat st;
    const bool is_dir = ::stat(operand.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    const std::string start = is_dir ? operand : parent_of(operand);
    std::unique_ptr<char, void (*)(void*)> resolved(::realpath(start.c_str(), nullptr), ::free);
    if (!resolved) continue;
    std::string dir = resolved.get();
    struct stat here;
    if (::stat(dir.c_str(), &here) != 0) continue;
    for (;;) {
      if (!seen_dirs.insert(dir).second) break;  // walked up from here before
      const std::string journal =
          (dir == "/" ? std::string() : dir) + "/" + kStateDirName + "/" + kJournalName;
      struct stat js;
      if (::lstat(journal.c_str(), &js) == 0) found.push_back(journal);
      if (dir == "/") break;
      const std::string up = parent_of(dir);
      struct stat above;
      if (::stat(up.c_str(), &above) != 0 || above.st_dev != here.st_dev) break;
      dir = up;
      here = above;
    }
  }
  return found;
}

Status load_journal(const char* prog, const std::string& path, Journal* journal) {
  const std::string dir = parent_of(path);
  struct stat ds;
  if (::lstat(dir.c_str(), &ds) != 0) {
    return Status::failure(errno, "%s: can't check %s", prog, visible(dir).c_str());
  }
  if (!S_ISDIR(ds.st_mode) || !is_owned_and_private(ds)) {
    return not_played(prog, path,
                      "its directory is not owned by this user or is writable by others");
  }
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ELOOP) return not_played(prog, path, "it is a symbolic link");
    return Status::failure(errno, "%s: can't open journal %s", prog, visible(path).c_str());
  }
  struct stat js;
  if (::fstat(fd.get(), &js) != 0) {
    return Status::failure(errno, "%s: can't check journal %s", prog, visible(path).c_str());
  }
  if (!S_ISREG(js.st_mode) || js.st_nlink != 1 || !is_owned_and_private(js)) {
    return not_played(prog, path,
                      "it is not a file of its own owned by this user and writable by nobody else");
  }
  std::string bytes;
  int err = 0;
  if (!read_whole(fd.get(), &bytes, &err)) {
    return Status::failure(err, "%s: can't read journal %s", prog, visible(path).c_str());
  }
  std::string why;
  if (!decode_journal(bytes, journal, &why)) return not_played(prog, path, why.c_str());
  return Status();
}

Status check_play_back(const char* prog, const std::string& path, const Journal& journal,
                       std::vector<bool>* changed) {
  changed->assign(journal.files.size(), false);
  for (size_t i = 0; i < journal.files.size(); ++i) {
    CheckedFile checked;
    VXP_TRY(check_file(prog, path, journal.files[i], &checked));
    (*changed)[i] = checked.changed;
  }
  return Status();
}

Status play_back(const char* prog, const std::string& path, const Journal& journal, int* restored,
                 std::vector<bool>* restored_files) {
  *restored = 0;
  if (restored_files != nullptr) restored_files->assign(journal.files.size(), false);
  std::vector<CheckedFile> checked(journal.files.size());
  for (size_t i = 0; i < journal.files.size(); ++i) {
    VXP_TRY(check_file(prog, path, journal.files[i], &checked[i]));
  }
  // Every file is checked before the first one is written.
  SignalBlock held;
  for (size_t i = 0; i < journal.files.size(); ++i) {
    if (!checked[i].changed) continue;
    const JournalFile& f = journal.files[i];
    for (const JournalBlock& b : f.blocks) {
      size_t done = 0;
      int err = 0;
      if (!write_all_at(checked[i].fd.get(), b.old_area.data(), f.new_record.size(), b.offset,
                        &done, &err)) {
        return Status::failure(err, "%s: can't put back %s; journal %s stays for another -recover",
                               prog, visible(f.path).c_str(), visible(path).c_str());
      }
    }
    if (::fsync(checked[i].fd.get()) != 0) {
      return Status::failure(errno, "%s: can't flush %s; journal %s stays for another -recover",
                             prog, visible(f.path).c_str(), visible(path).c_str());
    }
    ++*restored;
    if (restored_files != nullptr) (*restored_files)[i] = true;
  }
  VXP_TRY(remove_journal(prog, path));
  // A journal that a killed run had not yet put in place listed no change.
  ::unlink(journal_temp_path(parent_of(path)).c_str());
  return Status();
}
