#include "vxmodinstall/product_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>

#include "engine/block_layout.h"
#include "engine/product_file.h"
#include "engine/search.h"

namespace {

constexpr const char* kStateDirName = ".vxmodinstall";
constexpr std::string_view kPatchTempPrefix = ".vxpatchinst";
// A product of up to this many files is searched on the calling thread:
// starting threads costs more than they win there.
constexpr size_t kInlineFiles = 64;
// A directory's files are searched in batches: a thread takes the lock of
// the shared work once for many files.
constexpr size_t kBatchFiles = 32;
// More threads than this made the scan slower, not faster, on a 15-core
// machine (the threads contend for the process's descriptor table on every
// open and close, and for the processors when the machine is busy); 12
// did better on products of large files, worse on many small ones.
constexpr unsigned kMaxThreads = 8;
constexpr size_t kListingBuffer = 32 * 1024;

// A directory the walk holds open, and where it lies in walk order: its
// operand and its names from the operand on, each ended by a NUL. Byte
// order of (operand, key) is the walk's order (each directory's names in
// byte order, a directory's files and directories at its name's place):
// a name that is a prefix of another sorts first, as its NUL is the least
// byte. A file's key is its directory's key, its name and a NUL; an
// operand's key is empty.
struct HeldDir {
  WalkedDir walked;
  size_t operand = 0;
  std::string key;
  dev_t dev = 0;  // the walked file system
  // The directory's own identity, with a file's name in it the name the
  // walk reached the file by; a file operand that is a symbolic link has
  // none (its name is the link's, not one of the file's).
  dev_t dir_dev = 0;
  ino_t dir_ino = 0;
  bool names_a_link = false;
};
using DirRef = std::shared_ptr<const HeldDir>;

struct Place {
  size_t operand = 0;
  std::string key;
  bool operator<(const Place& o) const {
    return operand != o.operand ? operand < o.operand : key < o.key;
  }
};

Place place_in(const HeldDir& dir, std::string_view name) {
  Place p{dir.operand, dir.key};
  p.key.append(name);
  p.key.push_back('\0');
  return p;
}

// Work the walk hands from thread to thread: a batch of files of one
// directory to search, a directory to open (relative to its parent) and
// list, or an operand's directory (open already) to list.
struct Task {
  enum class Kind { kFiles, kSubdirectory, kListing };
  Kind kind = Kind::kFiles;
  DirRef dir;                            // the directory the names lie in (listed)
  std::vector<std::string> names;        // files, or the one subdirectory
  const std::string* operand = nullptr;  // a file operand's own spelling (links followed)
};

Status cannot_read(const std::string& path, int err) {
  return Status::failure(err, "can't read '%s'", visible(path).c_str());
}

std::string join(const std::string& dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path = dir;
  if (!dir.empty() && dir.back() != '/') path += '/';
  path += name;
  return path;
}

// The distinct record areas a walk found: a file's areas are taken from
// here, so that equal ones share their bytes.
class AreaTable {
 public:
  RecordAreas::Shared intern(std::string area) {
    std::lock_guard lock(mutex_);
    const auto [at, added] = areas_.try_emplace(area);
    if (added) at->second = std::make_shared<const std::string>(std::move(area));
    return at->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, RecordAreas::Shared, std::less<>> areas_;
};

// What a thread keeps from file to file: its search (matcher and read
// buffer, made once) and its listing buffer.
// A file the walk found, where in walk order, and the directory entry it
// was reached by: the directory (see HeldDir) and the name, which is the
// last of the place's key, or for a file operand operand_name.
struct Found {
  Place place;
  ProductFile file;
  dev_t dir_dev = 0;
  ino_t dir_ino = 0;
  bool names_a_link = false;
  std::string operand_name;
  bool operator<(const Found& o) const { return place < o.place; }
};

struct ThreadState {
  PlaceholderSearch search{placeholder_text(), kRecordAreaSize};
  std::unique_ptr<char[]> listing = std::make_unique_for_overwrite<char[]>(kListingBuffer);
  std::vector<Found> found;
  ThreadState() {
    // Read, not mapped: the walk searches many files on several threads,
    // and unmapping on one thread stops every other thread of the process
    // to flush its address translations (the product scan took 6.8 x as
    // long as with reads).
    search.set_mapping(false);
  }
};

// Searches one file for its blocks and reads their record areas.
Status search_file(const DirRef& dir, const std::string& name, const std::string* operand,
                   bool hold_dirs, PlaceholderSearch* search, AreaTable* table,
                   std::optional<ProductFile>* found) {
  const bool follow = operand != nullptr;
  const auto path = [&] { return follow ? *operand : join(dir->walked.path, name); };
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow ? 0 : O_NOFOLLOW);
  UniqueFd fd(::openat(dir->walked.fd.get(), name.c_str(), flags));
  if (fd.get() < 0) {
    // A name that became a link since the walk saw it is no file of it.
    if (!follow && errno == ELOOP) return Status();
    return cannot_read(path(), errno);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return cannot_read(path(), errno);
  // A name that is no regular file (any more), or one on another file
  // system (a file mounted over it), is no file of the product.
  if (!S_ISREG(st.st_mode) || (!follow && st.st_dev != dir->dev)) return Status();
  const timespec clock_at_stat = file_clock_now();
  search->restart(&st);
  ProductFile file;
  file.path = path();
  VXP_TRY(search_blocks(search, fd.get(), file.path.c_str(), &file.offsets));
  if (file.offsets.empty()) return Status();
  // A tail less than a record area from the file's start makes no block.
  file.offsets = blocks_in_file(file.offsets);
  if (file.offsets.empty()) return Status();
  std::vector<std::string> areas;
  VXP_TRY(read_areas(fd.get(), file.path.c_str(), file.offsets, &areas));
  for (std::string& area : areas) file.areas.push_back(table->intern(std::move(area)));
  file.searched = searched_unchanged(fd.get(), st, clock_at_stat);
  if (hold_dirs) file.dir = std::shared_ptr<const WalkedDir>(dir, &dir->walked);
  file.name = name;
  file.operand = follow;
  file.dev = st.st_dev;
  file.ino = st.st_ino;
  file.links = st.st_nlink;
  *found = std::move(file);
  return Status();
}

// A directory entry and its kind. The kind comes from the listing where
// the file system gives it (no stat needed for a file; its search checks
// what it opened, a directory's open what it opened).
struct Entry {
  std::string name;
  mode_t type = 0;  // S_IFDIR, S_IFREG, ...
};

mode_t type_of(unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return S_IFREG;
    case DT_DIR:
      return S_IFDIR;
    case DT_LNK:
      return S_IFLNK;
    case DT_FIFO:
      return S_IFIFO;
    case DT_SOCK:
      return S_IFSOCK;
    case DT_CHR:
      return S_IFCHR;
    case DT_BLK:
      return S_IFBLK;
    default:
      return 0;  // not told: stat says
  }
}

bool is_skipped_name(std::string_view name) {
  return name == kStateDirName || name.substr(0, kPatchTempPrefix.size()) == kPatchTempPrefix;
}

// The entries of the held directory dir in byte order of names, with their
// own kind (links not followed).
Status list_directory(const WalkedDir& dir, char* buffer, std::vector<Entry>* entries) {
  for (;;) {
    const ssize_t got = ::getdents64(dir.fd.get(), buffer, kListingBuffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return cannot_read(dir.path, errno);
    if (got == 0) break;
    for (ssize_t at = 0; at < got;) {
      dirent64 e;
      // The record's fixed part, copied out: records are only 8-aligned.
      std::memcpy(&e, buffer + at, offsetof(dirent64, d_name));
      const std::string_view name(buffer + at + offsetof(dirent64, d_name));
      at += e.d_reclen;
      if (name == "." || name == "..") continue;
      entries->push_back({std::string(name), type_of(e.d_type)});
    }
  }
  std::sort(entries->begin(), entries->end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  size_t kept = 0;
  for (Entry& entry : *entries) {
    if (entry.type == 0) {
      struct stat st;
      if (::fstatat(dir.fd.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed since the listing
        return cannot_read(join(dir.path, entry.name), errno);
      }
      entry.type = st.st_mode & S_IFMT;
    }
    if (&entry != &(*entries)[kept]) (*entries)[kept] = std::move(entry);
    ++kept;
  }
  entries->resize(kept);
  return Status();
}

DirRef held(int fd, std::string path, size_t operand, std::string key, dev_t dev,
            const struct stat& dir_st, bool names_a_link = false) {
  auto dir = std::make_shared<HeldDir>();
  dir->dir_dev = dir_st.st_dev;
  dir->dir_ino = dir_st.st_ino;
  dir->names_a_link = names_a_link;
  dir->walked.fd = UniqueFd(fd);
  dir->walked.path = std::move(path);
  dir->operand = operand;
  dir->key = std::move(key);
  dir->dev = dev;
  return dir;
}

// The walk and the searches, on the calling thread while the walk has found
// few files, then on a pool of threads that take work from one stack: each
// thread lists directories and searches files, so that no single thread
// feeds the others. The stack is taken from its top (the work found last),
// which keeps the work waiting, and the directories held open for it, to
// the depth of the tree rather than its size.
class Walk {
 public:
  Walk(unsigned threads, bool hold_dirs) : threads_(threads), hold_dirs_(hold_dirs) {}
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  ~Walk() {
    for (auto& t : workers_) t.join();
  }

  // Takes one operand; a failure goes in walk order with the others.
  void operand(size_t index, const std::string& path) {
    const Place here{index, {}};
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return fail(here, cannot_read(path, errno));
    if (S_ISDIR(st.st_mode)) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
      if (fd < 0) return fail(here, cannot_read(path, errno));
      struct stat opened;
      if (::fstat(fd, &opened) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(here, cannot_read(path, err));
      }
      Task task{Task::Kind::kListing, held(fd, path, index, {}, opened.st_dev, opened), {}};
      return push(std::move(task), 0);
    }
    if (!S_ISREG(st.st_mode)) {
      return fail(here, Status::failure(0, "'%s' is neither a regular file nor a directory",
                                        visible(path).c_str()));
    }
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const bool backup = is_backup_beside(name, [&dir](const std::string& base) {
      struct stat b;
      return ::lstat((dir + base).c_str(), &b) == 0 && !S_ISDIR(b.st_mode);
    });
    if (backup || is_skipped_name(name)) return;
    // The file is opened by its name relative to its directory, held
    // without being read (it need not be readable).
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(here, cannot_read(path, errno));
    struct stat dir_st;
    struct stat entry;
    if (::fstat(fd, &dir_st) != 0 || ::lstat(path.c_str(), &entry) != 0) {
      const int err = errno;
      ::close(fd);
      return fail(here, cannot_read(path, err));
    }
    Task task{Task::Kind::kFiles,
              held(fd, dir, index, {}, st.st_dev, dir_st, S_ISLNK(entry.st_mode)),
              {name},
              &path};
    push(std::move(task), 1);
  }

  bool failed() const { return failed_.load(std::memory_order_relaxed); }

  // Does the work with the threads until none is left; the files in walk
  // order, a file reached twice (device and inode) once.
  Status finish(std::vector<ProductFile>* files) {
    ThreadState state;
    work(&state);
    for (auto& t : workers_) t.join();
    workers_.clear();
    if (error_) return *error_;
    std::sort(found_.begin(), found_.end());
    // A file reached again counts another name only by another directory
    // entry: two operands that overlap reach it by the same one.
    std::map<std::pair<dev_t, ino_t>, size_t> seen;  // the index in *files
    std::vector<size_t> index_of;
    index_of.reserve(found_.size());
    std::vector<bool> again;
    for (Found& f : found_) {
      const auto [at, first] = seen.try_emplace({f.file.dev, f.file.ino}, files->size());
      index_of.push_back(at->second);
      if (first) {
        files->push_back(std::move(f.file));
        again.push_back(false);
      } else {
        again[at->second] = true;
      }
    }
    std::map<size_t, std::set<std::tuple<dev_t, ino_t, std::string_view>>> entries;
    for (size_t i = 0; i < found_.size(); ++i) {
      const Found& f = found_[i];
      if (!again[index_of[i]] || f.names_a_link) continue;
      std::string_view name = f.place.key;
      if (name.empty()) {
        name = f.operand_name;
      } else {
        name.remove_suffix(1);
        const size_t nul = name.rfind('\0');
        if (nul != std::string_view::npos) name.remove_prefix(nul + 1);
      }
      entries[index_of[i]].emplace(f.dir_dev, f.dir_ino, name);
    }
    for (const auto& [at, names] : entries) {
      (*files)[at].names = std::max<nlink_t>(1, static_cast<nlink_t>(names.size()));
    }
    return Status();
  }

 private:
  void fail(const Place& place, Status status) {
    std::lock_guard lock(mutex_);
    note_failure(place, std::move(status));
  }

  void note_failure(const Place& place, Status status) {
    if (!error_ || place < error_place_) {
      error_ = std::move(status);
      error_place_ = place;
      failed_.store(true, std::memory_order_relaxed);
    }
  }

  // True when a place lies behind the first failure in walk order: what is
  // there changes nothing.
  bool behind_failure(const Place& place) {
    if (!failed()) return false;
    std::lock_guard lock(mutex_);
    return error_place_ < place;
  }

  void push(Task task, size_t files) {
    std::lock_guard lock(mutex_);
    stack_.push_back(std::move(task));
    files_ += files;
    if (workers_.empty() && threads_ > 1 && files_ > kInlineFiles) start_threads();
    ready_.notify_one();
  }

  void start_threads() {
    for (unsigned i = 1; i < threads_; ++i) {
      workers_.emplace_back([this] {
        ThreadState state;
        work(&state);
      });
    }
  }

  void work(ThreadState* state) {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        for (auto& f : state->found) found_.push_back(std::move(f));
        state->found.clear();
        ready_.wait(lock, [this] { return !stack_.empty() || busy_ == 0; });
        if (stack_.empty()) {
          ready_.notify_all();
          return;
        }
        // Alone, the walk lists before it searches: the threads start as
        // soon as the product shows enough files.
        auto next = stack_.end() - 1;
        if (workers_.empty() && threads_ > 1) {
          const auto listing = std::find_if(stack_.rbegin(), stack_.rend(), [](const Task& t) {
            return t.kind != Task::Kind::kFiles;
          });
          if (listing != stack_.rend()) next = std::prev(listing.base());
        }
        task = std::move(*next);
        stack_.erase(next);
        ++busy_;
      }
      run(task, state);
      std::lock_guard lock(mutex_);
      if (--busy_ == 0 && stack_.empty()) ready_.notify_all();
    }
  }

  void run(const Task& task, ThreadState* state) {
    switch (task.kind) {
      case Task::Kind::kFiles:
        for (const std::string& name : task.names) {
          const auto place = [&] {
            return task.operand != nullptr ? Place{task.dir->operand, {}}
                                           : place_in(*task.dir, name);
          };
          if (failed() && behind_failure(place())) continue;
          std::optional<ProductFile> file;
          Status status =
              search_file(task.dir, name, task.operand, hold_dirs_, &state->search, &areas_, &file);
          if (!status.ok()) {
            fail(place(), std::move(status));
          } else if (file) {
            state->found.push_back({place(), std::move(*file), task.dir->dir_dev, task.dir->dir_ino,
                                    task.dir->names_a_link,
                                    task.operand != nullptr ? name : std::string()});
          }
        }
        return;
      case Task::Kind::kSubdirectory:
        return subdirectory(task.dir, task.names.front(), state);
      case Task::Kind::kListing:
        return directory(task.dir, state);
    }
  }

  // Opens a listed directory relative to its parent, following no link:
  // a name that is no directory (any more), or one on another file system
  // (a mount point), is not walked.
  void subdirectory(const DirRef& parent, const std::string& name, ThreadState* state) {
    Place place = place_in(*parent, name);
    if (behind_failure(place)) return;
    const int fd = ::openat(parent->walked.fd.get(), name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return;
      return fail(place, cannot_read(join(parent->walked.path, name), errno));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const int err = errno;
      ::close(fd);
      return fail(place, cannot_read(join(parent->walked.path, name), err));
    }
    if (st.st_dev != parent->dev) {
      ::close(fd);
      return;
    }
    directory(held(fd, join(parent->walked.path, name), parent->operand, std::move(place.key),
                   parent->dev, st),
              state);
  }

  // Lists a held directory and hands on its files and subdirectories.
  void directory(const DirRef& dir, ThreadState* state) {
    if (behind_failure(Place{dir->operand, dir->key})) return;
    std::vector<Entry> entries;
    if (Status listed = list_directory(dir->walked, state->listing.get(), &entries); !listed.ok()) {
      return fail(Place{dir->operand, dir->key}, std::move(listed));
    }
    const auto is_file = [&entries](const std::string& base) {
      const auto at =
          std::lower_bound(entries.begin(), entries.end(), base,
                           [](const Entry& e, const std::string& n) { return e.name < n; });
      return at != entries.end() && at->name == base && !S_ISDIR(at->type);
    };
    std::vector<Task> tasks;
    Task files{Task::Kind::kFiles, dir, {}};
    for (const Entry& e : entries) {
      if (is_skipped_name(e.name)) continue;
      if (S_ISDIR(e.type)) {
        tasks.push_back({Task::Kind::kSubdirectory, dir, {e.name}});
      } else if (S_ISREG(e.type) && !is_backup_beside(e.name, is_file)) {
        files.names.push_back(e.name);
        if (files.names.size() == kBatchFiles) {
          tasks.push_back(std::move(files));
          files = Task{Task::Kind::kFiles, dir, {}};
        }
      }
    }
    if (!files.names.empty()) tasks.push_back(std::move(files));
    // Taken from the top: the files first, so that the directory is let go
    // soon, then the subdirectories.
    std::stable_partition(tasks.begin(), tasks.end(),
                          [](const Task& t) { return t.kind != Task::Kind::kFiles; });
    std::lock_guard lock(mutex_);
    for (Task& t : tasks) {
      files_ += t.kind == Task::Kind::kFiles ? t.names.size() : 0;
      stack_.push_back(std::move(t));
    }
    if (workers_.empty() && threads_ > 1 && files_ > kInlineFiles) start_threads();
    ready_.notify_all();
  }

  unsigned threads_;
  bool hold_dirs_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Task> stack_;
  size_t busy_ = 0;   // threads running a task (which may hand on more)
  size_t files_ = 0;  // files handed on so far
  std::vector<std::thread> workers_;
  std::vector<Found> found_;
  AreaTable areas_;
  std::optional<Status> error_;
  Place error_place_;
  std::atomic<bool> failed_{false};
};

}  // namespace

Status walk_product(const std::vector<std::string>& operands, std::vector<ProductFile>* files,
                    unsigned threads, bool hold_dirs) {
  if (threads == 0)
    threads = std::min(kMaxThreads, std::max(1u, std::thread::hardware_concurrency()));
  Walk walk(threads, hold_dirs);
  for (size_t i = 0; i < operands.size() && !walk.failed(); ++i) walk.operand(i, operands[i]);
  return walk.finish(files);
}
