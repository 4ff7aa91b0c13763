// The search over a mapped file: windows and spans that end inside a match
// or a near-match, the read path that serves files the search does not map,
// where the search begins and where it leaves the descriptor, and a file
// that became shorter than it was when the search began.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "engine/search.h"
#include "tool_test_util.h"

namespace {

using tooltest::block_text;
using tooltest::kAreaLen;
using tooltest::kBlockLen;
using tooltest::TempDir;

// How the file reaches the search.
struct PathCase {
  const char* name;
  bool mapped;
  size_t window;   // for set_window_size; 0: the smallest it allows
  size_t split;    // bytes for set_split; 1: every file in slices
  size_t threads;  // threads for set_split
};

constexpr PathCase kPaths[] = {
    {"MappedSmallestWindow", true, 0, kSearchSplitSize, kSearchSplitThreads},
    {"MappedWindowOfFivePages", true, 5 * 4096, kSearchSplitSize, kSearchSplitThreads},
    {"MappedDefaultWindow", true, kSearchWindowSize, kSearchSplitSize, kSearchSplitThreads},
    {"MappedOnTwoThreads", true, 5 * 4096, 1, 2},
    {"MappedOnFourThreadsDefaultWindow", true, kSearchWindowSize, 1, 4},
    {"MappedOnFiveThreadsSmallestWindow", true, 0, 1, 5},
    {"Read", false, 0, kSearchSplitSize, kSearchSplitThreads},
};

void configure(PlaceholderSearch* search, const PathCase& path) {
  search->set_mapping(path.mapped);
  search->set_window_size(path.window);
  search->set_split(path.split, path.threads);
}

// Every block in file order, each searched for behind the one before.
std::vector<int64_t> reference_blocks(const std::string& data, int start) {
  const std::string text = block_text().substr(static_cast<size_t>(start));
  std::vector<int64_t> out;
  for (size_t at = data.find(text); at != std::string::npos; at = data.find(text, at + text.size()))
    out.push_back(static_cast<int64_t>(at) - start);
  return out;
}

// Random bytes, blocks, and near-copies of the searched texts (a block or
// tail cut short, a tail with one byte changed) at random places, so that
// the small windows and spans end inside matches and near-matches alike.
std::string mixed_file(std::mt19937& rng) {
  const std::string block = block_text();
  const std::string tail = block.substr(kAreaLen);
  std::string data;
  while (data.size() < 150000) {
    switch (rng() % 5) {
      case 0:
        data += block;
        break;
      case 1:
        data += block.substr(0, rng() % block.size());
        break;
      case 2: {
        std::string changed = tail;
        changed[rng() % changed.size()] ^= 0x20;
        data += changed;
        break;
      }
      case 3:
        data += tail.substr(0, rng() % tail.size());
        break;
      default:
        for (size_t n = rng() % 9000; n > 0; --n) data += static_cast<char>(rng());
        break;
    }
  }
  return data;
}

TEST(MappedSearch, FindsEveryBlockWhereWindowsAndSpansEnd) {
  TempDir dir;
  const std::string path = dir / "product";
  std::mt19937 rng(4242);
  for (int round = 0; round < 12; ++round) {
    const std::string data = mixed_file(rng);
    tooltest::write_file(path, data);
    for (const int start : {0, kRecordAreaSize}) {
      const std::vector<int64_t> want = reference_blocks(data, start);
      for (const PathCase& p : kPaths) {
        SCOPED_TRACE(std::string(p.name) + " round " + std::to_string(round) + " start " +
                     std::to_string(start));
        int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        PlaceholderSearch search(placeholder_text(), start);
        configure(&search, p);
        std::vector<int64_t> got;
        for (int64_t at; got.size() <= want.size() && (at = search.find(fd)) != -1;) {
          got.push_back(at);
          // A mapped search leaves the descriptor just behind the match.
          if (p.mapped) {
            EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), at + static_cast<int64_t>(kBlockLen));
          }
        }
        EXPECT_EQ(got, want);
        EXPECT_FALSE(search.truncated());
        EXPECT_EQ(search.read_error(), 0);
        ::close(fd);
      }
    }
  }
}

// A file searched in slices on several threads: a match that begins in
// one slice and ends in the next, or begins a few bytes either side of a
// slice's edge, is found whole, and the first match wins over later ones
// in other slices. The slices divide what lies between where the search
// stands and the file's end.
TEST(MappedSearch, FindsTheFirstMatchAroundTheEdgesOfSlices) {
  const std::string tail = block_text().substr(kAreaLen);
  const auto m = static_cast<int64_t>(tail.size());
  constexpr int64_t kSize = 1 << 20;
  struct Case {
    const char* name;
    std::vector<int64_t> starts;  // where copies of the tail begin, from the edge
    bool and_at_the_end;          // one more copy in the file's last place
  };
  const Case kCases[] = {
      {"EndsJustBeforeTheEdge", {-m}, true},
      {"EndsOnTheEdge", {-m + 1}, true},
      {"StraddlesTheEdge", {-m / 2, 2 * m}, false},
      {"LastByteOnTheEdge", {-1, 3 * m}, true},
      {"BeginsOnTheEdge", {0}, true},
      {"BeginsJustBehindTheEdge", {1}, false},
      {"TwiceBeforeTheEdgeOnceBehind", {-5 * m, -2 * m, 7}, false},
      {"OnlyAtTheEnd", {}, true},
      {"None", {}, false},
  };
  TempDir dir;
  const std::string path = dir / "product";
  std::mt19937 rng(97);
  for (const size_t threads : {size_t{2}, size_t{3}, size_t{4}}) {
    const int64_t slice = kSize / static_cast<int64_t>(threads);
    for (size_t edge = 1; edge < threads; ++edge) {
      for (const Case& c : kCases) {
        std::string data(static_cast<size_t>(kSize), '\0');
        for (char& ch : data) ch = static_cast<char>(rng());
        for (const int64_t at : c.starts) {
          data.replace(static_cast<size_t>(slice * static_cast<int64_t>(edge) + at), tail.size(),
                       tail);
        }
        if (c.and_at_the_end) data.replace(data.size() - tail.size(), tail.size(), tail);
        tooltest::write_file(path, data);
        const std::vector<int64_t> want = reference_blocks(data, kRecordAreaSize);
        ASSERT_EQ(want.size(), c.starts.size() + (c.and_at_the_end ? 1 : 0)) << c.name;
        for (const size_t window : {size_t{0}, size_t{5 * 4096}, kSearchWindowSize}) {
          SCOPED_TRACE(std::string(c.name) + " threads " + std::to_string(threads) + " edge " +
                       std::to_string(edge) + " window " + std::to_string(window));
          int fd = ::open(path.c_str(), O_RDONLY);
          ASSERT_GE(fd, 0);
          PlaceholderSearch search(placeholder_text(), kRecordAreaSize);
          search.set_window_size(window);
          search.set_split(1, threads);
          std::vector<int64_t> got;
          for (int64_t at; got.size() <= want.size() && (at = search.find(fd)) != -1;) {
            got.push_back(at);
            EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), at + kRecordAreaSize + m);
          }
          EXPECT_EQ(got, want);
          EXPECT_FALSE(search.truncated());
          EXPECT_EQ(search.read_error(), 0);
          ::close(fd);
        }
      }
    }
  }
}

// Offsets count from where the descriptor stood when the search began,
// bytes handed out before find() included; the byte after a match is the
// next one handed out.
TEST(MappedSearch, CountsFromWhereTheSearchBegan) {
  struct Case {
    const char* name;
    off_t seek;      // the descriptor's offset before the search
    int handed_out;  // bytes taken with byte() before find()
    int64_t want;    // find()'s result
  };
  constexpr Case kCases[] = {
      {"FromTheStart", 0, 0, 700},
      {"FromAnOffset", 300, 0, 400},
      {"AfterBytesHandedOut", 300, 5, 400},
      {"FromInsideTheBlock", 701, 0, -1},
  };
  TempDir dir;
  const std::string path = dir / "product";
  tooltest::write_file(path, std::string(700, 'x') + block_text() + "Zrest");
  for (const PathCase& p : kPaths) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(p.name) + " " + c.name);
      int fd = ::open(path.c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::lseek(fd, c.seek, SEEK_SET), c.seek);
      PlaceholderSearch search(placeholder_text(), 0);
      configure(&search, p);
      unsigned char byte = 0;
      for (int i = 0; i < c.handed_out; ++i) ASSERT_TRUE(search.byte(fd, &byte));
      EXPECT_EQ(search.find(fd), c.want);
      if (c.want >= 0) {
        ASSERT_TRUE(search.byte(fd, &byte));
        EXPECT_EQ(byte, 'Z');
      }
      ::close(fd);
    }
  }
}

// A file that another program cut short after the search began ends it
// with truncated(); one that kept its size does not.
TEST(MappedSearch, ReportsAFileThatBecameShorter) {
  TempDir dir;
  const std::string path = dir / "product";
  for (const PathCase& p : kPaths) {
    for (const bool cut : {true, false}) {
      SCOPED_TRACE(std::string(p.name) + (cut ? " cut" : " kept"));
      tooltest::write_file(path, std::string(1 << 20, 'q'));
      int fd = ::open(path.c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      PlaceholderSearch search(placeholder_text(), kRecordAreaSize);
      configure(&search, p);
      unsigned char byte = 0;
      ASSERT_TRUE(search.byte(fd, &byte));
      if (cut) {
        ASSERT_EQ(::truncate(path.c_str(), 100000), 0);
      }
      EXPECT_EQ(search.find(fd), -1);
      EXPECT_EQ(search.truncated(), cut);
      EXPECT_EQ(search.read_error(), 0);
      EXPECT_EQ(search.find(fd), -1);
      ::close(fd);
    }
  }
}

// Files made on the fly (/proc) report a size of 0 and still hold bytes:
// the search reads what lies past the size it maps. Here a process's
// environment holds the block.
TEST(MappedSearch, ReadsWhatAFileReportedEmptyHolds) {
  std::string env_entry = "VXC_BLOCK=" + block_text();
  char* child_env[] = {env_entry.data(), nullptr};
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "30";
  char* child_argv[] = {sleep_path, seconds, nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, sleep_path, nullptr, nullptr, child_argv, child_env), 0);
  const std::string path = "/proc/" + std::to_string(pid) + "/environ";
  // Until the child has run exec, its environment is still the parent's.
  for (int wait = 0; wait < 400 && tooltest::read_file(path).find("VXC_BLOCK=") != 0; ++wait)
    ::usleep(5000);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  for (const PathCase& p : kPaths) {
    SCOPED_TRACE(p.name);
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    PlaceholderSearch search(placeholder_text(), kRecordAreaSize);
    configure(&search, p);
    EXPECT_EQ(search.find(fd), 10);  // behind "VXC_BLOCK="
    EXPECT_EQ(search.find(fd), -1);
    EXPECT_FALSE(search.truncated());
    ::close(fd);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
