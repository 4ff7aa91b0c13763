#include "vxmodinstall/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

#include "engine/backup_checks.h"
#include "engine/change.h"
#include "engine/file_ops.h"
#include "engine/paths.h"
#include "engine/product_file.h"
#include "engine/search.h"
#include "engine/signals.h"
#include "engine/temp_name.h"
#include "vxmodinstall/state_dir.h"

namespace {

constexpr std::string_view kMagic = "vxmodinstall journal 2\n";
constexpr const char* kJournalName = "journal";
constexpr const char* kJournalTempName = "journal.new";
constexpr const char* kStateDirName = ".vxmodinstall";
constexpr uint32_t kMaxBlocks = 1u << 20;

// FNV-1a, 64 bits: catches a journal cut short or changed by accident (a
// forged one is refused by its owner and rights, and by the files it
// names, before this counts).
uint64_t checksum(std::string_view bytes) {
  uint64_t h = 14695981039346656037ULL;
  for (const char c : bytes) {
    // Where char is signed, a byte from 0x80 up would otherwise be widened with ones and change
    // the upper bits too, giving another sum than on a platform with unsigned char.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

// Low byte first whatever the machine's own order: 258 is written as 02 01 and six zero bytes.
void put_u64(std::string* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The length in front lets the content hold any byte, zeros included; "ab" takes ten bytes.
void put_bytes(std::string* out, std::string_view bytes) {
  put_u64(out, bytes.size());
  out->append(bytes);
}

// Reads the little-endian fields that put_u64 and put_bytes wrote.
class Reader {
 public:
  // Keeps only a view, so the bytes must outlive the reader.
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  bool u64(uint64_t* v) {
    if (rest_.size() < 8) return false;
    *v = 0;
    // The unsigned step stops a byte such as 0xff from filling the higher bits with ones, and the
    // widening must come before the shift, which goes up to 56 and is too far for an int.
    for (int i = 0; i < 8; ++i) *v |= uint64_t{static_cast<unsigned char>(rest_[i])} << (8 * i);
    rest_.remove_prefix(8);
    return true;
  }
  bool bytes(std::string* out) {
    uint64_t len = 0;
    // The length is compared with what is left before anything is copied, so a damaged length
    // fails here and does not ask for a huge string. The eight length bytes are used up by then,
    // so a caller must stop at the first false.
    if (!u64(&len) || len > rest_.size()) return false;
    out->assign(rest_.substr(0, len));
    rest_.remove_prefix(len);
    return true;
  }
  bool empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

Status not_played(const std::string& path, const char* why) {
  return Status::failure(0, "journal %s is not played back: %s", visible(path).c_str(), why);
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
    // Appends before it tests the size, so out can pass the limit by up to one buffer before EFBIG
    // is reported.
    out->append(buf, static_cast<size_t>(got));
    if (out->size() > kMaxJournalSize) {
      *err = EFBIG;
      return false;
    }
  }
}

// The file systems that hand out inode numbers anew at each mount (the
// kernel's FAT and exFAT): a file's inode there says nothing after a
// reboot. A FUSE file system may or may not; it is not counted.
bool has_unstable_inodes(int fd) {
  constexpr long kMsdos = 0x4d44;
  constexpr long kExfat = 0x2011bab0;
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  const long type = static_cast<long>(fs.f_type);
  return type == kMsdos || type == kExfat;
}

// Why the file opened as c is not the one the journal lists as f, or
// empty; *changed tells whether any area holds (part of) the new record.
// A file whose areas all hold their old bytes needs nothing and matches.
std::string mismatch(const JournalFile& f, const PreparedChange& c, bool* changed) {
  *changed = false;
  bool torn_ok = true;
  int64_t bad_at = 0;
  for (size_t i = 0; i < f.blocks.size(); ++i) {
    const std::string& now = c.old_areas()[i];
    const std::string& old = f.blocks[i].old_area;
    if (now == old) continue;
    *changed = true;
    // Each byte the old one or the new record's: a write cut short, or
    // torn at any sector boundary by a power loss.
    for (size_t k = 0; k < now.size() && torn_ok; ++k) {
      const bool is_new = k < f.new_record.size() && now[k] == f.new_record[k];
      if (now[k] != old[k] && !is_new) {
        torn_ok = false;
        bad_at = f.blocks[i].offset;
      }
    }
  }
  if (!*changed) return std::string();
  struct stat st;
  if (::fstat(c.fd(), &st) != 0) return "can't be checked";
  const bool same_inode = st.st_ino == f.ino;
  const bool identity = same_inode || has_unstable_inodes(c.fd());
  const mode_t perm = 0777;
  const bool attrs_same = st.st_uid == f.attrs.owner && st.st_gid == f.attrs.group &&
                          (st.st_mode & perm) == (f.attrs.mode & perm) &&
                          (st.st_mode & 07000 & ~f.attrs.mode) == 0;
  if (!identity || !attrs_same || static_cast<uint64_t>(st.st_size) != f.size) {
    return "is no longer the file it lists";
  }
  if (!torn_ok) {
    return "holds neither the old nor the new record at " + std::to_string(bad_at);
  }
  return std::string();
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
  put_bytes(&out, journal.product);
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
    put_u64(&out, f.size);
    put_u64(&out, f.attrs.mode);
    put_u64(&out, f.attrs.owner);
    put_u64(&out, f.attrs.group);
    put_u64(&out, f.attrs.xattrs.size());
    for (const auto& [name, value] : f.attrs.xattrs) {
      put_bytes(&out, name);
      put_bytes(&out, value);
    }
  }
  put_u64(&out, checksum(out));
  return out;
}

uint64_t encoded_size(const Journal& journal) {
  uint64_t size = kMagic.size() + 8 + journal.product.size() + 8 + 8;  // magic, product, count, sum
  for (const JournalFile& f : journal.files) {
    size += 8 + f.path.size() + 16 + 8 + f.new_record.size() + 8;
    for (const JournalBlock& b : f.blocks) size += 8 + 8 + b.old_area.size();
    size += 8 * 5;
    for (const auto& [name, value] : f.attrs.xattrs) size += 16 + name.size() + value.size();
  }
  return size;
}

bool decode_journal(std::string_view bytes, Journal* journal, std::string* why) {
  journal->files.clear();
  journal->product.clear();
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
  if (!in.bytes(&journal->product) || !in.u64(&files) || files > body.size()) return bad();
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
    uint64_t mode = 0;
    uint64_t owner = 0;
    uint64_t group = 0;
    uint64_t xattrs = 0;
    if (!in.u64(&f.size) || !in.u64(&mode) || !in.u64(&owner) || !in.u64(&group) ||
        !in.u64(&xattrs) || mode > 07777 || xattrs > body.size()) {
      return bad();
    }
    f.attrs.mode = static_cast<mode_t>(mode);
    f.attrs.owner = static_cast<uid_t>(owner);
    f.attrs.group = static_cast<gid_t>(group);
    for (uint64_t x = 0; x < xattrs; ++x) {
      std::string name;
      std::string value;
      if (!in.bytes(&name) || !in.bytes(&value) || name.empty() ||
          name.find('\0') != std::string::npos) {
        return bad();
      }
      f.attrs.xattrs.emplace_back(std::move(name), std::move(value));
    }
    journal->files.push_back(std::move(f));
  }
  if (!in.empty()) return bad();
  return true;
}

Status write_journal(const std::string& state_dir, const Journal& journal) {
  UniqueFd dir(::open(state_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) {
    return Status::failure(errno, "can't create journal %s",
                           visible(journal_temp_path(state_dir)).c_str());
  }
  return write_journal(state_dir, dir.get(), journal);
}

Status check_journal_size(const Journal& journal) {
  const uint64_t size = encoded_size(journal);
  if (size <= kMaxJournalSize) return Status();
  return Status::failure(0,
                         "the journal would take %llu bytes, more than the %llu that "
                         "-recover reads; nothing was written",
                         static_cast<unsigned long long>(size),
                         static_cast<unsigned long long>(kMaxJournalSize));
}

Status write_journal(const std::string& state_dir, int dir_fd, const Journal& journal) {
  const std::string temp = journal_temp_path(state_dir);
  const std::string path = journal_path(state_dir);
  VXP_TRY(check_journal_size(journal));
  const std::string bytes = encode_journal(journal);
  // Removed again on any failure, and by a signal that ends the run.
  TempName written;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (written.create(dir_fd, kJournalTempName, 0600)) break;
    // A temporary journal of a run that was killed before it was in place.
    if (errno != EEXIST || attempt > 0 || ::unlinkat(dir_fd, kJournalTempName, 0) != 0) {
      return Status::failure(errno, "can't create journal %s", visible(temp).c_str());
    }
  }
  size_t done = 0;
  int err = 0;
  const bool wrote = write_all_at(written.fd(), bytes.data(), bytes.size(), 0, &done, &err);
  if (wrote) err = ::fsync(written.fd()) != 0 ? errno : written.close();
  if (!wrote || err != 0) {
    return Status::failure(err, "can't write journal %s", visible(temp).c_str());
  }
  if (!written.rename_to(kJournalName)) {
    return Status::failure(errno, "can't put journal %s in place", visible(path).c_str());
  }
  if ((err = flush_directory(dir_fd)) != 0) {
    // In place but perhaps not durable: the journal stays, and says so.
    return Status::failure(err, "can't flush the directory of journal %s", visible(path).c_str());
  }
  return Status();
}

Status remove_journal(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Status::failure(errno, "can't remove journal %s", visible(path).c_str());
  }
  if (const int err = sync_dir(parent_of(path)); err != 0) {
    return Status::failure(err, "can't flush the directory of journal %s", visible(path).c_str());
  }
  return Status();
}

Status remove_journal(const std::string& path, int dir_fd) {
  if (::unlinkat(dir_fd, kJournalName, 0) != 0 && errno != ENOENT) {
    return Status::failure(errno, "can't remove journal %s", visible(path).c_str());
  }
  if (const int err = flush_directory(dir_fd); err != 0) {
    return Status::failure(err, "can't flush the directory of journal %s", visible(path).c_str());
  }
  return Status();
}

namespace {

// The journals in the state directories below the directory held by fd
// (named dir, links resolved), on its file system (dev), links not
// followed; each directory once.
void find_below(int fd, const std::string& dir, dev_t dev, std::set<std::string>* seen_dirs,
                std::vector<std::string>* found) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(copy), ::closedir);
  if (!listing) {
    ::close(copy);
    return;
  }
  const std::string prefix = dir == "/" ? std::string() : dir;
  std::vector<std::string> subdirs;
  while (const struct dirent* e = ::readdir(listing.get())) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
    subdirs.push_back(name);
  }
  std::sort(subdirs.begin(), subdirs.end());
  for (const std::string& name : subdirs) {
    if (name == kStateDirName) continue;  // looked at from its parent
    UniqueFd sub(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (sub.get() < 0 || ::fstat(sub.get(), &st) != 0 || st.st_dev != dev) continue;
    const std::string path = prefix + "/" + name;
    // The same steps whether a state directory is there or not.
    const std::string journal = std::string(kStateDirName) + "/" + kJournalName;
    struct stat js;
    if (::fstatat(sub.get(), journal.c_str(), &js, AT_SYMLINK_NOFOLLOW) == 0 &&
        seen_dirs->insert(path).second) {
      found->push_back(path + "/" + journal);
    }
    find_below(sub.get(), path, dev, seen_dirs, found);
  }
}

}  // namespace

std::vector<std::string> find_journals(const std::vector<std::string>& operands) {
  std::vector<std::string> found;
  std::set<std::string> seen_dirs;
  std::vector<std::pair<std::string, dev_t>> below;
  for (const std::string& operand : operands) {
    struct stat st;
    const bool is_dir = ::stat(operand.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    const std::string start = is_dir ? operand : parent_of(operand);
    std::unique_ptr<char, void (*)(void*)> resolved(::realpath(start.c_str(), nullptr), ::free);
    if (!resolved) continue;
    std::string dir = resolved.get();
    struct stat here;
    if (::stat(dir.c_str(), &here) != 0) continue;
    if (is_dir) below.emplace_back(dir, here.st_dev);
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
  for (const auto& [dir, dev] : below) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() >= 0) find_below(fd.get(), dir, dev, &seen_dirs, &found);
  }
  return found;
}

std::string why_untrusted(const std::string& path) {
  struct stat ds;
  if (::lstat(parent_of(path).c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode) ||
      !is_owned_and_private(ds)) {
    return "its directory is not owned by this user or is writable by others";
  }
  struct stat js;
  if (::lstat(path.c_str(), &js) != 0) return std::string();  // gone meanwhile
  if (S_ISLNK(js.st_mode)) return "it is a symbolic link";
  if (!S_ISREG(js.st_mode) || js.st_nlink != 1 || !is_owned_and_private(js)) {
    return "it is not a file of its own owned by this user and writable by nobody else";
  }
  return std::string();
}

std::vector<std::string> trusted_journals(const std::vector<std::string>& found, Output* out) {
  std::vector<std::string> trusted;
  for (const std::string& path : found) {
    const std::string why = why_untrusted(path);
    if (why.empty()) {
      trusted.push_back(path);
      continue;
    }
    out->notice(Naming::kNamed, "journal " + visible(path) + " is ignored: " + why);
  }
  return trusted;
}

Status load_journal(const std::string& path, Journal* journal, UniqueFd* dir_fd) {
  const std::string dir = parent_of(path);
  UniqueFd held;
  VXP_TRY(open_dir_path(dir, &held));
  struct stat ds;
  if (::fstat(held.get(), &ds) != 0) {
    return Status::failure(errno, "can't check %s", visible(dir).c_str());
  }
  if (!is_owned_and_private(ds)) {
    return not_played(path, "its directory is not owned by this user or is writable by others");
  }
  UniqueFd fd(::openat(held.get(), kJournalName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ELOOP) return not_played(path, "it is a symbolic link");
    return Status::failure(errno, "can't open journal %s", visible(path).c_str());
  }
  struct stat js;
  if (::fstat(fd.get(), &js) != 0) {
    return Status::failure(errno, "can't check journal %s", visible(path).c_str());
  }
  if (!S_ISREG(js.st_mode) || js.st_nlink != 1 || !is_owned_and_private(js)) {
    return not_played(path,
                      "it is not a file of its own owned by this user and writable by nobody else");
  }
  std::string bytes;
  int err = 0;
  if (!read_whole(fd.get(), &bytes, &err)) {
    return Status::failure(err, "can't read journal %s", visible(path).c_str());
  }
  std::string why;
  if (!decode_journal(bytes, journal, &why)) return not_played(path, why.c_str());
  if (dir_fd != nullptr) *dir_fd = std::move(held);
  return Status();
}

namespace {

// The directory of the product whose state directory holds the journal
// at path (PRODUCT/.vxmodinstall/journal), with a slash at its end.
// The directory that holds file (a path below product, which ends in a
// slash), reached from the product's directory held by product_fd one name
// at a time without following a link: false when a name on the way is a
// link, is missing or is no directory.
bool reach_dir(int product_fd, const std::string& product, const std::string& file,
               struct stat* st) {
  UniqueFd at(::fcntl(product_fd, F_DUPFD_CLOEXEC, 0));
  const std::string rest = file.substr(product.size());
  for (size_t from = 0; at.get() >= 0;) {
    const size_t slash = rest.find('/', from);
    if (slash == std::string::npos) return ::fstat(at.get(), st) == 0;
    const std::string name = rest.substr(from, slash - from);
    from = slash + 1;
    if (name.empty()) continue;
    at.reset(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return false;
}

std::string product_of(const std::string& path) {
  std::string product = parent_of(parent_of(path));
  if (product.empty() || product.back() != '/') product += '/';
  return product;
}

// How many files a playback holds open at once: 0 (every one) when the
// descriptors allow it, else as many as fit beside the ones that opening,
// locking and flushing a file need (each then let go once it is checked,
// and opened again for its write).
size_t files_held_at_once(size_t files) {
  constexpr int kBesides = 32;
  const int needed = 2 * static_cast<int>(std::min<size_t>(files, 1 << 20)) + kBesides;
  const int free = descriptors_free(needed);
  if (free >= needed) return 0;
  return static_cast<size_t>(std::max(2, (free - kBesides) / 2));
}

}  // namespace

Status play_back(const std::string& path, int dir_fd, const Journal& journal, PlayedBack* result,
                 const PlaybackWay& way) {
  const bool dry = way.dry;
  *result = PlayedBack();
  result->restored_files.assign(journal.files.size(), false);
  std::string product = way.own_product ? journal.product : product_of(path);
  if (product.empty() || product[0] != '/') {
    return Status::failure(0, "journal %s is not played back: it names no product",
                           visible(path).c_str());
  }
  if (product.back() != '/') product += '/';
  for (const JournalFile& f : journal.files) {
    if (f.path.compare(0, product.size(), product) != 0 ||
        f.path.find("/../") != std::string::npos) {
      return Status::failure(0, "journal %s is not played back: it names %s, outside %s",
                             visible(path).c_str(), visible(f.path).c_str(),
                             visible(product).c_str());
    }
  }
  // Every file is reached from the product's directory without following a
  // link (a directory of the product swapped for a link leads outside it,
  // whatever the file there is), opened, locked and checked before the
  // first one is written; those that no longer match stay in the journal.
  UniqueFd product_fd;
  VXP_TRY(open_dir_path(product.substr(0, std::max<size_t>(product.size() - 1, 1)), &product_fd));
  const size_t batch = files_held_at_once(journal.files.size());
  std::vector<PreparedChange> changes;
  std::vector<bool> put_back(journal.files.size(), false);
  Journal rest;
  rest.product = journal.product;
  // A file that stays in the journal, and why.
  const auto keep = [&](size_t i, const std::string& line) {
    result->kept.push_back(line);
    result->kept_files.push_back(i);
    rest.files.push_back(journal.files[i]);
  };
  for (size_t i = 0; i < journal.files.size(); ++i) {
    const JournalFile& f = journal.files[i];
    struct stat st;
    const bool found = ::lstat(f.path.c_str(), &st) == 0;
    if ((!found && errno == ENOENT) || (found && !S_ISREG(st.st_mode))) {
      // Removed, or replaced by a directory, a link or another kind.
      keep(i, visible(f.path) + (found ? " is no longer the file it lists" : " is gone"));
      continue;
    }
    PlaybackRequest request{f.path.c_str(), {}, {}, f.attrs};
    request.lock_wait = way.wait;
    request.notice = way.notice;
    for (const JournalBlock& b : f.blocks) {
      request.offsets.push_back(b.offset);
      request.areas.push_back(b.old_area);
    }
    struct stat dir_st;
    const bool reached = reach_dir(product_fd.get(), product, f.path, &dir_st);
    PreparedChange c;
    if (reached) VXP_TRY(prepare_playback(request, &c));
    if (!reached || !same_file(pinned_of(c).dir_opened(), dir_st)) {
      keep(i, visible(f.path) + " is no longer the file it lists");
      continue;
    }
    bool changed = false;
    const std::string why = mismatch(f, c, &changed);
    if (!why.empty()) {
      keep(i, visible(f.path) + " " + why);
      continue;
    }
    if (!changed) continue;
    put_back[i] = true;
    if (batch != 0) VXP_TRY(park(&c));
    changes.push_back(std::move(c));
  }
  if (!dry && !changes.empty()) {
    const Status committed = batch == 0
                                 ? commit(std::span<PreparedChange>(changes))
                                 : commit_in_batches(std::span<PreparedChange>(changes), batch);
    if (!committed.ok()) {
      return committed.with_line("journal %s stays for another -recover", visible(path).c_str());
    }
  }
  // From here on the files are put back (in a dry run: would be).
  result->restored = static_cast<int>(changes.size());
  result->restored_files = put_back;
  if (!dry && !changes.empty()) {
    for (PreparedChange& c : changes) {
      const Status closed = close_change(&c);
      if (!closed.ok()) {
        return closed.with_line("journal %s stays for another -recover", visible(path).c_str());
      }
    }
  }
  if (rest.files.empty()) {
    if (dry) return Status();
    VXP_TRY(remove_journal(path, dir_fd));
    // A journal that a killed run had not yet put in place listed no change.
    ::unlinkat(dir_fd, kJournalTempName, 0);
    return Status();
  }
  if (!dry && rest.files.size() != journal.files.size()) {
    VXP_TRY(write_journal(parent_of(path), dir_fd, rest));
  }
  Status kept = Status::failure(0, "journal %s is kept: %zu of its %zu files no longer match it",
                                visible(path).c_str(), rest.files.size(), journal.files.size());
  for (const std::string& line : result->kept) {
    kept = kept.with_line("%s; it %s not put back", line.c_str(), dry ? "would be" : "was");
  }
  if (result->restored > 0) {
    std::string names;
    for (size_t i = 0; i < journal.files.size(); ++i) {
      if (!put_back[i]) continue;
      names += names.empty() ? "" : ", ";
      names += visible(journal.files[i].path);
    }
    kept = kept.with_line("%d other %s put back: %s", result->restored,
                          dry ? (result->restored == 1 ? "file would be" : "files would be")
                              : (result->restored == 1 ? "file was" : "files were"),
                          names.c_str());
  }
  return kept.with_line("put those back by hand, then drop the journal with -recover -discard")
      .because(Cause::kDamaged)
      .concerning(journal.files[result->kept_files.front()].path);
}

Status play_back(const std::string& path, const Journal& journal, int* restored) {
  UniqueFd dir;
  VXP_TRY(open_dir_path(parent_of(path), &dir));
  PlayedBack result;
  const Status played = play_back(path, dir.get(), journal, &result);
  *restored = result.restored;
  return played;
}

bool remove_temp_journal(int dir_fd) {
  return ::unlinkat(dir_fd, kJournalTempName, 0) == 0;
}

Status discard_journal(const std::string& path, int dir_fd) {
  VXP_TRY(remove_journal(path, dir_fd));
  ::unlinkat(dir_fd, kJournalTempName, 0);
  return Status();
}
