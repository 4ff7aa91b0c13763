// prepare() and commit() over two files. A commit whose calls fail is
// swept on the real binaries with the preloaded fault injector
// (tests/faultinj).
#include <gtest/gtest.h>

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
  std::vector<std::string> at_hook;
  const Status refused = commit(changes, [&] {
    for (const std::string& path : files.paths) at_hook.push_back(tooltest::read_file(path));
    return Status::failure(0, "journal not written");
  });
  EXPECT_EQ(refused.text("vxtest"), "vxtest: journal not written");
  EXPECT_EQ(at_hook, files.before);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(tooltest::read_file(files.paths[i]), files.before[i]);
    EXPECT_EQ(changes[i].write_state(), WriteState::kUnwritten);
  }
  // Let through, the hook sees the files as before and the commit writes
  // them both.
  at_hook.clear();
  const Status done = commit(changes, [&] {
    for (const std::string& path : files.paths) at_hook.push_back(tooltest::read_file(path));
    return Status();
  });
  ASSERT_TRUE(done.ok()) << done.text("vxtest");
  EXPECT_EQ(at_hook, files.before);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(tooltest::read_file(files.paths[i]), files.after[i]);
    EXPECT_EQ(changes[i].write_state(), WriteState::kWritten);
  }
}

}  // namespace
