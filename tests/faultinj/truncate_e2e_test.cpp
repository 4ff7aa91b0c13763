// The real vxpatchinst on a file that another program cuts short while the
// tool searches it: show and modify (with and without the backup) end with
// the truncation message and exit status 3 wherever the cut falls, write
// nothing into the file, leave no temporary file, and a backup made before
// the cut holds the whole file as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_util.h"
#include "scratch_dir.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr const char* kTarget = "product.bin";

// 40 MiB of bytes that never look like the block, then an installed block
// at the end: the search maps it in windows of a few MiB and lets each go
// behind it (madvise), so the cut can fall before, inside or behind the
// window being searched.
const std::string& installed_file() {
  static const std::string bytes = [] {
    std::string b(40 * kMiB, '\0');
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((i * 131 + 7) % 251);
    e2e::Product p{b, b.size()};
    p.bytes += e2e::placeholder_block();
    return e2e::with_record(
        p, e2e::joined({"inst1", "7001", "vxadm", "/opt/vx/inst1", "/opt/vx/inst1/info", "Y"}));
  }();
  return bytes;
}

struct CutPoint {
  const char* name;
  const char* call;  // the injector's VXC_TRUNC_CALL
  int at;            // and VXC_TRUNC_AT
  std::size_t size;  // the size it cuts the file to
};

constexpr CutPoint kCuts[] = {
    {"ToNothingBeforeTheFirstWindow", "mmap", 1, 0},
    {"IntoALaterWindow", "mmap", 1, 20 * kMiB + 123},
    {"JustIntoTheNextWindow", "madvise", 1, 4 * kMiB + 100},
    {"BehindTheSearch", "madvise", 3, 1 * kMiB},
};

struct Mode {
  const char* name;
  std::vector<std::string> args;  // before the file
  bool backup;
};

const std::vector<Mode>& modes() {
  static const std::vector<Mode> m = {
      {"Show", {"-show"}, false},
      {"Modify", {"-port", "65001", "-force"}, true},
      {"ModifyNoBackup", {"-nobackup", "-port", "65001", "-force"}, false},
  };
  return m;
}

struct CutRun {
  e2e::RunResult result;
  std::string dir;
  std::string calls;
};

CutRun run_cut(const scratch::ScratchDir& root, const std::string& name, const Mode& mode,
               const char* call, int at, std::size_t size) {
  CutRun r;
  r.dir = root.mkdir(name);
  const std::string file = r.dir + "/" + kTarget;
  e2e::write_file(file, installed_file());
  std::vector<std::string> argv = {VXC_TOOL};
  argv.insert(argv.end(), mode.args.begin(), mode.args.end());
  argv.push_back(file);
  const std::string log = root.sub(name + ".calls");
  r.result =
      e2e::run(argv,
               {"LD_PRELOAD=" VXC_TRUNCINJ_LIB, "VXC_TRUNC_PATH=" + file,
                "VXC_TRUNC_SIZE=" + std::to_string(size), std::string("VXC_TRUNC_CALL=") + call,
                "VXC_TRUNC_AT=" + std::to_string(at), "VXC_TRUNC_LOG=" + log},
               root.sub(name + ".out"), root.sub(name + ".err"));
  r.calls = e2e::read_file(log).value_or("");
  return r;
}

TEST(Truncation, EndsTheRunWithAMessageWhereverTheCutFalls) {
  scratch::ScratchDir root;
  for (const Mode& mode : modes()) {
    for (const CutPoint& cut : kCuts) {
      const std::string name = std::string(mode.name) + "_" + cut.name;
      SCOPED_TRACE(name);
      const CutRun r = run_cut(root, name, mode, cut.call, cut.at, cut.size);
      const std::string file = r.dir + "/" + kTarget;
      // The cut was made where the row says.
      ASSERT_NE(r.calls.find(std::to_string(cut.at) + " " + cut.call + "\n"), std::string::npos)
          << r.calls;
      EXPECT_EQ(r.result.signal, 0);
      EXPECT_EQ(r.result.status, 3);
      EXPECT_EQ(r.result.err, "vxpatchinst: " + file +
                                  " was truncated by another program while it was read; nothing "
                                  "was written\n");
      EXPECT_EQ(r.result.out, "");
      EXPECT_EQ(e2e::read_file(file), installed_file().substr(0, cut.size));
      std::set<std::string> want = {kTarget};
      if (mode.backup) want.insert(std::string(kTarget) + ".orig");
      EXPECT_EQ(e2e::list_dir(r.dir), want);
      if (mode.backup) {
        EXPECT_EQ(e2e::read_file(file + ".orig"), installed_file());
      }
    }
  }
}

// The injector itself changes nothing when its point is never reached: the
// same runs succeed, and a cut the search no longer sees (after the last
// window) leaves show's report as it was.
TEST(Truncation, RunsWithoutACutSucceed) {
  scratch::ScratchDir root;
  for (const Mode& mode : modes()) {
    SCOPED_TRACE(mode.name);
    const CutRun r = run_cut(root, mode.name, mode, "madvise", 1000, 0);
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(r.result.err, "");
    EXPECT_NE(r.calls.find("1 mmap\n"), std::string::npos) << "the file was not mapped";
  }
}

}  // namespace
