// Fault sweep over the real vxmodinstall: a modify of a product of three
// files, with one file-system call under the product failing (EIO, ENOSPC),
// coming up short, or the process killed just before it (SIGKILL; SIGTERM,
// SIGINT and SIGHUP, which the tool catches) or just after it (SIGTERM),
// at every call the run makes, one run per call. After SIGKILL,
// -recover runs without faults. Then:
//  - every file is byte-identical to before, or (only once the run has
//    removed its journal, its commit point) every file holds the new
//    record; never a mix;
//  - no journal is left, nor a temporary journal, once -recover has run
//    (after a caught signal or a failure, at once);
//  - a failed run says "no file was changed", or names the damaged files
//    and keeps the journal, which -recover then plays back, or (a step
//    after the commit point failed) says that every file holds the new
//    record, as they must;
//  - a run that exits 0 changed every file;
//  - its JSON object agrees: changed (the run's and each file's) and each
//    file's record after the run;
//  - every message starts with the program's name;
//  - no temporary file is left but for a SIGKILL, and then only a complete
//    backup copy not yet renamed;
//  - the backups change only with the product: a run that leaves every
//    file as it was leaves the backups as they were (names and bytes, the
//    ".bak" of two earlier runs included), and once a run is committed
//    each file's backup holds the file as it was before that run.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <sstream>

#include "e2e_util.h"
#include "scratch_dir.h"

namespace {

const std::vector<std::string> kFields = {
    "inst1", "7001", "vxadm", "/opt/vx/inst1", "/opt/vx/inst1/info", "Y"};
const std::vector<std::string> kModified = {
    "inst1", "65001", "vxadm", "/opt/vx/inst1", "/opt/vx/inst1/info", "Y"};
const char* const kFiles[] = {"a/one", "b/two", "c/three"};

struct Kind {
  const char* label;
  const char* kind;
  int signal;
  const char* then = "";  // VXC_FAULT_THEN: what follows the hit
};

struct SweepCase {
  Kind kind;
  bool backup;
  bool earlier;  // two runs before made an ".orig" and a ".bak" already
};

std::string label_of(const SweepCase& c) {
  return std::string(c.kind.label) + (c.backup ? "" : "NoBackup") + (c.earlier ? "OverBak" : "");
}

void PrintTo(const SweepCase& c, std::ostream* os) {
  *os << label_of(c);
}

void list_tree(const std::string& dir, const std::string& rel, std::set<std::string>* out);

struct Outcome {
  e2e::RunResult run, recover, next;       // next: the same modify once the disk works again
  std::vector<std::string> before, after;  // each file before the run and at the end
  std::vector<std::string> after_run;      // each file when the faulted run ended
  std::vector<std::string> paths;          // each file's path as the messages name it
  // The backup that the run's messages name for restoring a file (by its
  // index), with what it held when the run ended.
  struct NamedBackup {
    size_t file;
    std::string path;
    std::optional<std::string> held;
  };
  std::vector<NamedBackup> named_backups;
  std::vector<std::string> calls_before_fault;
  bool committed = false;  // the journal was removed before the fault
  bool settled = false;    // no list of pending backups was left when the run ended
  std::set<std::string> leftovers;
  // The state directory's backups (relative name -> bytes) before the
  // faulted run and at the end; the final backup of each file at the end.
  std::map<std::string, std::string> backups_before, backups_after;
  std::vector<std::string> final_backups;
};

// The backups under dir's state directory: name -> bytes. A copy under a
// temporary name that a SIGKILL left is no backup.
std::map<std::string, std::string> backups_in(const std::string& dir) {
  std::set<std::string> names;
  struct stat st;
  if (::lstat((dir + "/.vxmodinstall").c_str(), &st) == 0)
    list_tree(dir + "/.vxmodinstall", "", &names);
  std::map<std::string, std::string> out;
  for (const std::string& name : names) {
    if (name.rfind("/backup/", 0) != 0) continue;
    if (name.substr(name.rfind('/') + 1).rfind(".vxpatchinst.", 0) == 0) continue;
    out[name] = e2e::read_file(dir + "/.vxmodinstall" + name).value_or("");
  }
  return out;
}

// The last file holds the record in two blocks, which change together.
std::string product_file(const std::vector<std::string>& fields, int i) {
  e2e::Product p = e2e::pristine_product(1000 + 700 * static_cast<std::size_t>(i), 400);
  if (i < 2) return e2e::with_record(p, e2e::joined(fields));
  e2e::Product second{e2e::with_record(p, e2e::joined(fields)), 0};
  second.block_offset = second.bytes.size();
  second.bytes += e2e::placeholder_block() + '\0' + "end";
  return e2e::with_record(second, e2e::joined(fields));
}

// Every name under dir (relative), links not followed.
void list_tree(const std::string& dir, const std::string& rel, std::set<std::string>* out) {
  for (const std::string& name : e2e::list_dir(dir + rel)) {
    const std::string r = rel + "/" + name;
    struct stat st;
    if (::lstat((dir + r).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      list_tree(dir, r, out);
    } else {
      out->insert(r);
    }
  }
}

Outcome run_once(const scratch::ScratchDir& root, const SweepCase& c, long n) {
  const std::string dir = root.mkdir("run" + std::to_string(n));
  Outcome o;
  for (const char* sub : {"/a", "/b", "/c"}) ::mkdir((dir + sub).c_str(), 0755);
  for (int i = 0; i < 3; ++i) {
    o.before.push_back(product_file(kFields, i));
    e2e::write_file(dir + "/" + kFiles[i], o.before.back());
  }
  if (c.earlier) {
    // An ".orig" (port 7001) and a ".bak" (port 7002) of each file; the
    // files hold port 7001 again, as before.
    for (const char* port : {"7002", "7001"}) {
      const e2e::RunResult r =
          e2e::run({VXC_MODINSTALL, "-port", port, "-force", dir}, {},
                   root.sub("eout" + std::to_string(n)), root.sub("eerr" + std::to_string(n)));
      if (r.status != 0) ADD_FAILURE() << "earlier run: " << r.err;
    }
  }
  o.backups_before = backups_in(dir);
  std::vector<std::string> argv = {VXC_MODINSTALL, "-json", "-port", "65001", "-force"};
  if (!c.backup) argv.push_back("-nobackup");
  argv.push_back(dir);
  const std::string log = root.sub("calls" + std::to_string(n));
  o.run = e2e::run(
      argv,
      {"LD_PRELOAD=" VXC_FAULTINJ_LIB, "VXC_FAULT_DIR=" + dir,
       std::string("VXC_FAULT_KIND=") + c.kind.kind, std::string("VXC_FAULT_THEN=") + c.kind.then,
       "VXC_FAULT_AT=" + std::to_string(n), "VXC_FAULT_LOG=" + log},
      root.sub("out" + std::to_string(n)), root.sub("err" + std::to_string(n)));
  std::istringstream lines(e2e::read_file(log).value_or(""));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(" FAULT ") != std::string::npos) break;
    o.calls_before_fault.push_back(line);
    // The journal's removal, by its path or relative to the state
    // directory that the run holds.
    const std::string journal = dir + "/.vxmodinstall/journal";
    if (line.ends_with(" unlink " + journal) || line.ends_with(" unlinkat journal")) {
      o.committed = true;
    }
  }
  if (n > 0 && o.calls_before_fault.size() == static_cast<std::size_t>(n)) {
    o.calls_before_fault.pop_back();  // the faulty call itself was logged last
  }
  for (int i = 0; i < 3; ++i) {
    o.paths.push_back(dir + "/" + kFiles[i]);
    o.after_run.push_back(e2e::read_file(o.paths.back()).value_or(""));
    // "F may be damaged; restore it from B", or (F lost attributes that
    // could not be put back) "restore F from B with ... set again".
    for (const std::string& restore : {o.paths.back() + " may be damaged; restore it from ",
                                       "restore " + o.paths.back() + " from "}) {
      const std::size_t at = o.run.err.find(restore);
      if (at == std::string::npos) continue;
      const std::size_t from = at + restore.size();
      std::string backup = o.run.err.substr(from, o.run.err.find('\n', from) - from);
      backup = backup.substr(0, backup.find(" with "));
      o.named_backups.push_back({static_cast<size_t>(i), backup, e2e::read_file(backup)});
    }
  }
  const bool kept = o.run.err.find("is kept; run vxmodinstall -recover") != std::string::npos;
  // A caught signal must leave no journal: -recover runs after SIGKILL only.
  if (o.run.signal == SIGKILL || kept) {
    o.recover =
        e2e::run({VXC_MODINSTALL, "-recover", dir}, {}, root.sub("rout" + std::to_string(n)),
                 root.sub("rerr" + std::to_string(n)));
  }
  for (int i = 0; i < 3; ++i) o.after.push_back(e2e::read_file(dir + "/" + kFiles[i]).value_or(""));
  o.backups_after = backups_in(dir);
  for (int i = 0; i < 3; ++i) {
    char* real = ::realpath((dir + "/" + kFiles[i]).c_str(), nullptr);
    const std::string mirror = std::string("/backup") + (real != nullptr ? real : "");
    std::free(real);
    o.final_backups.push_back(mirror + (c.earlier ? ".bak" : ".orig"));
  }
  // A disk that stopped taking writes may leave the run's journal and lists
  // behind, unremoved: once it works again, -recover (where a journal
  // stayed) and the next run settle them.
  struct stat st;
  o.settled = ::lstat((dir + "/.vxmodinstall/backups").c_str(), &st) != 0;
  if (c.kind.then[0] != '\0') {
    if (o.recover.status == -1 && o.recover.signal == 0 &&
        ::lstat((dir + "/.vxmodinstall/journal").c_str(), &st) == 0) {
      o.recover =
          e2e::run({VXC_MODINSTALL, "-recover", dir}, {}, root.sub("rout" + std::to_string(n)),
                   root.sub("rerr" + std::to_string(n)));
    }
    o.next = e2e::run(argv, {}, root.sub("nout" + std::to_string(n)),
                      root.sub("nerr" + std::to_string(n)));
  }
  list_tree(dir, "", &o.leftovers);
  for (const char* f : kFiles) o.leftovers.erase(std::string("/").append(f));
  return o;
}

std::vector<std::string> violations(const SweepCase& c, const Outcome& o) {
  std::vector<std::string> v;
  std::vector<std::string> intended;
  for (int i = 0; i < 3; ++i) intended.push_back(product_file(kModified, i));
  const bool all_before = o.after == o.before;
  const bool all_new = o.after == intended;
  if (!all_before && !all_new) v.push_back("the files are neither all as before nor all changed");
  if (o.run.signal == SIGKILL && all_new && !o.committed)
    v.push_back("changed although killed before the commit point and recovered");
  if (o.run.signal == 0 && o.run.status == 0 && !all_new) v.push_back("exit 0 without the change");
  // A step after the commit point (removing the journal, closing a file)
  // fails saying that every file holds the new record.
  const bool after_commit =
      o.run.err.find("vxmodinstall: every file holds the new record") != std::string::npos;
  const bool journal_by_hand = after_commit && o.run.err.find("by hand") != std::string::npos;
  if (o.run.signal == 0 && o.run.status != 0) {
    if (o.run.err.rfind("vxmodinstall: ", 0) != 0) v.push_back("a message without the name");
    const bool kept = o.run.err.find("is kept; run vxmodinstall -recover") != std::string::npos;
    if (!kept && !after_commit &&
        o.run.err.find("vxmodinstall: no file was changed\n") == std::string::npos)
      v.push_back("a failure that does not say no file was changed: " + o.run.err);
    if (after_commit ? !all_new : !all_before) v.push_back("a failure that is not what it says");
  }
  // The JSON object tells a program the same: past the commit point the
  // run and every file changed, each holding the new record; a failure
  // that changed no file says so.
  if (o.run.signal == 0 && o.run.status != 0) {
    const auto count = [&](const std::string& text) {
      std::size_t n = 0;
      for (std::size_t at = 0; (at = o.run.out.find(text, at)) != std::string::npos; ++at) ++n;
      return n;
    };
    const std::size_t changed = count("\"changed\":true");
    const std::size_t ported = count("\"after\":{\"instance\":\"inst1\",\"port\":65001,");
    if (after_commit && (changed != 4 || ported != 3))
      v.push_back("the JSON of a run past its commit point says otherwise: " + o.run.out);
    if (!after_commit && all_before && o.run.err.find("no file was changed") != std::string::npos &&
        (changed != 0 || ported != 0))
      v.push_back("the JSON of a run that changed nothing says otherwise: " + o.run.out);
  }
  // What the messages say of each file is true when the run ends: a file
  // said to be unchanged is, a file that the run left changed without
  // committing is named as damaged, a backup named for restoring it holds
  // it as it was; a write that failed exits 3 and names its file first.
  bool names_a_file = false;
  for (int i = 0; i < 3; ++i) {
    const size_t f = static_cast<size_t>(i);
    const std::string& path = o.paths[f];
    const bool unchanged =
        o.run.err.find("vxmodinstall: " + path + " is unchanged\n") != std::string::npos;
    const bool damaged =
        o.run.err.find("vxmodinstall: " + path + " may be damaged") != std::string::npos ||
        o.run.err.find("vxmodinstall: " + path + " lost its ") != std::string::npos;
    names_a_file = names_a_file || unchanged || damaged;
    if (unchanged && o.after_run[f] != o.before[f]) v.push_back("says " + path + " is unchanged");
    if (o.run.signal == 0 && o.run.status != 0 && !after_commit && !damaged &&
        o.after_run[f] != o.before[f])
      v.push_back("leaves " + path + " changed without naming it as damaged");
  }
  for (const Outcome::NamedBackup& b : o.named_backups) {
    if (b.held != o.before[b.file])
      v.push_back("the backup named for restoring " + o.paths[b.file] + ", " + b.path +
                  ", does not hold it as it was");
  }
  if (names_a_file && o.run.signal == 0) {
    if (o.run.status != 3) v.push_back("a failed write exits " + std::to_string(o.run.status));
    const std::string first = o.run.err.substr(0, o.run.err.find('\n'));
    bool first_names_a_file = false;
    for (const std::string& path : o.paths)
      first_names_a_file = first_names_a_file || first.find(path) != std::string::npos;
    if (!first_names_a_file) v.push_back("the first line names no product file: " + first);
  }
  // No other program runs beside the sweep: a failed call is never taken
  // for one.
  if (c.kind.signal == 0 && o.run.err.find("another program") != std::string::npos)
    v.push_back("a failed call is taken for another program: " + o.run.err);
  if (o.run.signal != 0 && o.run.signal != c.kind.signal)
    v.push_back("ended by signal " + std::to_string(o.run.signal));
  if (!o.recover.err.empty() || (o.recover.status != 0 && o.recover.status != -1))
    v.push_back("-recover failed: " + o.recover.err);
  if (c.kind.then[0] != '\0' && o.next.status != 0)
    v.push_back("the next run, the disk working again, failed: " + o.next.err);
  // The backups change only with the product.
  const bool settled = o.settled;
  if (c.backup && all_before && settled && o.backups_after != o.backups_before)
    v.push_back("the backups changed although no file did");
  if (c.backup && all_new && settled && !journal_by_hand) {
    for (int i = 0; i < 3; ++i) {
      const auto at = o.backups_after.find(o.final_backups[static_cast<size_t>(i)]);
      if (at == o.backups_after.end() || at->second != o.before[static_cast<size_t>(i)])
        v.push_back("the backup " + o.final_backups[static_cast<size_t>(i)] +
                    " does not hold the file as it was before the run");
    }
  }
  for (const std::string& name : o.leftovers) {
    if (journal_by_hand && name == "/.vxmodinstall/journal") continue;
    // A step after the commit point failed: the list of the backups stays
    // for the next run, which names them.
    if (after_commit && name == "/.vxmodinstall/backups") continue;
    // With it the copies it has still to name, under their pending names.
    if (after_commit && o.leftovers.count("/.vxmodinstall/backups") != 0 &&
        name.rfind("/.vxmodinstall/pending/", 0) == 0 && name.ends_with(".orig")) {
      continue;
    }
    if (name.rfind("/.vxmodinstall/backup/", 0) == 0) {
      const std::size_t slash = name.rfind('/');
      const std::string base = name.substr(slash + 1);
      const bool backup = base.size() > 5 && (base.ends_with(".orig") || base.ends_with(".bak"));
      // A SIGKILL may leave a whole copy under its temporary name.
      const bool temp_after_kill = o.run.signal == SIGKILL && base.rfind(".vxpatchinst.", 0) == 0;
      if (backup || temp_after_kill) continue;
    }
    v.push_back("file left behind: " + name);
  }
  return v;
}

class ModinstallSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(ModinstallSweep, EveryFileAsItWasOrAllChanged) {
  const SweepCase& c = GetParam();
  scratch::ScratchDir root;
  const Outcome base = run_once(root, c, 0);
  ASSERT_EQ(base.run.status, 0) << base.run.err;
  for (const std::string& what : violations(c, base)) ADD_FAILURE() << "without a fault: " << what;
  const long calls = static_cast<long>(base.calls_before_fault.size());
  ASSERT_GT(calls, 10) << "the injector saw too few calls";
  long as_before = 0, changed = 0, failed = 0, kept = 0, damaged = 0;
  std::vector<long> put_back(3, 0);  // runs that say the file is unchanged
  for (long n = 1; n <= calls; ++n) {
    const Outcome o = run_once(root, c, n);
    as_before += o.after == o.before;
    changed += o.after != o.before;
    failed += o.run.signal == 0 && o.run.status != 0;
    kept += o.run.err.find("is kept") != std::string::npos;
    damaged += o.run.err.find(" may be damaged") != std::string::npos;
    for (size_t i = 0; i < 3; ++i)
      put_back[i] += o.run.err.find(o.paths[i] + " is unchanged") != std::string::npos;
    for (const std::string& what : violations(c, o)) {
      ADD_FAILURE() << "fault at call " << n << " ("
                    << (o.calls_before_fault.size() < static_cast<std::size_t>(n) ? "" : "?")
                    << "): " << what << "\n  exit " << o.run.status << " signal " << o.run.signal
                    << "\n  stderr: " << o.run.err << "  recover: " << o.recover.err;
    }
  }
  std::printf(
      "sweep %s: %ld calls; as before: %ld, changed: %ld, failed: %ld, journal kept: %ld, "
      "may be damaged: %ld, put back: %ld %ld %ld\n",
      label_of(c).c_str(), calls, as_before, changed, failed, kept, damaged, put_back[0],
      put_back[1], put_back[2]);
  // A failed write or flush of any file puts back each other one written
  // (the first file when a later one fails, the last when the first fails
  // once all are written); a disk that takes no more writes leaves files
  // that the message names; a short transfer is only continued.
  const std::string then = c.kind.then;
  if (std::string(c.kind.kind) == "eio" && then.empty()) {
    for (size_t i = 0; i < 3; ++i) EXPECT_GT(put_back[i], 0) << kFiles[i];
  }
  if (then == "all" || then == "every") {
    EXPECT_GT(damaged, 0);
  }
  if (std::string(c.kind.kind) == "short" && then.empty()) {
    EXPECT_EQ(damaged + put_back[0] + put_back[1] + put_back[2], 0);
  }
}

constexpr Kind kKill{"Kill", "kill", SIGKILL};
constexpr Kind kTerm{"Term", "term", SIGTERM};
constexpr Kind kEio{"Eio", "eio", 0};
constexpr Kind kEnospc{"Enospc", "enospc", 0};
constexpr Kind kShort{"Short", "short", 0};  // a read or write that moves half its bytes
constexpr Kind kInt{"Int", "int", SIGINT};
constexpr Kind kHup{"Hup", "hup", SIGHUP};
constexpr Kind kTermAfter{"TermAfter", "term-after", SIGTERM};  // once the call is done
// The call fails and the disk takes no write or flush from then on.
constexpr Kind kEioThenStuck{"EioThenStuck", "eio", 0, "all"};
// A transfer that moves half its bytes, and no write or flush after it.
constexpr Kind kShortThenStuck{"ShortThenStuck", "short", 0, "all"};
// The call fails and so does every later one: reads, closes, names.
constexpr Kind kDeadDisk{"DeadDisk", "eio", 0, "every"};

const SweepCase kCases[] = {
    {kKill, true, false},
    {kKill, false, false},
    {kTerm, true, false},
    {kTermAfter, true, false},
    {kInt, true, false},
    {kHup, false, false},
    {kEio, true, false},
    {kEio, false, false},
    {kEnospc, true, false},
    {kShort, true, false},
    {kShort, false, false},
    {kKill, true, true},
    {kTerm, true, true},
    {kEio, true, true},
    {kEioThenStuck, true, false},
    {kEioThenStuck, false, false},
    {kShortThenStuck, true, false},
    {kDeadDisk, true, false},
    {kDeadDisk, false, false},
};

INSTANTIATE_TEST_SUITE_P(ThreeFileModify, ModinstallSweep, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return label_of(i.param); });

// A product file that another program cuts short while the walk reads it
// ends the run with the search's own report (as vxpatchinst's), whatever
// the mode: no file is taken for one without a block, and none is written.
TEST(ModinstallWalk, AFileCutShortWhileItIsSearchedEndsTheRun) {
  const std::vector<std::vector<std::string>> modes = {
      {"-show"}, {"-port", "65001", "-force"}, {"-nobackup", "-port", "65001", "-force"}};
  scratch::ScratchDir root;
  int n = 0;
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.front());
    const std::string dir = root.mkdir("cut" + std::to_string(n));
    ::mkdir((dir + "/a").c_str(), 0755);
    const std::string file = dir + "/a/one";
    const std::string before = product_file(kFields, 0);
    const auto run_at = [&](long at) {
      e2e::write_file(file, before);
      std::vector<std::string> argv = {VXC_MODINSTALL};
      argv.insert(argv.end(), mode.begin(), mode.end());
      argv.push_back(dir);
      const std::string log = root.sub("cutcalls" + std::to_string(n) + "_" + std::to_string(at));
      const e2e::RunResult r =
          e2e::run(argv,
                   {"LD_PRELOAD=" VXC_FAULTINJ_LIB, "VXC_FAULT_DIR=" + dir,
                    "VXC_FAULT_KIND=truncate", "VXC_FAULT_TARGET=" + file,
                    "VXC_FAULT_AT=" + std::to_string(at), "VXC_FAULT_LOG=" + log},
                   root.sub("cutout" + std::to_string(n)), root.sub("cuterr" + std::to_string(n)));
      return std::pair(r, e2e::read_file(log).value_or(""));
    };
    // The first read of the file, counted without a cut; the cut (to 31
    // bytes) comes just before it.
    const auto [base, calls] = run_at(0);
    ASSERT_EQ(base.status, 0) << base.err;
    std::istringstream lines(calls);
    long first_read = 0;
    for (std::string line; first_read == 0 && std::getline(lines, line);) {
      if (line.find(" read fd=") != std::string::npos) first_read = std::stol(line);
    }
    ASSERT_GT(first_read, 0) << calls;
    const auto [cut, cut_calls] = run_at(first_read);
    EXPECT_EQ(cut.status, 3) << cut.err;
    EXPECT_NE(cut.err.find("vxmodinstall: " + file +
                           " was truncated by another program while it was read"),
              std::string::npos)
        << cut.err;
    EXPECT_EQ(e2e::read_file(file), before.substr(0, 31));
    EXPECT_FALSE(e2e::read_file(dir + "/.vxmodinstall/journal").has_value());
    ++n;
  }
}

}  // namespace
