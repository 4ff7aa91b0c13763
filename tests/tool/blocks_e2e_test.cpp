// Files with more than one block, through the real binary: install fills
// every pristine block, modify rewrites every block from the first
// installed one, show reports the first installed block and counts the
// others.
#include <string>
#include <vector>

#include "tool_test_util.h"

namespace {

using tooltest::BlockFile;
using tooltest::read_file;
using tooltest::record_of;
using tooltest::run_tool;
using tooltest::show_text;
using tooltest::TempDir;
using tooltest::write_file;
using tooltest::written_at;
using Fields = std::vector<std::string>;

// What a block of a test file holds: nothing (pristine) or one of two
// records. B is longer than A and than the record modify writes, so that
// modify leaves some of B's bytes behind its own record.
enum class State { kPristine, kA, kB };

const Fields kA = {"inst1", "7100", "dba", "/opt/i", "/opt/i/info", "Y"};
const Fields kB = {"second", "7200", "administrator", "/srv/second/home", "/srv/second/daemon",
                   "N"};
// What install writes.
const Fields kNew = {"fresh", "7300", "ops", "/u/fresh", "/u/fresh/d", "Y"};

const Fields& fields_of(State s) {
  return s == State::kA ? kA : kB;
}

std::string record_in(State s) {
  return s == State::kPristine ? std::string() : record_of(fields_of(s));
}

// Every mix of pristine blocks and the two records in files of one, two
// and three blocks.
std::vector<std::vector<State>> mixes() {
  const State all[] = {State::kPristine, State::kA, State::kB};
  std::vector<std::vector<State>> out = {{}};
  std::vector<std::vector<State>> result;
  for (int n = 1; n <= 3; ++n) {
    std::vector<std::vector<State>> longer;
    for (const auto& mix : out) {
      for (const State s : all) {
        longer.push_back(mix);
        longer.back().push_back(s);
      }
    }
    out = longer;
    result.insert(result.end(), out.begin(), out.end());
  }
  return result;
}

std::string name_of(const std::vector<State>& mix) {
  std::string name;
  for (const State s : mix) name += s == State::kPristine ? 'P' : s == State::kA ? 'A' : 'B';
  return name;
}

// The first two blocks touch; the third follows a gap.
BlockFile file_for(const std::vector<State>& mix) {
  std::vector<std::string> recs;
  for (const State s : mix) recs.push_back(record_in(s));
  return tooltest::blocks_file("program bytes before the blocks", recs,
                               {"", "bytes between blocks", "and after the last"});
}

int first_installed(const std::vector<State>& mix) {
  for (size_t i = 0; i < mix.size(); ++i)
    if (mix[i] != State::kPristine) return static_cast<int>(i);
  return -1;
}

// show's last line for a file of several blocks, nothing for one block.
std::string blocks_line(size_t blocks, int other, int pristine) {
  if (blocks < 2) return std::string();
  return "placeholder blocks: " + std::to_string(blocks) + ", " + std::to_string(other) +
         " with another record, " + std::to_string(pristine) + " without a record\n";
}

TEST(Blocks, InstallWritesEveryPristineBlockAndNoOther) {
  const std::vector<std::string> args = {kNew[0], kNew[1], kNew[2], kNew[3], kNew[4], kNew[5]};
  for (const auto& mix : mixes()) {
    SCOPED_TRACE(name_of(mix));
    TempDir dir;
    const std::string file = dir / "prod";
    const BlockFile before = file_for(mix);
    write_file(file, before.bytes);
    std::vector<std::string> cmd = {"-install", file};
    cmd.insert(cmd.end(), args.begin(), args.end());
    const auto r = run_tool(cmd);

    std::vector<size_t> pristine;
    for (size_t i = 0; i < mix.size(); ++i)
      if (mix[i] == State::kPristine) pristine.push_back(before.offsets[i]);
    EXPECT_EQ(r.out, "");
    if (pristine.empty()) {
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.err, "vxpatchinst: Can't find pattern in " + file + ".\n");
      EXPECT_TRUE(read_file(file) == before.bytes);
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(read_file(file) == written_at(before.bytes, pristine, record_of(kNew)));
    }
    // The backup holds the file as it was, whether a block was found or not.
    EXPECT_EQ(tooltest::list_dir(dir.path()), (std::vector<std::string>{"prod", "prod.orig"}));
    EXPECT_TRUE(read_file(file + ".orig") == before.bytes);

    // Show now reports the first block; the other installed blocks that
    // carry a different record are counted, no block is pristine.
    if (pristine.empty()) continue;
    const Fields& shown = mix[0] == State::kPristine ? kNew : fields_of(mix[0]);
    int other = 0;
    for (const State s : mix) {
      const Fields& now = s == State::kPristine ? kNew : fields_of(s);
      if (now != shown) ++other;
    }
    const auto s = run_tool({"-show", file});
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.out, show_text(file, shown) + blocks_line(mix.size(), other, 0));
  }
}

TEST(Blocks, ModifyWritesTheMergedRecordIntoEveryBlock) {
  for (const auto& mix : mixes()) {
    SCOPED_TRACE(name_of(mix));
    TempDir dir;
    const std::string file = dir / "prod";
    const BlockFile before = file_for(mix);
    write_file(file, before.bytes);
    // No daemon is wanted here: the probe has tests of its own.
    const auto r = run_tool({"-force", "-zzadmin", "new", "-port", "7400", file});

    EXPECT_EQ(r.out, "");
    const int first = first_installed(mix);
    if (first < 0) {
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.err, "vxpatchinst: cannot extract patched info from " + file + "\n");
      EXPECT_TRUE(read_file(file) == before.bytes);
    } else {
      // The values of the first installed block, with the two changes,
      // over every block; what lies behind the new record stays.
      Fields merged = fields_of(mix[first]);
      merged[1] = "7400";
      merged[2] = "new";
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(read_file(file) == written_at(before.bytes, before.offsets, record_of(merged)));

      // Every block carries the same record now, including those where
      // bytes of a longer one remain behind it.
      const auto s = run_tool({"-show", file});
      EXPECT_EQ(s.status, 0) << s.err;
      EXPECT_EQ(s.out, show_text(file, merged) + blocks_line(mix.size(), 0, 0));
    }
    EXPECT_EQ(tooltest::list_dir(dir.path()), (std::vector<std::string>{"prod", "prod.orig"}));
    EXPECT_TRUE(read_file(file + ".orig") == before.bytes);
  }
}

TEST(Blocks, ShowReportsTheFirstInstalledBlockAndCountsTheOthers) {
  for (const auto& mix : mixes()) {
    SCOPED_TRACE(name_of(mix));
    TempDir dir;
    const std::string file = dir / "prod";
    const BlockFile before = file_for(mix);
    write_file(file, before.bytes, 0444);
    const auto r = run_tool({"-show", file});

    const int first = first_installed(mix);
    if (first < 0) {
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "vxpatchinst: cannot extract patched info from " + file + "\n");
    } else {
      int other = 0;
      int pristine = 0;
      for (const State s : mix) {
        if (s == State::kPristine) {
          ++pristine;
        } else if (s != mix[first]) {
          ++other;
        }
      }
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out,
                show_text(file, fields_of(mix[first])) + blocks_line(mix.size(), other, pristine));
    }
    EXPECT_TRUE(read_file(file) == before.bytes);
    EXPECT_EQ(tooltest::list_dir(dir.path()), std::vector<std::string>{"prod"});
  }
}

// Blocks count as carrying the same record when their bytes agree up to
// the sixth field's NUL, whatever follows; a record that differs only
// behind the sixth field is the same record.
TEST(Blocks, ShowComparesRecordsUpToTheSixthField) {
  const std::string a = record_of(kA);
  const struct {
    const char* name;
    std::string second;
    int other;
  } cases[] = {
      {"SameRecordOtherBytesBehind", a + "left over from an earlier record", 0},
      {"SameRecordTailOfB", a + record_of(kB).substr(a.size()), 0},
      {"SixthFieldDiffers", record_of({"inst1", "7100", "dba", "/opt/i", "/opt/i/info", "N"}), 1},
      {"SixthFieldLonger", record_of({"inst1", "7100", "dba", "/opt/i", "/opt/i/info", "YY"}), 1},
      {"FirstFieldLonger", record_of({"inst12", "7100", "dba", "/opt/i", "/opt/i/info", "Y"}), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir / "prod";
    write_file(file, tooltest::blocks_file("h", {a, c.second, ""}, {"g1", "g2"}).bytes);
    const auto r = run_tool({"-show", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, show_text(file, kA) + blocks_line(3, c.other, 1));
  }
}

}  // namespace
