#include "vxmodinstall/product_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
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
// Files go to the search threads in batches of one directory's files: a
// thread takes the queue's lock once for many files. The queue holds at
// most this many batches, so that neither memory nor the directories held
// open for them grow with the product.
constexpr size_t kBatchFiles = 32;
constexpr size_t kQueueBatches = 64;
constexpr unsigned kMaxThreads = 32;
constexpr size_t kListingBuffer = 32 * 1024;

struct Job {
  size_t seq;                            // position in walk order
  std::shared_ptr<const WalkedDir> dir;  // opened from
  std::string name;                      // in dir
  bool follow;                           // an operand: links followed
  dev_t dev;                             // the walked file system (not for an operand)
  const std::string* operand = nullptr;  // the operand's own spelling
};

Status cannot_read(const char* prog, const std::string& path, int err) {
  return Status::failure(err, "%s: can't read '%s'", prog, visible(path).c_str());
}

std::string join(const std::string& dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path = dir;
  if (!dir.empty() && dir.back() != '/') path += '/';
  path += name;
  return path;
}

std::string path_of(const Job& job) {
  return job.operand != nullptr ? *job.operand : join(job.dir->path, job.name);
}

// Searches one file for its blocks and reads their record areas. search
// is the calling thread's, made ready for this file.
Status search_file(const char* prog, const Job& job, bool hold_dirs, PlaceholderSearch* search,
                   std::optional<ProductFile>* found) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (job.follow ? 0 : O_NOFOLLOW);
  UniqueFd fd(::openat(job.dir->fd.get(), job.name.c_str(), flags));
  if (fd.get() < 0) {
    // A name that became a link since the walk saw it is no file of it.
    if (!job.follow && errno == ELOOP) return Status();
    return cannot_read(prog, path_of(job), errno);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return cannot_read(prog, path_of(job), errno);
  // A name that is no regular file (any more), or one on another file
  // system (a file mounted over it), is no file of the product.
  if (!S_ISREG(st.st_mode) || (!job.follow && st.st_dev != job.dev)) return Status();
  const timespec clock_at_stat = file_clock_now();
  search->restart(&st);
  ProductFile file;
  file.path = path_of(job);
  VXP_TRY(search_blocks(search, fd.get(), prog, file.path.c_str(), &file.offsets));
  if (file.offsets.empty()) return Status();
  // A tail less than a record area from the file's start makes no block.
  file.offsets = blocks_in_file(file.offsets);
  if (file.offsets.empty()) return Status();
  VXP_TRY(read_areas(fd.get(), prog, file.path.c_str(), file.offsets, &file.areas));
  file.searched = searched_unchanged(fd.get(), st, clock_at_stat);
  if (hold_dirs) file.dir = job.dir;
  file.name = job.name;
  file.operand = job.operand != nullptr;
  file.dev = st.st_dev;
  file.ino = st.st_ino;
  file.links = st.st_nlink;
  *found = std::move(file);
  return Status();
}

// The searches of the walked files: on the calling thread while the walk
// has found few files, then on a pool of threads fed through a bounded
// queue of batches, so that memory does not grow with the product. Each
// thread makes its search (matcher and read buffer) once.
class SearchPool {
 public:
  SearchPool(const char* prog, unsigned threads, bool hold_dirs)
      : prog_(prog), threads_(threads), hold_dirs_(hold_dirs) {}
  SearchPool(const SearchPool&) = delete;
  SearchPool& operator=(const SearchPool&) = delete;
  ~SearchPool() { stop_threads(); }

  void add(Job job) {
    if (!pending_.empty() && (pending_.size() >= kBatchFiles || pending_.back().dir != job.dir)) {
      flush();
    }
    pending_.push_back(std::move(job));
  }

  void fail(size_t seq, Status status) {
    std::lock_guard lock(mutex_);
    note_failure(seq, std::move(status));
  }

  bool failed() const { return failed_.load(std::memory_order_relaxed); }

  // Searches what is left, waits for the threads; the files in walk order.
  Status finish(std::vector<ProductFile>* files) {
    flush();
    if (workers_.empty()) {
      work(&walker_search());
    } else {
      stop_threads();
    }
    if (error_) return *error_;
    std::sort(found_.begin(), found_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::set<std::pair<dev_t, ino_t>> seen;
    for (auto& [seq, file] : found_) {
      if (seen.insert({file.dev, file.ino}).second) files->push_back(std::move(file));
    }
    return Status();
  }

 private:
  using Batch = std::vector<Job>;

  // Hands the walk's pending files to the queue; starts the threads once
  // the product is large enough, or (one thread) searches what is queued.
  void flush() {
    if (pending_.empty()) return;
    std::unique_lock lock(mutex_);
    queued_files_ += pending_.size();
    queue_.push_back(std::move(pending_));
    pending_ = Batch();
    if (workers_.empty() && queued_files_ >= kInlineFiles) {
      if (threads_ > 1) {
        start_threads();
      } else {
        lock.unlock();
        work(&walker_search());
        queued_files_ = 0;
        return;
      }
    }
    ready_.notify_one();
    space_.wait(lock, [this] { return queue_.size() < kQueueBatches || workers_.empty(); });
  }

  void note_failure(size_t seq, Status status) {
    if (!error_ || seq < error_seq_) {
      error_ = std::move(status);
      error_seq_ = seq;
      failed_.store(true, std::memory_order_relaxed);
    }
  }

  PlaceholderSearch& walker_search() {
    if (!walker_search_) walker_search_.emplace(placeholder_text(), kRecordAreaSize);
    return *walker_search_;
  }

  void start_threads() {
    for (unsigned i = 0; i < threads_; ++i) {
      workers_.emplace_back([this] {
        PlaceholderSearch search(placeholder_text(), kRecordAreaSize);
        work(&search);
      });
    }
  }

  void stop_threads() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
      ready_.notify_all();
    }
    for (auto& t : workers_) t.join();
    workers_.clear();
  }

  // Takes batches until the queue is empty and (with threads) the walk done.
  void work(PlaceholderSearch* search) {
    // Read, not mapped: the walk searches many files on several threads,
    // and unmapping on one thread stops every other thread of the process
    // to flush its address translations (the product scan took 6.8 x as
    // long as with reads).
    search->set_mapping(false);
    std::vector<std::pair<size_t, ProductFile>> found;
    for (;;) {
      Batch batch;
      {
        std::unique_lock lock(mutex_);
        if (!found.empty()) {
          for (auto& f : found) found_.push_back(std::move(f));
          found.clear();
        }
        ready_.wait(lock, [this] { return !queue_.empty() || done_ || workers_.empty(); });
        if (queue_.empty()) return;
        batch = std::move(queue_.front());
        queue_.pop_front();
        space_.notify_one();
      }
      for (const Job& job : batch) {
        // A file behind the first failure in walk order changes nothing.
        if (failed() && behind_failure(job.seq)) continue;
        std::optional<ProductFile> file;
        Status status = search_file(prog_, job, hold_dirs_, search, &file);
        if (!status.ok()) {
          std::lock_guard lock(mutex_);
          note_failure(job.seq, std::move(status));
        } else if (file) {
          found.emplace_back(job.seq, std::move(*file));
        }
      }
    }
  }

  bool behind_failure(size_t seq) {
    std::lock_guard lock(mutex_);
    return error_ && seq > error_seq_;
  }

  const char* prog_;
  unsigned threads_;
  bool hold_dirs_;
  Batch pending_;  // the walk's, not yet queued
  std::optional<PlaceholderSearch> walker_search_;
  std::mutex mutex_;
  std::condition_variable ready_, space_;
  std::deque<Batch> queue_;
  size_t queued_files_ = 0;
  std::vector<std::thread> workers_;
  bool done_ = false;
  std::vector<std::pair<size_t, ProductFile>> found_;
  std::optional<Status> error_;
  size_t error_seq_ = 0;
  std::atomic<bool> failed_{false};
};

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
Status list_directory(const char* prog, const WalkedDir& dir, std::vector<Entry>* entries) {
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kListingBuffer);
  for (;;) {
    const ssize_t got = ::getdents64(dir.fd.get(), buffer.get(), kListingBuffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return cannot_read(prog, dir.path, errno);
    if (got == 0) break;
    for (ssize_t at = 0; at < got;) {
      dirent64 e;
      // The record's fixed part, copied out: records are only 8-aligned.
      std::memcpy(&e, buffer.get() + at, offsetof(dirent64, d_name));
      const std::string_view name(buffer.get() + at + offsetof(dirent64, d_name));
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
        return cannot_read(prog, join(dir.path, entry.name), errno);
      }
      entry.type = st.st_mode & S_IFMT;
    }
    if (&entry != &(*entries)[kept]) (*entries)[kept] = std::move(entry);
    ++kept;
  }
  entries->resize(kept);
  return Status();
}

std::shared_ptr<const WalkedDir> held(int fd, std::string path) {
  auto dir = std::make_shared<WalkedDir>();
  dir->fd = UniqueFd(fd);
  dir->path = std::move(path);
  return dir;
}

class Walk {
 public:
  Walk(const char* prog, SearchPool* pool) : prog_(prog), pool_(pool) {}

  // Walks one operand; a failure goes to the pool in walk order.
  void operand(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return pool_->fail(seq_++, cannot_read(prog_, path, errno));
    if (S_ISDIR(st.st_mode)) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
      if (fd < 0) return pool_->fail(seq_++, cannot_read(prog_, path, errno));
      struct stat opened;
      if (::fstat(fd, &opened) != 0) {
        const int err = errno;
        ::close(fd);
        return pool_->fail(seq_++, cannot_read(prog_, path, err));
      }
      return directory(held(fd, path), opened.st_dev);
    }
    if (!S_ISREG(st.st_mode)) {
      return pool_->fail(
          seq_++, Status::failure(0, "%s: '%s' is neither a regular file nor a directory", prog_,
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
    if (fd < 0) return pool_->fail(seq_++, cannot_read(prog_, path, errno));
    pool_->add({seq_++, held(fd, dir), name, true, st.st_dev, &path});
  }

 private:
  void directory(const std::shared_ptr<const WalkedDir>& dir, dev_t dev) {
    std::vector<Entry> entries;
    if (Status listed = list_directory(prog_, *dir, &entries); !listed.ok()) {
      return pool_->fail(seq_++, std::move(listed));
    }
    const auto is_file = [&entries](const std::string& base) {
      const auto at =
          std::lower_bound(entries.begin(), entries.end(), base,
                           [](const Entry& e, const std::string& n) { return e.name < n; });
      return at != entries.end() && at->name == base && !S_ISDIR(at->type);
    };
    for (const Entry& e : entries) {
      if (pool_->failed()) return;
      if (is_skipped_name(e.name)) continue;
      if (S_ISDIR(e.type)) {
        subdirectory(*dir, e.name, dev);
      } else if (S_ISREG(e.type) && !is_backup_beside(e.name, is_file)) {
        pool_->add({seq_++, dir, e.name, false, dev});
      }
    }
  }

  // Opens a listed directory relative to its parent, following no link:
  // a name that is no directory (any more), or one on another file system
  // (a mount point), is not walked.
  void subdirectory(const WalkedDir& parent, const std::string& name, dev_t dev) {
    const int fd = ::openat(parent.fd.get(), name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return;
      return pool_->fail(seq_++, cannot_read(prog_, join(parent.path, name), errno));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const int err = errno;
      ::close(fd);
      return pool_->fail(seq_++, cannot_read(prog_, join(parent.path, name), err));
    }
    if (st.st_dev != dev) {
      ::close(fd);
      return;
    }
    directory(held(fd, join(parent.path, name)), dev);
  }

  const char* prog_;
  SearchPool* pool_;
  size_t seq_ = 0;
};

}  // namespace

Status walk_product(const char* prog, const std::vector<std::string>& operands,
                    std::vector<ProductFile>* files, unsigned threads, bool hold_dirs) {
  if (threads == 0)
    threads = std::min(kMaxThreads, std::max(1u, std::thread::hardware_concurrency()));
  SearchPool pool(prog, threads, hold_dirs);
  Walk walk(prog, &pool);
  for (const std::string& operand : operands) {
    walk.operand(operand);
    if (pool.failed()) break;
  }
  return pool.finish(files);
}
