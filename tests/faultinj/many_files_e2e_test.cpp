// vxmodinstall on a product of more files than it may hold open at once
// (200 files under a descriptor limit of 64, soft and hard): the files are
// written a batch at a time, each batch let go before the next is opened.
// A write that fails, or the process killed, halfway through those
// batches still ends with every file as it was: the failed run puts back
// every file of the batches before (opening each again), the killed run's
// journal is played back by -recover under the same limit.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "scratch_dir.h"

namespace {

const std::vector<std::string> kFields = {
    "inst1", "7001", "vxadm", "/opt/vx/inst1", "/opt/vx/inst1/info", "Y"};
constexpr int kFiles = 200;
// More than the run may hold at once, far fewer than the files need.
const char* const kLimited = "ulimit -n 64 && exec \"$0\" \"$@\"";

struct Fault {
  const char* label;
  const char* kind;  // of the fault injector
  bool backup;
};

void PrintTo(const Fault& f, std::ostream* os) {
  *os << f.label << (f.backup ? "" : "NoBackup");
}

class ManyFilesFault : public ::testing::TestWithParam<Fault> {};

// The product's files, each with its own bytes (i in its head).
std::vector<std::string> make_product(const std::string& dir, std::vector<std::string>* paths) {
  std::vector<std::string> bytes;
  for (int d = 0; d < 10; ++d) ::mkdir((dir + "/d" + std::to_string(d)).c_str(), 0755);
  for (int i = 0; i < kFiles; ++i) {
    e2e::Product p = e2e::pristine_product(1000 + static_cast<std::size_t>(i), 400);
    bytes.push_back(e2e::with_record(p, e2e::joined(kFields)));
    paths->push_back(dir + "/d" + std::to_string(i % 10) + "/f" + std::to_string(i));
    e2e::write_file(paths->back(), bytes.back());
  }
  return bytes;
}

// The numbers of the counted calls whose log line starts with call.
std::vector<long> calls_named(const std::string& log, const std::string& call) {
  std::vector<long> out;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    long n = 0;
    std::string name;
    if (words >> n >> name && name == call) out.push_back(n);
  }
  return out;
}

e2e::RunResult run_limited(const scratch::ScratchDir& root, const std::string& tag,
                           std::vector<std::string> args, const std::vector<std::string>& env) {
  std::vector<std::string> argv = {"/bin/sh", "-c", kLimited, VXC_MODINSTALL};
  argv.insert(argv.end(), args.begin(), args.end());
  return e2e::run(argv, env, root.sub("out" + tag), root.sub("err" + tag));
}

TEST_P(ManyFilesFault, HalfwayThroughTheWritesEveryFileEndsAsItWas) {
  const Fault& f = GetParam();
  scratch::ScratchDir root;
  std::vector<std::string> args = {"-port", "65001", "-force"};
  if (!f.backup) args.push_back("-nobackup");
  // A run that only counts finds the record writes: one pwrite per file
  // (only pwrite is counted: the walk's threads make the other calls in
  // an order that varies from run to run).
  const std::string counted = root.mkdir("counted");
  std::vector<std::string> counted_paths;
  make_product(counted, &counted_paths);
  std::vector<std::string> counting = args;
  counting.push_back(counted);
  const e2e::RunResult plain = run_limited(
      root, "count", counting,
      {"LD_PRELOAD=" VXC_FAULTINJ_LIB, "VXC_FAULT_DIR=" + counted, "VXC_FAULT_CALL=pwrite",
       "VXC_FAULT_AT=0", "VXC_FAULT_LOG=" + root.sub("count.log")});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::vector<long> writes =
      calls_named(e2e::read_file(root.sub("count.log")).value_or(""), "pwrite");
  ASSERT_GE(writes.size(), static_cast<size_t>(kFiles)) << "one record write per file";
  // Past the first batches, before the last.
  const long at = writes[writes.size() * 3 / 5];
  ASSERT_EQ(at, static_cast<long>(writes.size() * 3 / 5 + 1)) << "only pwrite is counted";

  const std::string dir = root.mkdir("faulted");
  std::vector<std::string> paths;
  const std::vector<std::string> before = make_product(dir, &paths);
  std::vector<std::string> faulted = args;
  faulted.push_back(dir);
  const e2e::RunResult r =
      run_limited(root, "fault", faulted,
                  {"LD_PRELOAD=" VXC_FAULTINJ_LIB, "VXC_FAULT_DIR=" + dir, "VXC_FAULT_CALL=pwrite",
                   std::string("VXC_FAULT_KIND=") + f.kind, "VXC_FAULT_AT=" + std::to_string(at),
                   "VXC_FAULT_LOG=" + root.sub("fault.log")});
  size_t changed = 0;
  for (int i = 0; i < kFiles; ++i) changed += e2e::read_file(paths[i]).value_or("") != before[i];
  if (std::string(f.kind) == "kill") {
    EXPECT_EQ(r.signal, SIGKILL) << r.err;
    // Killed halfway: some files hold the new record, the journal lists all.
    EXPECT_GT(changed, 0u);
    EXPECT_LT(changed, static_cast<size_t>(kFiles));
    const e2e::RunResult recovered = run_limited(root, "recover", {"-recover", dir}, {});
    EXPECT_EQ(recovered.status, 0) << recovered.err;
  } else {
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("Error writing to file"), std::string::npos) << r.err;
    // The first file written, in a batch let go long before, was put back.
    EXPECT_NE(r.err.find("is unchanged"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no file was changed"), std::string::npos) << r.err;
  }
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_TRUE(e2e::read_file(paths[i]).value_or("") == before[i]) << paths[i];
  }
  struct stat st;
  EXPECT_NE(::lstat((dir + "/.vxmodinstall/journal").c_str(), &st), 0) << "journal left";
}

INSTANTIATE_TEST_SUITE_P(Faults, ManyFilesFault,
                         ::testing::Values(Fault{"Eio", "eio", true}, Fault{"Eio", "eio", false},
                                           Fault{"Kill", "kill", true},
                                           Fault{"Kill", "kill", false}),
                         [](const ::testing::TestParamInfo<Fault>& p) {
                           return std::string(p.param.label) + (p.param.backup ? "" : "NoBackup");
                         });

}  // namespace
