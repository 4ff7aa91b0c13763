// prepare() given what an earlier search of the file found: it takes the
// offsets only while the locked file is exactly as that search saw it and
// every block tail is still there, and searches the file in full otherwise.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/change.h"
#include "engine/product_file.h"
#include "tool_test_util.h"

namespace {

using tooltest::TempDir;

const std::vector<std::string> kOld = {"inst1",     "7001",           "vxadm",
                                       "/opt/vx/1", "/opt/vx/1/info", "Y"};

std::vector<int64_t> as_offsets(const std::vector<size_t>& v) {
  return std::vector<int64_t>(v.begin(), v.end());
}

SearchedFile status_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Moves the file's modification time a second on, so that a change made
// within one clock tick still shows in its status.
void touch_later(const std::string& path) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += 1;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(PrepareSearched, TakesTheSearchOnlyWhileTheFileIsAsItWasSearched) {
  const std::string rec = tooltest::record_of(kOld);
  // Two blocks; the earlier search is said to have found the second only,
  // so that the outcome shows whether prepare() searched again.
  const tooltest::BlockFile two = tooltest::blocks_file("head", {rec, rec}, {"gap", "end"});
  const std::vector<int64_t> both = as_offsets(two.offsets);
  const tooltest::BlockFile three =
      tooltest::blocks_file("head", {rec, rec, rec}, {"gap", "mid", "end"});
  // The same size as two blocks, with the second block a byte further on.
  const tooltest::BlockFile moved = tooltest::blocks_file("head", {rec, rec}, {"gapX", "nd"});
  ASSERT_EQ(moved.bytes.size(), two.bytes.size());
  struct Case {
    const char* name;
    ChangeMode mode;
    std::vector<int64_t> searched;                  // what the earlier search found
    std::function<void(const std::string&)> after;  // what happens between search and lock
    bool other_file;                                // the status is another file's
    std::vector<int64_t> expected;
  };
  const Case cases[] = {
      {"Unchanged", ChangeMode::kModify, {both[1]}, nullptr, false, {both[1]}},
      {"TailNotWhereFound", ChangeMode::kModify, {both[0] + 1, both[1]}, nullptr, false, both},
      {"OutOfOrder", ChangeMode::kModify, {both[1], both[0]}, nullptr, false, both},
      {"Grown",
       ChangeMode::kModify,
       {both[1]},
       [&](const std::string& p) { tooltest::write_file(p, three.bytes); },
       false,
       as_offsets(three.offsets)},
      {"RewrittenAtTheSameSize",
       ChangeMode::kModify,
       {both[1]},
       [&](const std::string& p) {
         const int fd = ::open(p.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, moved.bytes.data(), moved.bytes.size(), 0),
                   static_cast<ssize_t>(moved.bytes.size()));
         ::close(fd);
         touch_later(p);
       },
       false,
       as_offsets(moved.offsets)},
      {"OnlyTimesChanged",
       ChangeMode::kModify,
       {both[1]},
       [](const std::string& p) { touch_later(p); },
       false,
       both},
      {"AnotherFile", ChangeMode::kModify, {both[1]}, nullptr, true, both},
      {"Install", ChangeMode::kInstall, {both[1]}, nullptr, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "lib.so";
    const std::string twin = dir / "twin.so";
    const tooltest::BlockFile pristine =
        tooltest::blocks_file("head", {"", ""}, {"gap", "end"});  // for install
    tooltest::write_file(path, c.mode == ChangeMode::kInstall ? pristine.bytes : two.bytes);
    tooltest::write_file(twin, two.bytes);
    const SearchedFile searched = status_of(c.other_file ? twin : path);
    if (c.after) c.after(path);
    PrepareRequest request{path.c_str(), c.mode, EarlyBackup::kNone, {}};
    request.refuse_in_use = false;
    request.searched = &searched;
    request.searched_offsets = &c.searched;
    PreparedChange change;
    const Status prepared = prepare(request, &change);
    ASSERT_TRUE(prepared.ok()) << prepared.text("vxtest");
    const std::vector<int64_t> expected =
        c.mode == ChangeMode::kInstall ? as_offsets(pristine.offsets) : c.expected;
    EXPECT_EQ(change.offsets(), expected);
    for (size_t i = 0; i < change.offsets().size() && c.mode == ChangeMode::kModify; ++i) {
      EXPECT_EQ(change.old_areas()[i].substr(0, rec.size()), rec);
    }
  }
}

// The status is handed on only when no write since the search could have
// kept it.
TEST(PrepareSearched, StatusHandedOnOnlyWhenAWriteWouldShow) {
  TempDir dir;
  const std::string path = dir / "lib.so";
  tooltest::write_file(path, "some bytes");
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat before {};
  ASSERT_EQ(::fstat(fd, &before), 0);
  timespec later = before.st_ctim;
  later.tv_sec += 3;
  // Searched in the tick the file was last changed in: a write then could
  // leave every time as it was.
  EXPECT_FALSE(searched_unchanged(fd, before, before.st_ctim).has_value());
  const std::optional<SearchedFile> handed = searched_unchanged(fd, before, later);
  ASSERT_TRUE(handed.has_value());
  EXPECT_TRUE(handed->matches(before));
  // Changed since the status was taken.
  ASSERT_EQ(::pwrite(fd, "x", 1, 20), 1);
  touch_later(path);
  EXPECT_FALSE(searched_unchanged(fd, before, later).has_value());
  struct stat now {};
  ASSERT_EQ(::fstat(fd, &now), 0);
  EXPECT_FALSE(handed->matches(now));
  ::close(fd);
}

}  // namespace

namespace {

// prepare_in_order() over four files: its outcome is the one a loop of
// prepare() in that order gives, whatever file fails or is locked by
// another program for a while.
TEST(PrepareInOrder, GivesWhatALoopInOrderGives) {
  const std::string rec = tooltest::record_of(kOld);
  const tooltest::BlockFile with_block = tooltest::blocks_file("head", {rec}, {"tail"});
  struct Case {
    const char* name;
    int no_block = -1;      // this file holds no block
    int locked = -1;        // this file is locked by another holder
    int unlock_after = -1;  // ms after which the holder lets go; -1: never
    size_t failed_at;       // expected; 4: none failed
    const char* message;    // expected in the failure
  };
  const Case cases[] = {
      {"AllPrepared", -1, -1, -1, 4, ""},
      {"SecondHasNoBlock", 1, -1, -1, 1, "Can't find pattern"},
      {"ThirdLockedThroughout", -1, 2, -1, 2, "is locked by another program"},
      {"ThirdLockedForAMoment", -1, 2, 150, 4, ""},
      {"FirstHasNoBlockThirdLocked", 0, 2, -1, 0, "Can't find pattern"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
      std::string name = "f";
      name += std::to_string(i);
      paths.push_back(dir / name);
      tooltest::write_file(paths.back(),
                           i == c.no_block ? std::string("no block") : with_block.bytes);
    }
    int holder = -1;
    if (c.locked >= 0) {
      holder = ::open(paths[static_cast<size_t>(c.locked)].c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    }
    std::thread release;
    if (c.unlock_after >= 0) {
      release = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.unlock_after));
        ::close(holder);
      });
    }
    std::vector<PrepareRequest> requests;
    int notices = 0;
    for (const std::string& p : paths) {
      PrepareRequest r{p.c_str(), ChangeMode::kModify, EarlyBackup::kNone, {}};
      r.refuse_in_use = false;
      r.lock_wait.notice = std::chrono::milliseconds(50);
      r.lock_wait.limit = std::chrono::milliseconds(1000);
      r.lock_wait.pause = std::chrono::milliseconds(5);
      r.notice = [&notices](const std::string&) { ++notices; };
      requests.push_back(std::move(r));
    }
    std::vector<PreparedChange> changes(requests.size());
    size_t failed_at = 4;
    const Status done = prepare_in_order(requests, changes, &failed_at, 4);
    if (release.joinable()) release.join();
    if (c.unlock_after < 0 && holder >= 0) ::close(holder);
    EXPECT_EQ(done.ok(), c.failed_at == 4) << done.text("vxtest");
    if (c.failed_at < 4) {
      EXPECT_EQ(failed_at, c.failed_at);
      EXPECT_NE(done.text("vxtest").find(c.message), std::string::npos) << done.text("vxtest");
    }
    for (size_t i = 0; i < changes.size(); ++i) {
      EXPECT_EQ(changes[i].is_prepared(), i < c.failed_at) << i;
      if (i < c.failed_at) {
        EXPECT_EQ(changes[i].offsets(), as_offsets(with_block.offsets));
      }
    }
    // A wait for a lock is a wait of the loop in order: with its notice.
    EXPECT_EQ(notices > 0, c.locked >= 0 && c.no_block != 0) << notices;
  }
}

}  // namespace
