// Modifies of one file started all at once, each with its own port: the
// runs take turns, so the file ends with exactly one of the records (never
// a mix of two) and every backup is a complete copy of a state the file
// had.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "scratch_dir.h"

namespace {

constexpr int kRuns = 8;
constexpr int kRounds = 12;
constexpr const char* kTarget = "product.bin";

std::vector<std::string> fields_with_port(const std::string& port) {
  return {"inst1", port, "vxadm", "/opt/vx/inst1", "/opt/vx/inst1/info", "N"};
}

// Ports of one length, so that every record covers the same bytes and the
// result of each run does not depend on the order of the others.
std::string port_of(int run) {
  return std::to_string(7101 + run);
}

TEST(Concurrency, ModifiesOfOneFileEndWithOneWholeRecord) {
  const e2e::Product pristine = e2e::pristine_product();
  const std::string installed = e2e::with_record(pristine, e2e::joined(fields_with_port("7000")));
  const e2e::Product base{installed, pristine.block_offset};
  std::set<std::string> results;
  for (int run = 0; run < kRuns; ++run)
    results.insert(e2e::with_record(base, e2e::joined(fields_with_port(port_of(run)))));
  std::set<std::string> states = results;
  states.insert(installed);

  std::set<std::string> finals;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    scratch::ScratchDir dir;
    const std::string file = dir.sub(kTarget);
    e2e::write_file(file, installed);

    // All runs wait at a gate and start together once it opens.
    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    std::vector<pid_t> pids;
    for (int run = 0; run < kRuns; ++run) {
      const std::string n = std::to_string(run);
      pids.push_back(e2e::start_gated({VXC_TOOL, "-port", port_of(run), "-force", file}, gate,
                                      dir.sub("out" + n), dir.sub("err" + n)));
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (int run = 0; run < kRuns; ++run) {
      const std::string n = std::to_string(run);
      e2e::RunResult r =
          e2e::finish(pids[static_cast<std::size_t>(run)], dir.sub("out" + n), dir.sub("err" + n));
      EXPECT_EQ(r.status, 0) << "run " << run << ": " << r.err;
      // A run that waited more than a second for its turn says so, once.
      const std::string waited =
          "vxpatchinst: waiting for " + file + ", locked by another program\n";
      EXPECT_TRUE(r.err.empty() || r.err == waited) << "run " << run << ": " << r.err;
    }

    const std::optional<std::string> target = e2e::read_file(file);
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(results.count(*target), 1u) << "the file holds none of the records whole";
    finals.insert(*target);
    // The first run keeps the installed state; each later one copies the
    // state it found, which is one of the records (or the installed one).
    EXPECT_EQ(e2e::read_file(file + ".orig"), installed);
    const std::optional<std::string> bak = e2e::read_file(file + ".bak");
    ASSERT_TRUE(bak.has_value());
    EXPECT_EQ(states.count(*bak), 1u) << ".bak is not a complete copy of a state of the file";
    EXPECT_NE(*bak, *target) << ".bak must hold the state before the last run";
    EXPECT_EQ(e2e::file_mode(file + ".orig"), 0400u);
    EXPECT_EQ(e2e::file_mode(file + ".bak"), 0400u);

    std::set<std::string> names = e2e::list_dir(dir.path());
    for (int run = 0; run < kRuns; ++run) {
      names.erase("out" + std::to_string(run));
      names.erase("err" + std::to_string(run));
    }
    const std::string t = kTarget;
    EXPECT_EQ(names, (std::set<std::string>{t, t + ".orig", t + ".bak"}));
  }
  std::printf("concurrency: %d rounds of %d modifies, %zu different final records\n", kRounds,
              kRuns, finals.size());
}

// Each run changes a different field (to a value of the same length). Runs
// that take turns each see the changes of those before them, so the file
// must end with all six; runs that overlap would lose some.
TEST(Concurrency, ModifiesOfDifferentFieldsAllTakeEffect) {
  const std::vector<std::string> before = {
      "inst1", "7000", "vxadm", "/opt/vx/inst1", "/opt/vx/inst1/info", "N"};
  const std::vector<std::string> after = {
      "inst2", "7101", "vxad2", "/opt/vx/inst2", "/opt/vx/inst1/inf2", "Y"};
  const std::vector<std::vector<std::string>> options = {{"-zzinstance", "inst2"},
                                                         {"-port", "7101"},
                                                         {"-zzadmin", "vxad2"},
                                                         {"-zzinsthome", "/opt/vx/inst2"},
                                                         {"-zzdaemonhome", "/opt/vx/inst1/inf2"},
                                                         {"-accctl"}};
  const e2e::Product pristine = e2e::pristine_product();
  const std::string installed = e2e::with_record(pristine, e2e::joined(before));
  const e2e::Product base{installed, pristine.block_offset};
  // Every state on the way: the installed record with any subset of the
  // changes made.
  std::set<std::string> states;
  for (unsigned mask = 0; mask < 64; ++mask) {
    std::vector<std::string> f = before;
    for (std::size_t i = 0; i < f.size(); ++i)
      if ((mask >> i & 1u) != 0) f[i] = after[i];
    states.insert(e2e::with_record(base, e2e::joined(f)));
  }
  const std::string all = e2e::with_record(base, e2e::joined(after));

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    scratch::ScratchDir dir;
    const std::string file = dir.sub(kTarget);
    e2e::write_file(file, installed);
    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    std::vector<pid_t> pids;
    for (std::size_t run = 0; run < options.size(); ++run) {
      std::vector<std::string> argv = {VXC_TOOL, "-force"};
      argv.insert(argv.end(), options[run].begin(), options[run].end());
      argv.push_back(file);
      const std::string n = std::to_string(run);
      pids.push_back(e2e::start_gated(argv, gate, dir.sub("out" + n), dir.sub("err" + n)));
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (std::size_t run = 0; run < options.size(); ++run) {
      const std::string n = std::to_string(run);
      e2e::RunResult r = e2e::finish(pids[run], dir.sub("out" + n), dir.sub("err" + n));
      EXPECT_EQ(r.status, 0) << "run " << run << ": " << r.err;
    }
    EXPECT_EQ(e2e::read_file(file), all) << "a change was lost";
    EXPECT_EQ(e2e::read_file(file + ".orig"), installed);
    const std::optional<std::string> bak = e2e::read_file(file + ".bak");
    ASSERT_TRUE(bak.has_value());
    EXPECT_EQ(states.count(*bak), 1u) << ".bak is not a complete copy of a state of the file";
    EXPECT_NE(*bak, all);
  }
}

}  // namespace
