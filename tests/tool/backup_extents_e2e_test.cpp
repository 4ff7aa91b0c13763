// The backup copy keeps a sparse file sparse, and on a copy-on-write file
// system it shares the file's blocks instead of writing them again.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/backup.h"
#include "tool_test_util.h"

namespace {

using tooltest::read_file;
using tooltest::run_tool;
using tooltest::TempDir;

constexpr off_t kKiB = 1024;
constexpr off_t kMiB = 1024 * kKiB;
constexpr off_t kGiB = 1024 * kMiB;

using Ranges = std::vector<std::pair<off_t, off_t>>;  // [begin, end) pairs

// The data ranges of a file as the file system reports them.
Ranges data_ranges(const std::string& path) {
  Ranges got;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "open " << path << ": " << std::strerror(errno);
    return got;
  }
  const off_t size = ::lseek(fd, 0, SEEK_END);
  for (off_t off = 0; off < size;) {
    const off_t data = ::lseek(fd, off, SEEK_DATA);
    if (data < 0) break;
    off = ::lseek(fd, data, SEEK_HOLE);
    got.emplace_back(data, off);
  }
  ::close(fd);
  return got;
}

off_t allocated(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return static_cast<off_t>(st.st_blocks) * 512;
}

off_t size_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_size;
}

std::string bytes_at(const std::string& path, off_t off, off_t len) {
  std::string buf(static_cast<size_t>(len), '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  const ssize_t got = ::pread(fd, buf.data(), buf.size(), off);
  ::close(fd);
  EXPECT_EQ(got, static_cast<ssize_t>(len)) << path << " at " << off;
  return buf;
}

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// A file of size bytes holding the given pieces at their offsets and holes
// elsewhere.
void write_sparse(const std::string& path, off_t size,
                  const std::vector<std::pair<off_t, std::string>>& pieces) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  for (const auto& [off, data] : pieces) {
    ASSERT_EQ(::pwrite(fd, data.data(), data.size(), off), static_cast<ssize_t>(data.size()));
  }
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ASSERT_EQ(::fsync(fd), 0);
  ::close(fd);
}

// The copy holds the source's bytes when it holds the same data ranges with
// the same bytes in them and has the same size (holes read as zeros).
void expect_same_contents(const std::string& source, const std::string& copy) {
  EXPECT_EQ(size_of(copy), size_of(source));
  const Ranges ranges = data_ranges(source);
  EXPECT_EQ(data_ranges(copy), ranges);
  for (const auto& [begin, end] : ranges) {
    EXPECT_TRUE(bytes_at(copy, begin, end - begin) == bytes_at(source, begin, end - begin))
        << "bytes differ in [" << begin << ", " << end << ")";
  }
}

struct SparseCase {
  const char* name;
  off_t size;
  std::vector<std::pair<off_t, std::string>> pieces;
};

// Holes at the start, in the middle and at the end, data on the first and
// the last byte, and a file without data at all.
std::vector<SparseCase> sparse_cases() {
  const std::string page = random_bytes(4 * kKiB, 1);
  const std::string odd = random_bytes(5000, 2);
  return {
      {"EightGiBWithTwelveKiB",
       8 * kGiB,
       {{0, page}, {4 * kGiB, random_bytes(4 * kKiB, 3)}, {8 * kGiB - 4 * kKiB, page}}},
      {"LeadingHole", 64 * kMiB, {{64 * kMiB - 4 * kKiB, page}}},
      {"TrailingHole", 64 * kMiB, {{0, odd}}},
      {"UnalignedPiecesAroundHoles",
       48 * kMiB + 123,
       {{7, odd}, {20 * kMiB + 1, odd}, {48 * kMiB + 123 - 5000, odd}}},
      {"AllHole", 16 * kMiB, {}},
  };
}

// The data blocks the source holds (what any copy must at least store).
off_t data_bytes(const std::string& path) {
  off_t sum = 0;
  for (const auto& [begin, end] : data_ranges(path)) sum += end - begin;
  return sum;
}

TEST(SparseBackup, CopiesOnlyTheData) {
  TempDir dir;
  for (const auto& c : sparse_cases()) {
    SCOPED_TRACE(c.name);
    const std::string source = dir / "prod";
    write_sparse(source, c.size, c.pieces);
    if (allocated(source) > 4 * kMiB) GTEST_SKIP() << "the file system here keeps no holes";
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const Status done = copy_file(fd, source.c_str(), ".bak");
    ::close(fd);
    ASSERT_TRUE(done.ok());
    const std::string copy = source + ".bak";
    expect_same_contents(source, copy);
    // The data blocks and a few more for the file system's own records.
    EXPECT_LE(allocated(copy), data_bytes(source) + 64 * kKiB);
    ASSERT_EQ(::unlink(copy.c_str()), 0);
  }
}

// Through the real tool: modify's ".orig" of a sparse product file, which
// must also read back as the whole file did, holes included.
TEST(SparseBackup, ModifyKeepsItsBackupSparse) {
  TempDir dir;
  const std::string file = dir / "prod";
  const std::string v0 = tooltest::product("head", tooltest::record({"i", "1", "a", "h", "d", "N"}),
                                           std::string(100, 't'));
  const off_t size = 40 * kMiB;
  write_sparse(file, size, {{0, "program start"}, {size - static_cast<off_t>(v0.size()), v0}});
  if (allocated(file) > 4 * kMiB) GTEST_SKIP() << "the file system here keeps no holes";
  const std::string before = read_file(file);
  const auto r = run_tool({"-force", "-port", "2", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(file + ".orig") == before);
  EXPECT_NE(read_file(file), before);
  EXPECT_LE(allocated(file + ".orig"), allocated(file) + 64 * kKiB);
}

// Runs a program found on PATH (or in the sbin folders, which root's PATH
// may lack), its output discarded; its exit status or -1.
int run_quietly(const std::vector<std::string>& args) {
  std::vector<std::string> argv_s = args;
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::string program = args[0];
  for (const char* sbin : {"/usr/sbin/", "/sbin/"}) {
    if (::access((sbin + args[0]).c_str(), X_OK) == 0) program = sbin + args[0];
  }
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An XFS image with shared blocks, loop-mounted for the test's lifetime.
class XfsMount {
 public:
  explicit XfsMount(const TempDir& dir) : image_(dir / "xfs.img"), mnt_(dir / "mnt") {
    if (::geteuid() != 0) {
      why_ = "mounting a file system image needs root";
      return;
    }
    const int fd = ::open(image_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, 512 * kMiB) != 0) {
      why_ = "cannot create the image file";
      if (fd >= 0) ::close(fd);
      return;
    }
    ::close(fd);
    if (run_quietly({"mkfs.xfs", "-q", "-m", "reflink=1", image_}) != 0) {
      why_ = "mkfs.xfs (xfsprogs) is missing or cannot make a file system with reflink";
      return;
    }
    if (::mkdir(mnt_.c_str(), 0755) != 0 ||
        run_quietly({"mount", "-t", "xfs", "-o", "loop", image_, mnt_}) != 0) {
      why_ = "the XFS image cannot be loop-mounted here";
      return;
    }
    mounted_ = true;
  }
  XfsMount(const XfsMount&) = delete;
  XfsMount& operator=(const XfsMount&) = delete;
  ~XfsMount() {
    // The loop device goes with the last user of the mount.
    if (mounted_) ::umount2(mnt_.c_str(), MNT_DETACH);
  }

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_; }
  std::string operator/(const std::string& name) const { return mnt_ + "/" + name; }

 private:
  std::string image_, mnt_, why_;
  bool mounted_ = false;
};

// Bytes of the file whose blocks the file system reports as shared with
// another file.
off_t shared_bytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  constexpr int kExtents = 512;
  const size_t bytes = sizeof(fiemap) + kExtents * sizeof(fiemap_extent);
  auto storage = std::make_unique<unsigned char[]>(bytes);
  off_t shared = 0;
  for (uint64_t start = 0;;) {
    std::memset(storage.get(), 0, bytes);
    auto* map = reinterpret_cast<fiemap*>(storage.get());
    map->fm_start = start;
    map->fm_length = FIEMAP_MAX_OFFSET - start;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kExtents;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
      ADD_FAILURE() << "FIEMAP: " << std::strerror(errno);
      break;
    }
    bool last = map->fm_mapped_extents == 0;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      const fiemap_extent& e = map->fm_extents[i];
      if ((e.fe_flags & FIEMAP_EXTENT_SHARED) != 0) shared += static_cast<off_t>(e.fe_length);
      start = e.fe_logical + e.fe_length;
      last = last || (e.fe_flags & FIEMAP_EXTENT_LAST) != 0;
    }
    if (last) break;
  }
  ::close(fd);
  return shared;
}

// modify with its backup on XFS: the backup shares all the file's blocks
// but those that modify wrote over afterwards, and holds the old bytes.
TEST(ReflinkBackup, SharesTheBlocksOnXfs) {
  TempDir dir;
  XfsMount xfs(dir);
  if (!xfs.mounted()) GTEST_SKIP() << xfs.why_not();
  const std::string file = xfs / "prod";
  const std::string v0 = tooltest::product(random_bytes(24 * kMiB, 4),
                                           tooltest::record({"i", "1", "a", "h", "d", "N"}), "end");
  tooltest::write_file(file, v0);
  const auto r = run_tool({"-force", "-port", "2", file});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string orig = file + ".orig";
  EXPECT_TRUE(read_file(orig) == v0);
  EXPECT_NE(read_file(file), v0);
  // Everything but the blocks around the rewritten record stays shared.
  const off_t size = static_cast<off_t>(v0.size());
  EXPECT_GE(shared_bytes(orig), size - 1 * kMiB);
  EXPECT_GE(shared_bytes(file), size - 1 * kMiB);
}

}  // namespace
