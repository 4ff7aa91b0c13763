// prepare() and commit() over two files, with every call of the commit
// made to fail in turn through the file-operations seam.
#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "engine/change.h"
#include "tool_test_util.h"

namespace {

using tooltest::TempDir;

const std::vector<std::string> kOld = {"inst1",     "7001",           "vxadm",
                                       "/opt/vx/1", "/opt/vx/1/info", "Y"};
const std::vector<std::string> kNew = {"inst2",     "7002",           "vxadm",
                                       "/opt/vx/2", "/opt/vx/2/info", "N"};

// How the chosen call fails.
enum class Fault {
  kFail,       // that call fails with EIO
  kShort,      // a transfer stores or reads one byte less, then goes on
  kStuckDisk,  // that call and every later one fail with EIO
};

// POSIX calls, except that call number fail_at (counted from 1 over all of
// them) fails as fault says.
class FailingOps final : public FileOps {
 public:
  FailingOps(long fail_at, Fault fault) : fail_at_(fail_at), fault_(fault) {}
  long calls() const { return calls_; }
  long writes() const { return writes_; }

  ssize_t pread(int fd, void* buf, size_t size, int64_t offset) override {
    if (fails()) return -1;
    if (shortens(size)) --size;
    return real().pread(fd, buf, size, offset);
  }
  ssize_t pwrite(int fd, const void* buf, size_t size, int64_t offset) override {
    if (fails()) return -1;
    if (shortens(size)) --size;
    ++writes_;
    return real().pwrite(fd, buf, size, offset);
  }
  int fsync(int fd) override { return fails() ? -1 : real().fsync(fd); }
  int fstat(int fd, struct stat* st) override { return fails() ? -1 : real().fstat(fd, st); }
  int stat(const char* path, struct stat* st) override {
    return fails() ? -1 : real().stat(path, st);
  }
  int close(int fd) override { return fails() ? -1 : real().close(fd); }

 private:
  static FileOps& real() { return posix_file_ops(); }
  bool fails() {
    ++calls_;
    const bool hit =
        fail_at_ > 0 && (fault_ == Fault::kStuckDisk ? calls_ >= fail_at_ : calls_ == fail_at_);
    if (hit && fault_ != Fault::kShort) {
      errno = EIO;
      return true;
    }
    return false;
  }
  bool shortens(size_t size) const {
    return fault_ == Fault::kShort && calls_ == fail_at_ && size > 1;
  }

  long fail_at_;
  Fault fault_;
  long calls_ = 0;
  long writes_ = 0;
};

// Two installed product files, one of them with two blocks, and a state
// directory for their backups.
struct TwoFiles {
  TempDir dir;
  std::vector<std::string> paths{dir / "a.bin", dir / "b.bin"};
  std::vector<std::string> before;
  std::vector<std::string> after;

  TwoFiles() {
    const std::string old_rec = tooltest::record_of(kOld);
    const std::string new_rec = tooltest::record_of(kNew);
    const tooltest::BlockFile a = tooltest::blocks_file("head", {old_rec}, {"tail"});
    const tooltest::BlockFile b =
        tooltest::blocks_file(std::string(5000, 'p'), {old_rec, old_rec}, {"gap", "end"});
    before = {a.bytes, b.bytes};
    after = {tooltest::written_at(a.bytes, a.offsets, new_rec),
             tooltest::written_at(b.bytes, b.offsets, new_rec)};
    for (size_t i = 0; i < paths.size(); ++i) tooltest::write_file(paths[i], before[i]);
    EXPECT_EQ(::mkdir((dir / "state").c_str(), 0700), 0);
  }

  // Prepares both files, backs each up into the state directory and sets
  // the new record.
  std::vector<PreparedChange> prepare_all() {
    std::vector<PreparedChange> changes(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      const std::string base = i == 0 ? "a.bin" : "b.bin";
      const PrepareRequest request{paths[i].c_str(), ChangeMode::kModify, EarlyBackup::kNone,
                                   BackupDestination::in(dir / "state", base)};
      const Status prepared = prepare(request, &changes[i]);
      EXPECT_TRUE(prepared.ok()) << prepared.text("vxtest");
      EXPECT_EQ(changes[i].current()->info.daemon_port, 7001);
      EXPECT_TRUE(back_up(&changes[i]).ok());
      changes[i].set_record(tooltest::record_of(kNew));
    }
    return changes;
  }
};

TEST(Change, PrepareReadsEveryBlockAndBackUpGoesToItsDestination) {
  TwoFiles files;
  std::vector<PreparedChange> changes = files.prepare_all();
  ASSERT_EQ(changes[1].offsets().size(), 2u);
  EXPECT_EQ(changes[1].old_areas()[1].substr(0, tooltest::record_of(kOld).size()),
            tooltest::record_of(kOld));
  EXPECT_EQ(std::string(changes[0].backup_made()), files.dir / "state/a.bin.orig");
  EXPECT_EQ(tooltest::read_file(files.dir / "state/b.bin.orig"), files.before[1]);
  // The ".orig" is kept: the next backup to the same place is a ".bak".
  changes.clear();  // unlocks the files
  PreparedChange again;
  ASSERT_TRUE(prepare({files.paths[0].c_str(), ChangeMode::kModify, EarlyBackup::kNone,
                       BackupDestination::in(files.dir / "state", "a.bin")},
                      &again)
                  .ok());
  EXPECT_EQ(again.destination().chosen(), files.dir / "state/a.bin.bak");
}

TEST(Change, CommitRunsTheHookBeforeTheFirstWrite) {
  TwoFiles files;
  std::vector<PreparedChange> changes = files.prepare_all();
  FailingOps ops(0, Fault::kFail);
  long writes_at_hook = -1;
  const Status refused = commit(changes, ops, [&] {
    writes_at_hook = ops.writes();
    return Status::failure(0, "journal not written");
  });
  EXPECT_EQ(refused.text("vxtest"), "vxtest: journal not written");
  EXPECT_EQ(writes_at_hook, 0);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(tooltest::read_file(files.paths[i]), files.before[i]);
    EXPECT_EQ(changes[i].write_state(), WriteState::kUnwritten);
  }
}

struct FaultCase {
  const char* name;
  Fault fault;
};
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}
constexpr FaultCase kFaults[] = {
    {"Fail", Fault::kFail}, {"Short", Fault::kShort}, {"StuckDisk", Fault::kStuckDisk}};

class CommitRollback : public ::testing::TestWithParam<FaultCase> {};

// After a fault at any call: both files are new and the commit succeeded,
// or each file is as before, or the message names it as damaged together
// with a backup that holds it as it was.
TEST_P(CommitRollback, LeavesBothFilesAsTheyWereOrSaysWhichMayBeDamaged) {
  long calls = 0;
  {
    TwoFiles files;
    std::vector<PreparedChange> changes = files.prepare_all();
    FailingOps counting(0, GetParam().fault);
    ASSERT_TRUE(commit(changes, counting).ok());
    calls = counting.calls();
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(tooltest::read_file(files.paths[i]), files.after[i]);
      EXPECT_EQ(changes[i].write_state(), WriteState::kWritten);
    }
  }
  ASSERT_GT(calls, 6);
  long first_put_back = 0, second_put_back = 0, any_damaged = 0;  // outcomes a sweep must see
  for (long n = 1; n <= calls; ++n) {
    SCOPED_TRACE("fault at call " + std::to_string(n));
    TwoFiles files;
    std::vector<PreparedChange> changes = files.prepare_all();
    FailingOps ops(n, GetParam().fault);
    const Status done = commit(changes, ops);
    for (size_t i = 0; i < 2; ++i) {
      const std::string now = tooltest::read_file(files.paths[i]);
      const std::string& path = files.paths[i];
      const WriteState state = changes[i].write_state();
      if (done.ok()) {
        EXPECT_EQ(now, files.after[i]);
        EXPECT_EQ(state, WriteState::kWritten);
        continue;
      }
      EXPECT_NE(state, WriteState::kWritten);
      const std::string damaged =
          "vxtest: " + path + " may be damaged; restore it from " + changes[i].backup_made();
      if (state == WriteState::kDamaged) {
        EXPECT_NE(done.text("vxtest").find(damaged), std::string::npos) << done.text("vxtest");
        EXPECT_EQ(tooltest::read_file(changes[i].backup_made()), files.before[i]);
      } else {
        EXPECT_EQ(now, files.before[i]) << done.text("vxtest");
        EXPECT_EQ(done.text("vxtest").find(damaged), std::string::npos) << done.text("vxtest");
      }
      if (state == WriteState::kPutBack) {
        EXPECT_NE(done.text("vxtest").find("vxtest: " + path + " is unchanged"), std::string::npos)
            << done.text("vxtest");
      }
    }
    first_put_back += changes[0].write_state() == WriteState::kPutBack;
    second_put_back += changes[1].write_state() == WriteState::kPutBack;
    any_damaged += changes[0].write_state() == WriteState::kDamaged ||
                   changes[1].write_state() == WriteState::kDamaged;
    if (!done.ok()) {
      EXPECT_EQ(done.exit_status(), kExitFailed);
      // The first line names the file that failed.
      const std::string first = done.text("vxtest").substr(0, done.text("vxtest").find('\n'));
      EXPECT_TRUE(first.find(files.paths[0]) != std::string::npos ||
                  first.find(files.paths[1]) != std::string::npos)
          << first;
    }
  }
  // A failure in the second file puts the first one back, and one in the
  // first file once both are written puts the second back; a disk that
  // stops taking writes leaves a file that the message names; a short
  // transfer is only continued.
  switch (GetParam().fault) {
    case Fault::kFail:
      EXPECT_GT(first_put_back, 0);
      EXPECT_GT(second_put_back, 0);
      break;
    case Fault::kStuckDisk:
      EXPECT_GT(any_damaged, 0);
      break;
    case Fault::kShort:
      EXPECT_EQ(first_put_back + second_put_back + any_damaged, 0);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, CommitRollback, ::testing::ValuesIn(kFaults),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
