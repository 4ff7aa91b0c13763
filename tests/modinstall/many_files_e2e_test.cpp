// vxmodinstall on a product of more files than it may hold open at once
// (200 files under a descriptor limit of 64, soft and hard): every file
// is changed or none, the dry run says what the real run then does, and a
// file changed by another program while the run had let it go fails the
// run with every file as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "journal_fixture.h"
#include "modinstall_test_util.h"

namespace {

using namespace mitest;

const std::string kRecord = record_of(kFields);
const std::string kPorted = record_of(fields_with(1, "65001"));
constexpr int kFiles = 200;

// A product of kFiles files in ten directories, each file with bytes of
// its own (its number in the head); the paths in *paths.
std::vector<std::string> make_product(const TempDir& root, std::vector<std::string>* paths) {
  std::vector<std::string> bytes;
  for (int i = 0; i < kFiles; ++i) {
    bytes.push_back(product_bytes({kRecord}, 3000 + static_cast<size_t>(i)));
    paths->push_back(
        put(root, "p/d" + std::to_string(i % 10) + "/f" + std::to_string(i), bytes.back()));
  }
  return bytes;
}

std::string ported(const std::string& bytes, int i) {
  return tooltest::written_at(
      bytes, {static_cast<size_t>(product_offsets(1, 3000 + static_cast<size_t>(i))[0])}, kPorted);
}

// vxmodinstall with at most 64 descriptors (soft and hard), env set for it.
RunResult run_limited(const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env = {}) {
  std::vector<std::string> all = {"-c", "ulimit -n 64 && exec \"$0\" \"$@\"", program_under_test()};
  all.insert(all.end(), args.begin(), args.end());
  for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
  tooltest::Spawned s(all, -1, "/bin/sh");
  for (const auto& [name, value] : env) ::unsetenv(name.c_str());
  return s.wait();
}

// The state directory's regular files (relative names), the backups
// among them.
std::vector<std::string> state_files(const TempDir& root) {
  std::vector<std::string> out;
  struct stat st;
  const std::string state = root / "p/.vxmodinstall";
  if (::lstat(state.c_str(), &st) != 0) return out;
  for (const auto& [name, what] : snapshot(state)) {
    if (what != "dir" && what != "other") out.push_back(name);
  }
  return out;
}

// The dry run's report as the real run words it.
std::string as_done(std::string report) {
  const std::string head = "dry run, nothing written\n";
  if (report.rfind(head, 0) == 0) report.erase(0, head.size());
  for (const auto& [from, to] : {std::pair<std::string, std::string>{": would write ", ": wrote "},
                                 {" files to change", " files changed"}}) {
    for (size_t at; (at = report.find(from)) != std::string::npos;)
      report.replace(at, from.size(), to);
  }
  return report;
}

TEST(ModinstallManyFiles, EveryFileChangesAsTheDryRunSaid) {
  for (const bool backup : {true, false}) {
    SCOPED_TRACE(backup ? "with backups" : "-nobackup");
    TempDir root;
    std::vector<std::string> paths;
    const std::vector<std::string> before = make_product(root, &paths);
    std::vector<std::string> args = {"-port", "65001", "-force"};
    if (!backup) args.push_back("-nobackup");
    args.push_back(root / "p");
    std::vector<std::string> dry_args = args;
    dry_args.insert(dry_args.end() - 1, "-dryrun");
    const auto untouched = snapshot(root.path());
    const RunResult dry = run_limited(dry_args);
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("200 files to change"), std::string::npos) << dry.out;
    EXPECT_TRUE(snapshot(root.path()) == untouched) << "the dry run wrote";
    const RunResult real = run_limited(args);
    ASSERT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(real.out, as_done(dry.out));
    for (int i = 0; i < kFiles; ++i) EXPECT_TRUE(read_file(paths[i]) == ported(before[i], i)) << i;
    size_t backups = 0;
    for (const std::string& name : state_files(root)) {
      backups += name.size() > 5 && name.compare(name.size() - 5, 5, ".orig") == 0;
    }
    // Each ".orig" holds its file as it was.
    for (int i = 0; i < kFiles && backup; ++i) {
      const std::string orig = cat(root / "p/.vxmodinstall/backup", resolved(paths[i]), ".orig");
      EXPECT_TRUE(read_file(orig) == before[i]) << orig;
    }
    EXPECT_EQ(backups, backup ? static_cast<size_t>(kFiles) : 0u);
  }
}

#ifdef VXM_SWAPINJ_LIB
// Another program changes the file the run locks last after every file
// was checked and let go, just before the journal is written: the run
// meets it when it opens the file again to write it, after the batches
// before it were written, and puts every one of them back.
TEST(ModinstallManyFiles, AFileChangedWhileLetGoFailsTheRunWithEveryFileAsItWas) {
  const struct {
    const char* label;
    bool in_place;  // else replaced by a copy of itself
    bool backup;
    const char* says;
  } cases[] = {
      {"written in place", true, true, "was changed by another program"},
      {"written in place, -nobackup", true, false, "was changed by another program"},
      {"replaced by a copy", false, true, "was replaced by another program"},
      {"replaced by a copy, -nobackup", false, false, "was replaced by another program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir root;
    std::vector<std::string> paths;
    std::vector<std::string> before = make_product(root, &paths);
    // Locked in inode order: the last one is met in the last batch.
    size_t last = 0;
    ino_t highest = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
      struct stat st;
      ASSERT_EQ(::stat(paths[i].c_str(), &st), 0);
      if (st.st_ino <= highest) continue;
      highest = st.st_ino;
      last = i;
    }
    std::vector<std::pair<std::string, std::string>> env = {
        {"LD_PRELOAD", VXM_SWAPINJ_LIB}, {"VXM_SWAP_WHEN", root / "p/.vxmodinstall/journal.new"}};
    if (c.in_place) {
      env.push_back({"VXM_WRITE_PATH", paths[last]});
      before[last][0] = static_cast<char>(before[last][0] ^ 0xff);
    } else {
      env.push_back({"VXM_SWAP_PATH", paths[last]});
      env.push_back({"VXM_SWAP_FROM", put(root, "copy", before[last])});
    }
    std::vector<std::string> args = {"-port", "65001", "-force"};
    if (!c.backup) args.push_back("-nobackup");
    args.push_back(root / "p");
    const RunResult r = run_limited(args, env);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find(paths[last] + " " + c.says), std::string::npos) << r.err;
    // The first file locked was written long before and is put back.
    EXPECT_NE(r.err.find(" is unchanged"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no file was changed"), std::string::npos) << r.err;
    for (int i = 0; i < kFiles; ++i) EXPECT_TRUE(read_file(paths[i]) == before[i]) << paths[i];
    EXPECT_EQ(state_files(root), std::vector<std::string>()) << "no journal, no backup left";
  }
}
#endif

}  // namespace
