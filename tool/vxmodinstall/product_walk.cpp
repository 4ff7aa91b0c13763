#include "vxmodinstall/product_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "engine/product_file.h"
#include "engine/search.h"

namespace {

constexpr const char* kStateDirName = ".vxmodinstall";
constexpr std::string_view kPatchTempPrefix = ".vxpatchinst";
// A product of up to this many files is searched on the calling thread:
// starting threads costs more than they win there.
constexpr size_t kInlineFiles = 64;
constexpr size_t kQueueLimit = 1024;  // files waiting for a search thread
constexpr unsigned kMaxThreads = 32;

struct Job {
  size_t seq;  // position in walk order
  std::string path;
  bool follow;  // an operand: links followed
  dev_t dev;    // the walked file system (not for an operand)
};

Status cannot_read(const char* prog, const std::string& path, int err) {
  return Status::failure(err, "%s: can't read '%s'", prog, visible(path).c_str());
}

// Searches one file for every block tail and reads the record areas.
Status search_file(const char* prog, const Job& job, std::optional<ProductFile>* found) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (job.follow ? 0 : O_NOFOLLOW);
  UniqueFd fd(::open(job.path.c_str(), flags));
  if (fd.get() < 0) {
    // A name that became a link since the walk saw it is no file of it.
    if (!job.follow && errno == ELOOP) return Status();
    return cannot_read(prog, job.path, errno);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return cannot_read(prog, job.path, errno);
  // A name that is no regular file (any more), or one on another file
  // system (a file mounted over it), is no file of the product.
  if (!S_ISREG(st.st_mode) || (!job.follow && st.st_dev != job.dev)) return Status();
  const timespec clock_at_stat = file_clock_now();
  PlaceholderSearch search(placeholder_text(), kRecordAreaSize);
  // Read, not mapped: the walk searches many files on several threads, and
  // unmapping on one thread stops every other thread of the process to
  // flush its address translations (the product scan took 6.8 x as long
  // as with reads).
  search.set_mapping(false);
  ProductFile file;
  for (int64_t at; (at = search.find(fd.get())) != -1;) file.offsets.push_back(at);
  if (search.read_error() != 0) return cannot_read(prog, job.path, search.read_error());
  if (file.offsets.empty()) return Status();
  for (const int64_t offset : file.offsets) {
    std::string area;
    if (offset >= 0) {
      area.assign(kRecordAreaSize, '\0');
      int err = 0;
      if (!read_all_at(fd.get(), area.data(), area.size(), offset, &err)) {
        return cannot_read(prog, job.path, err != 0 ? err : EIO);
      }
    }
    file.areas.push_back(std::move(area));
  }
  file.searched = searched_unchanged(fd.get(), st, clock_at_stat);
  file.path = job.path;
  file.dev = st.st_dev;
  file.ino = st.st_ino;
  *found = std::move(file);
  return Status();
}

// The searches of the walked files: on the calling thread while the walk
// has found few files, then on a pool of threads fed through a bounded
// queue, so that memory does not grow with the product.
class SearchPool {
 public:
  SearchPool(const char* prog, unsigned threads) : prog_(prog), threads_(threads) {}
  SearchPool(const SearchPool&) = delete;
  SearchPool& operator=(const SearchPool&) = delete;
  ~SearchPool() { stop_threads(); }

  void add(Job job) {
    std::unique_lock lock(mutex_);
    if (workers_.empty() && queue_.size() >= kInlineFiles) {
      if (threads_ > 1) {
        start_threads();
      } else {
        lock.unlock();
        work();
        lock.lock();
      }
    }
    space_.wait(lock, [this] { return queue_.size() < kQueueLimit; });
    queue_.push_back(std::move(job));
    ready_.notify_one();
  }

  void fail(size_t seq, Status status) {
    std::lock_guard lock(mutex_);
    if (!error_ || seq < error_seq_) {
      error_ = std::move(status);
      error_seq_ = seq;
    }
  }

  bool failed() {
    std::lock_guard lock(mutex_);
    return error_.has_value();
  }

  // Searches what is left, waits for the threads; the files in walk order.
  Status finish(std::vector<ProductFile>* files) {
    if (workers_.empty()) {
      work();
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
  void start_threads() {
    for (unsigned i = 0; i < threads_; ++i) workers_.emplace_back([this] { work(); });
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

  // Takes jobs until the queue is empty and (with threads) the walk done.
  void work() {
    for (;;) {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return !queue_.empty() || done_ || workers_.empty(); });
      if (queue_.empty()) return;
      Job job = std::move(queue_.front());
      queue_.pop_front();
      space_.notify_one();
      // A file behind the first failure in walk order changes nothing.
      if (error_ && job.seq > error_seq_) continue;
      lock.unlock();
      std::optional<ProductFile> found;
      Status status = search_file(prog_, job, &found);
      lock.lock();
      if (!status.ok()) {
        if (!error_ || job.seq < error_seq_) {
          error_ = std::move(status);
          error_seq_ = job.seq;
        }
      } else if (found) {
        found_.emplace_back(job.seq, std::move(*found));
      }
    }
  }

  const char* prog_;
  unsigned threads_;
  std::mutex mutex_;
  std::condition_variable ready_, space_;
  std::deque<Job> queue_;
  std::vector<std::thread> workers_;
  bool done_ = false;
  std::vector<std::pair<size_t, ProductFile>> found_;
  std::optional<Status> error_;
  size_t error_seq_ = 0;
};

// A directory entry: its kind and, for a directory, its device. The kind
// comes from the listing where the file system gives it (no stat needed for
// a file; its search checks what it opened).
struct Entry {
  std::string name;
  mode_t type = 0;  // S_IFDIR, S_IFREG, ...
  dev_t dev = 0;    // of a directory
};

mode_t type_of(unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return S_IFREG;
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
      return 0;  // a directory, or not told: stat says
  }
}

std::string join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool is_skipped_name(const std::string& name) {
  return name == kStateDirName || name.compare(0, kPatchTempPrefix.size(), kPatchTempPrefix) == 0;
}

// The entries of dir in byte order of names, with their own status (links
// not followed). dir is opened without following a link at its end.
Status list_directory(const char* prog, const std::string& dir, bool follow,
                      std::vector<Entry>* entries) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
  if (fd.get() < 0) return cannot_read(prog, dir, errno);
  DIR* d = ::fdopendir(fd.get());
  if (d == nullptr) return cannot_read(prog, dir, errno);
  fd.release();
  std::unique_ptr<DIR, int (*)(DIR*)> owned(d, ::closedir);
  std::vector<Entry> listed;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) return cannot_read(prog, dir, errno);
      break;
    }
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    listed.push_back({std::string(name), type_of(e->d_type), 0});
  }
  std::sort(listed.begin(), listed.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  for (Entry& entry : listed) {
    if (entry.type == 0) {
      struct stat st;
      if (::fstatat(::dirfd(d), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed since the listing
        return cannot_read(prog, join(dir, entry.name), errno);
      }
      entry.type = st.st_mode & S_IFMT;
      entry.dev = st.st_dev;
    }
    entries->push_back(std::move(entry));
  }
  return Status();
}

class Walk {
 public:
  Walk(const char* prog, SearchPool* pool) : prog_(prog), pool_(pool) {}

  // Walks one operand; a failure goes to the pool in walk order.
  void operand(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return pool_->fail(seq_++, cannot_read(prog_, path, errno));
    if (S_ISDIR(st.st_mode)) return directory(path, st.st_dev, true);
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
    if (!backup && !is_skipped_name(name)) pool_->add({seq_++, path, true, st.st_dev});
  }

 private:
  void directory(const std::string& dir, dev_t dev, bool follow) {
    std::vector<Entry> entries;
    if (Status listed = list_directory(prog_, dir, follow, &entries); !listed.ok()) {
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
      const std::string path = join(dir, e.name);
      if (S_ISDIR(e.type)) {
        if (e.dev == dev) directory(path, dev, false);
      } else if (S_ISREG(e.type) && !is_backup_beside(e.name, is_file)) {
        pool_->add({seq_++, path, false, dev});
      }
    }
  }

  const char* prog_;
  SearchPool* pool_;
  size_t seq_ = 0;
};

}  // namespace

Status walk_product(const char* prog, const std::vector<std::string>& operands,
                    std::vector<ProductFile>* files, unsigned threads) {
  if (threads == 0)
    threads = std::min(kMaxThreads, std::max(1u, std::thread::hardware_concurrency()));
  SearchPool pool(prog, threads);
  Walk walk(prog, &pool);
  for (const std::string& operand : operands) {
    walk.operand(operand);
    if (pool.failed()) break;
  }
  return pool.finish(files);
}
