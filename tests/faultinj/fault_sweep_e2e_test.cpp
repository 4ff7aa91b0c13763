// I/O fault sweep over the real vxpatchinst: for each scenario and each
// kind of fault, one run per file-system call that the tool makes under its
// working directory, with that call failing (EIO, ENOSPC), coming up short,
// coming up short with the next call failing or with every later write
// failing (a disk that stopped taking writes), or the process ended by a
// signal just before it (SIGKILL; SIGTERM, SIGINT and SIGHUP, which the
// tool catches) or SIGTERM just after it. After every run:
//  - the target is byte-identical to before or exactly the intended result,
//    unless the run failed saying that it may be damaged and naming a
//    backup that holds it as it was (or saying that none was made, where
//    the run makes none);
//  - what the messages say is true: a file said to be unchanged is, a file
//    said to hold the new record does, a backup named for restoring holds
//    the file as it was;
//  - exit 0 only with the intended result, a complete backup and the
//    output of a run without faults;
//  - a non-zero exit always comes with a message;
//  - a ".orig" or ".bak" file is always a complete copy of a state the file
//    really had (mode 0400);
//  - no temporary file is left after an ordinary failure, nor after a
//    caught signal; after SIGKILL, only a complete copy that was named for
//    the ".bak" step and not yet renamed (or, where the copy cannot start
//    without a name, one created and not yet renamed or removed), and the
//    next run on the same file removes it;
//  - a run ends by a signal only when one was sent, and by that one;
//  - a failed fsync never ends in success;
//  - a failing close of the target after the record was written says that
//    the new record is in place and names the backup;
//  - where the directory cannot be opened to flush the backup's name, the
//    run flushes the whole file system instead and succeeds.
// Scenarios that back up also run where the file system lacks unnamed
// files, where /proc is missing, where neither way of naming an unnamed
// file works, and where the directory cannot be opened for reading (the
// injector's VXC_FAULT_FS).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>

#include "e2e_util.h"
#include "scratch_dir.h"

namespace {

const std::vector<std::string> kFields = {
    "inst1", "7001", "vxadm", "/opt/vx/inst1", "/opt/vx/inst1/info", "Y"};
const std::vector<std::string> kModified = {
    "inst1", "65001", "vxadm", "/opt/vx/inst1", "/opt/vx/inst1/info", "Y"};
constexpr const char* kTarget = "product.bin";

// The states a product file goes through in the scenarios.
struct States {
  std::string pristine, installed, modified, stale_bak;
  // A file with two blocks: the first installed, the second still
  // pristine; a modify writes both.
  std::string two_blocks, two_blocks_modified, two_blocks_first_modified;
};

const States& states() {
  static const States s = [] {
    States st;
    e2e::Product p = e2e::pristine_product();
    st.pristine = p.bytes;
    st.installed = e2e::with_record(p, e2e::joined(kFields));
    e2e::Product installed{st.installed, p.block_offset};
    st.modified = e2e::with_record(installed, e2e::joined(kModified));
    // An earlier, longer state of the file: its backup is longer than
    // anything the runs copy now.
    st.stale_bak = st.pristine + std::string(4000, 'x');
    e2e::Product second{st.installed + std::string(700, 'm'), 0};
    second.block_offset = second.bytes.size();
    second.bytes += e2e::placeholder_block() + "end";
    st.two_blocks = second.bytes;
    const e2e::Product first_modified{
        e2e::with_record({second.bytes, p.block_offset}, e2e::joined(kModified)),
        second.block_offset};
    st.two_blocks_first_modified = first_modified.bytes;
    st.two_blocks_modified = e2e::with_record(first_modified, e2e::joined(kModified));
    return st;
  }();
  return s;
}

using Content = std::optional<std::string>;  // nullopt: no such file

struct Scenario {
  std::string name;
  std::vector<std::string> args;  // between the program and the file (install: after)
  bool install;
  std::string before;                 // target before the run
  Content orig, bak;                  // backups before the run
  std::string intended;               // target after a successful run
  std::vector<Content> orig_allowed;  // what ".orig" may hold after any run
  std::vector<Content> bak_allowed;
  Content orig_done, bak_done;                   // the backups after a successful run
  std::string fs = {};                           // VXC_FAULT_FS: what the file system lacks
  std::vector<std::string> killed_between = {};  // target states a SIGKILL may leave
};

std::vector<Scenario> base_scenarios() {
  const States& s = states();
  const std::vector<std::string> modify = {"-port", "65001", "-force"};
  return {
      {"Install",
       kFields,
       true,
       s.pristine,
       std::nullopt,
       std::nullopt,
       s.installed,
       {std::nullopt, s.pristine},
       {std::nullopt},
       s.pristine,
       std::nullopt},
      {"FirstModify",
       modify,
       false,
       s.installed,
       std::nullopt,
       std::nullopt,
       s.modified,
       {std::nullopt, s.installed},
       {std::nullopt},
       s.installed,
       std::nullopt},
      {"ModifyOverStaleBak",
       modify,
       false,
       s.installed,
       s.pristine,
       s.stale_bak,
       s.modified,
       {s.pristine},
       {std::nullopt, s.stale_bak, s.installed},
       s.pristine,
       s.installed},
      {"ModifyNoBackup",
       {"-nobackup", "-port", "65001", "-force"},
       false,
       s.installed,
       std::nullopt,
       std::nullopt,
       s.modified,
       {std::nullopt},
       {std::nullopt},
       std::nullopt,
       std::nullopt},
      // Both blocks change or neither does.
      {"TwoBlockModify",
       modify,
       false,
       s.two_blocks,
       std::nullopt,
       std::nullopt,
       s.two_blocks_modified,
       {std::nullopt, s.two_blocks},
       {std::nullopt},
       s.two_blocks,
       std::nullopt,
       {},
       {s.two_blocks_first_modified}},
      // Show never writes: the file stays as it was, no backup appears.
      {"Show",
       {"-show"},
       false,
       s.modified,
       std::nullopt,
       std::nullopt,
       s.modified,
       {std::nullopt},
       {std::nullopt},
       std::nullopt,
       std::nullopt},
  };
}

// The scenarios that make a backup run once more for each way the copy
// can be done: unnamed and linked through /proc (the default), linked
// through its descriptor, or named from the start.
std::vector<Scenario> scenarios() {
  std::vector<Scenario> out = base_scenarios();
  const std::pair<const char*, const char*> kLacking[] = {{"NoTmpfile", "notmpfile"},
                                                          {"NoProc", "noproc"},
                                                          {"NoLink", "noproc,nolinkfd"},
                                                          {"NoDirRead", "nodirread"}};
  for (const Scenario& s : base_scenarios()) {
    if (s.name != "FirstModify" && s.name != "ModifyOverStaleBak") continue;
    for (const auto& [suffix, fs] : kLacking) {
      Scenario v = s;
      v.name += suffix;
      v.fs = fs;
      out.push_back(v);
    }
  }
  return out;
}

bool makes_backup(const Scenario& sc) {
  return sc.orig_done != sc.orig || sc.bak_done != sc.bak;
}

// The backup that a successful run of the scenario makes, or empty.
std::string backup_made(const Scenario& sc, const std::string& file) {
  if (sc.orig_done != sc.orig) return file + ".orig";
  if (sc.bak_done != sc.bak) return file + ".bak";
  return std::string();
}

// A kind of fault: the injector's VXC_FAULT_KIND and VXC_FAULT_THEN, and
// the signal that the fault sends.
struct Kind {
  const char* label;  // in the test's name
  const char* kind;
  const char* then;
  int signal;
};

constexpr Kind kEio{"Eio", "eio", "", 0};
constexpr Kind kEnospc{"Enospc", "enospc", "", 0};
constexpr Kind kShort{"Short", "short", "", 0};
constexpr Kind kKill{"Kill", "kill", "", SIGKILL};
constexpr Kind kTerm{"Term", "term", "", SIGTERM};
constexpr Kind kInt{"Int", "int", "", SIGINT};
constexpr Kind kHup{"Hup", "hup", "", SIGHUP};
// The signal once the call is carried out, before the tool sees its
// result: a name just created, not yet known to the handler.
constexpr Kind kTermAfter{"TermAfter", "term-after", "", SIGTERM};
// A call that moves part of its bytes and then fails: the tool puts back
// what it wrote, or (when the disk takes no more writes) cannot.
constexpr Kind kShortThenEio{"ShortThenEio", "short", "next", 0};
constexpr Kind kShortThenStuck{"ShortThenStuck", "short", "all", 0};
// A call that fails, and the disk takes no write or flush after it; or
// answers no call at all after it (reads, closes and names too).
constexpr Kind kEioThenStuck{"EioThenStuck", "eio", "all", 0};
constexpr Kind kDeadDisk{"DeadDisk", "eio", "every", 0};

struct SweepCase {
  Scenario scenario;
  Kind kind;
};

void PrintTo(const SweepCase& c, std::ostream* os) {
  *os << c.scenario.name << "/" << c.kind.label;
}

// Every scenario meets the single faults. The two-step write failures
// (which a short sweep reaches in a few calls) run where the tool writes;
// the caught signals, whose handler matters only where there is a
// temporary name to remove, where the tool makes a backup: SIGTERM (before
// and after the call) on every way of making the copy, SIGINT and SIGHUP
// on the hidden name that replaces ".bak" and on the named copy.
std::vector<SweepCase> sweep_cases() {
  std::vector<SweepCase> out;
  for (const Scenario& s : scenarios()) {
    for (const Kind& kind : {kEio, kEnospc, kShort, kKill}) out.push_back({s, kind});
    if (s.intended != s.before)
      for (const Kind& kind : {kShortThenEio, kShortThenStuck}) out.push_back({s, kind});
    if (s.intended != s.before && s.fs.empty())
      for (const Kind& kind : {kEioThenStuck, kDeadDisk}) out.push_back({s, kind});
    if (makes_backup(s))
      for (const Kind& kind : {kTerm, kTermAfter}) out.push_back({s, kind});
    if (s.name == "ModifyOverStaleBak" || s.name == "FirstModifyNoTmpfile" ||
        s.name == "ModifyOverStaleBakNoTmpfile")
      for (const Kind& kind : {kInt, kHup}) out.push_back({s, kind});
  }
  return out;
}

// One run of the tool in a fresh directory, with the fault at call n
// (0: count only).
struct Outcome {
  e2e::RunResult result;
  std::string calls;                      // the injector's log
  std::string fault_call;                 // the call that was hit, or empty
  std::vector<std::string> before_fault;  // the calls carried out before it
  std::vector<std::string> after_fault;   // the calls after it
  Content target, orig, bak;
  std::set<std::string> names;
  std::string dir;
};

Outcome run_once(const scratch::ScratchDir& root, const Scenario& sc, const Kind& kind, long n) {
  std::string dir = root.mkdir("run" + std::to_string(n));
  std::string file = dir + "/" + kTarget;
  e2e::write_file(file, sc.before);
  if (sc.orig) e2e::write_file(file + ".orig", *sc.orig, 0400);
  if (sc.bak) e2e::write_file(file + ".bak", *sc.bak, 0400);

  std::vector<std::string> argv = {VXC_TOOL};
  if (sc.install) {
    argv.insert(argv.end(), {"-install", file});
    argv.insert(argv.end(), sc.args.begin(), sc.args.end());
  } else {
    argv.insert(argv.end(), sc.args.begin(), sc.args.end());
    argv.push_back(file);
  }
  std::string log = root.sub("calls" + std::to_string(n) + ".log");
  Outcome o;
  o.dir = dir;
  o.result = e2e::run(
      argv,
      {"LD_PRELOAD=" VXC_FAULTINJ_LIB, "VXC_FAULT_DIR=" + dir,
       std::string("VXC_FAULT_KIND=") + kind.kind, std::string("VXC_FAULT_THEN=") + kind.then,
       "VXC_FAULT_AT=" + std::to_string(n), "VXC_FAULT_LOG=" + log, "VXC_FAULT_FS=" + sc.fs},
      root.sub("out" + std::to_string(n)), root.sub("err" + std::to_string(n)));
  // Each run has its own directory: the output names it as "DIR".
  for (std::size_t at; (at = o.result.out.find(dir)) != std::string::npos;)
    o.result.out.replace(at, dir.size(), "DIR");
  o.calls = e2e::read_file(log).value_or("");
  std::istringstream lines(o.calls);
  std::string line, previous;
  while (std::getline(lines, line)) {
    if (line.find(" FAULT ") != std::string::npos) {
      o.fault_call = previous;
      o.before_fault.pop_back();
    } else if (!o.fault_call.empty()) {
      o.after_fault.push_back(line);
    }
    if (o.fault_call.empty()) o.before_fault.push_back(line);
    previous = line;
  }
  o.target = e2e::read_file(file);
  o.orig = e2e::read_file(file + ".orig");
  o.bak = e2e::read_file(file + ".bak");
  o.names = e2e::list_dir(dir);
  return o;
}

// The names in o.dir after the same command runs there again without a
// fault: a killed run's temporary copy is found and removed by the next
// run on the same file, whatever that run then does.
std::set<std::string> names_after_next_run(const scratch::ScratchDir& root, const Scenario& sc,
                                           const Outcome& o, long n) {
  const std::string file = o.dir + "/" + kTarget;
  std::vector<std::string> argv = {VXC_TOOL};
  if (sc.install) {
    argv.insert(argv.end(), {"-install", file});
    argv.insert(argv.end(), sc.args.begin(), sc.args.end());
  } else {
    argv.insert(argv.end(), sc.args.begin(), sc.args.end());
    argv.push_back(file);
  }
  e2e::run(argv,
           {"LD_PRELOAD=" VXC_FAULTINJ_LIB, "VXC_FAULT_DIR=" + o.dir, "VXC_FAULT_AT=0",
            "VXC_FAULT_FS=" + sc.fs},
           root.sub("out-next" + std::to_string(n)), root.sub("err-next" + std::to_string(n)));
  return e2e::list_dir(o.dir);
}

bool one_of(const Content& c, const std::vector<Content>& allowed) {
  for (const Content& a : allowed)
    if (a == c) return true;
  return false;
}

// The word after the call number of a log line.
std::string call_of(const std::string& line) {
  std::istringstream words(line);
  std::string n, call;
  words >> n >> call;
  return call;
}

// True when the scenario's file system lets the copy start without a name.
bool copies_unnamed(const Scenario& sc) {
  return sc.fs.find("notmpfile") == std::string::npos &&
         sc.fs.find("nolinkfd") == std::string::npos;
}

// The word after the call: a path, or "fd=N".
std::string object_of(const std::string& line) {
  std::istringstream words(line);
  std::string n, call, object;
  words >> n >> call >> object;
  return object;
}

// A file that a killed run may leave: a hidden temporary name, given by a
// call carried out before the kill, with no rename or unlink carried out
// since (the kill came before the step that takes the name away). A name
// given by linkat names a complete copy; one created by open holds a part,
// and only where the copy cannot start without a name.
bool allowed_leftover(const Scenario& sc, const Outcome& o, const std::string& name) {
  // Named after the file (found again by the next run), or at random where
  // another file holds that name.
  if (name.rfind(".vxpatchinst.", 0) != 0 || (name.size() != 19 && name.size() != 29)) return false;
  const std::string path = o.dir + "/" + name;
  const auto& calls = o.before_fault;
  std::size_t at = calls.size();
  while (at > 0 && object_of(calls[at - 1]) != path && object_of(calls[at - 1]) != name) --at;
  if (at == 0) return false;
  for (std::size_t i = at; i < calls.size(); ++i) {
    const std::string call = call_of(calls[i]);
    if (call.rfind("rename", 0) == 0 || call.rfind("unlink", 0) == 0) return false;
  }
  Content content = e2e::read_file(path);
  if (!content || e2e::file_mode(path) != 0400) return false;
  if (call_of(calls[at - 1]) == "linkat") return content == sc.before;
  return !copies_unnamed(sc) && call_of(calls[at - 1]) == "openat" &&
         sc.before.compare(0, content->size(), *content) == 0;
}

bool has_call(const std::vector<std::string>& calls, const std::string& call,
              const std::string& object) {
  for (const std::string& line : calls)
    if (call_of(line) == call && object_of(line) == object) return true;
  return false;
}

// The target's descriptor while the tool writes it ("fd=N"): the one it
// locks; empty where it locks none.
std::string target_fd(const Outcome& o) {
  for (const std::string& line : o.before_fault)
    if (call_of(line) == "flock") return object_of(line);
  return std::string();
}

// The rest of the line that follows marker in text, if marker is there.
std::optional<std::string> line_after(const std::string& text, const std::string& marker) {
  std::size_t at = text.find(marker);
  if (at == std::string::npos) return std::nullopt;
  at += marker.size();
  return text.substr(at, text.find('\n', at) - at);
}

// True when the fault hit the target's close after the record was
// written (with a single fault, the write succeeded).
bool hit_close_after_write(const Outcome& o) {
  const std::string fd = target_fd(o);
  return !fd.empty() && call_of(o.fault_call) == "close" && object_of(o.fault_call) == fd &&
         has_call(o.before_fault, "pwrite", fd);
}

// True when the fault hit the opening of the directory to flush the name
// of the backup just given.
bool hit_directory_flush(const Outcome& o, const std::string& file) {
  if (call_of(o.fault_call) != "openat" || object_of(o.fault_call) != ".") return false;
  for (const char* call : {"linkat", "link", "renameat", "renameat2"})
    for (const char* suffix : {".orig", ".bak"})
      if (has_call(o.before_fault, call, file + suffix) ||
          has_call(o.before_fault, call, kTarget + std::string(suffix)))
        return true;
  return false;
}

bool answers_no_more(const Kind& kind) {
  return std::strcmp(kind.then, "every") == 0;
}

// Every way the outcome breaks the rules, one text each.
std::vector<std::string> violations(const Scenario& sc, const Kind& kind, const Outcome& o) {
  std::vector<std::string> v;
  const e2e::RunResult& r = o.result;
  const bool killed = r.signal != 0;
  const bool ok = !killed && r.status == 0;
  const bool one_fault = kind.signal == 0 && kind.then[0] == '\0';
  const std::string file = o.dir + "/" + kTarget;

  // What the messages say about the target and its backup.
  const Content restore_from = line_after(r.err, file + " may be damaged; restore it from ");
  const bool said_no_backup =
      r.err.find(file + " may be damaged; no backup was made") != std::string::npos;
  if (restore_from && e2e::read_file(*restore_from) != sc.before)
    v.push_back("the backup named for restoring does not hold the file as it was: " +
                *restore_from);
  if (said_no_backup && makes_backup(sc)) v.push_back("says no backup was made, but one was");
  if (r.err.find(file + " is unchanged") != std::string::npos && o.target != sc.before)
    v.push_back("says the target is unchanged, but it changed");
  if (r.err.find("the new record is in place in " + file) != std::string::npos &&
      o.target != sc.intended)
    v.push_back("says the new record is in place, but the target does not hold it");

  // SIGKILL between the writes of two blocks cannot be held back: there the
  // blocks may differ, each holding the earlier or the new record (the next
  // modify writes them all again, and the backup holds the earlier file).
  const bool killed_between_blocks =
      r.signal == SIGKILL && std::find(sc.killed_between.begin(), sc.killed_between.end(),
                                       o.target) != sc.killed_between.end();
  if (o.target != sc.before && o.target != sc.intended && !killed_between_blocks &&
      (killed || r.status == 0 || (!restore_from && !said_no_backup)))
    v.push_back("target is neither as before nor the intended result, and the run did not say so");
  if (ok && o.target != sc.intended) v.push_back("exit 0 without the intended result");
  if (ok && (o.orig != sc.orig_done || o.bak != sc.bak_done))
    v.push_back("exit 0 without a complete backup");
  if (!killed && r.status != 0 && r.err.empty()) v.push_back("non-zero exit without a message");
  // A write that failed exits 3; no other program runs beside the sweep,
  // so a failed call is never taken for one.
  if (!killed &&
      (restore_from || said_no_backup || r.err.find(file + " is unchanged") != std::string::npos) &&
      r.status != 3)
    v.push_back("a failed write exits " + std::to_string(r.status));
  if (kind.signal == 0 && r.err.find("another program") != std::string::npos)
    v.push_back("a failed call is taken for another program");
  if (killed && r.signal != kind.signal) v.push_back("ended by signal " + std::to_string(r.signal));
  if (kind.signal != 0 && !o.fault_call.empty() && !killed)
    v.push_back("lived on after signal " + std::to_string(kind.signal));
  if (!one_of(o.orig, sc.orig_allowed)) v.push_back(".orig is not a copy of a real state");
  if (!one_of(o.bak, sc.bak_allowed)) v.push_back(".bak is not a copy of a real state");
  for (const char* suffix : {".orig", ".bak"}) {
    mode_t mode = e2e::file_mode(file + suffix);
    if (mode != 0 && mode != 0400) v.push_back(std::string(suffix) + " has mode other than 0400");
  }
  for (const std::string& name : o.names) {
    std::string base = kTarget;
    if (name == base || name == base + ".orig" || name == base + ".bak") continue;
    // A disk that answers no more calls keeps a temporary name as a kill
    // does: the next run removes it.
    if ((r.signal != SIGKILL && !answers_no_more(kind)) || !allowed_leftover(sc, o, name))
      v.push_back("file left behind: " + name);
  }
  if (ok && (o.fault_call.find(" fsync ") != std::string::npos ||
             o.fault_call.find(" fdatasync ") != std::string::npos ||
             o.fault_call.find(" syncfs ") != std::string::npos))
    v.push_back("a failed fsync ended in success");

  if (one_fault && hit_close_after_write(o)) {
    const std::string backup = backup_made(sc, file);
    const std::string reason = std::strerror(std::string(kind.kind) == "enospc" ? ENOSPC : EIO);
    const std::string in_place =
        "vxpatchinst: the new record is in place in " + file +
        (backup.empty() ? "; no backup was made" : "; its backup is " + backup) + "\n";
    if (r.status != 3) v.push_back("a failed close did not exit 3");
    if (r.err.find("Error closing file " + file + ": " + reason + "\n" + in_place) ==
        std::string::npos)
      v.push_back("a failed close does not say that the new record is in place: " + in_place);
    if (o.target != sc.intended) v.push_back("a failed close after the write lost the record");
  }
  if (one_fault && hit_directory_flush(o, file)) {
    if (!ok) v.push_back("failed where the directory could not be opened for the flush");
    if (!has_call(o.after_fault, "syncfs", target_fd(o)))
      v.push_back("no syncfs where the directory could not be opened for the flush");
  }
  return v;
}

class FaultSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(FaultSweep, KeepsTheFileAndItsBackups) {
  const SweepCase& c = GetParam();
  scratch::ScratchDir root;

  // A run without a fault counts the calls and must succeed.
  Outcome base = run_once(root, c.scenario, c.kind, 0);
  ASSERT_EQ(base.result.status, 0) << base.result.err;
  for (const std::string& what : violations(c.scenario, c.kind, base))
    ADD_FAILURE() << "without a fault: " << what;
  long calls = 0;
  for (char ch : base.calls) calls += ch == '\n';
  ASSERT_GT(calls, 0) << "the injector saw no call";
  // The copy goes the way that the file system allows: unnamed and then
  // linked, or created under a temporary name (a short sweep logs only
  // the calls that move bytes).
  // Where the directory cannot be opened, its flush is the whole file
  // system's, through the target's descriptor.
  if (std::string(c.kind.kind) != "short" && makes_backup(c.scenario)) {
    const bool named = !copies_unnamed(c.scenario);
    EXPECT_EQ(base.calls.find(" openat .vxpatchinst.") != std::string::npos, named) << base.calls;
    EXPECT_EQ(base.calls.find(" linkat ") != std::string::npos, !named) << base.calls;
    const bool dir_unreadable = c.scenario.fs.find("nodirread") != std::string::npos;
    EXPECT_EQ(has_call(base.before_fault, "syncfs", target_fd(base)), dir_unreadable) << base.calls;
  }

  long injected = 0, succeeded = 0, failed = 0, killed = 0, leftovers = 0;
  long said_unchanged = 0, said_damaged = 0, said_in_place = 0;
  for (long n = 1; n <= calls; ++n) {
    Outcome o = run_once(root, c.scenario, c.kind, n);
    if (!o.fault_call.empty()) ++injected;
    const std::string& err = o.result.err;
    said_unchanged += err.find(" is unchanged") != std::string::npos;
    said_damaged += err.find(" may be damaged") != std::string::npos;
    said_in_place += err.find(" the new record is in place") != std::string::npos;
    if (o.result.signal != 0) {
      ++killed;
      leftovers += static_cast<long>(o.names.size()) - 1 - (o.orig ? 1 : 0) - (o.bak ? 1 : 0);
    } else if (o.result.status == 0) {
      ++succeeded;
    } else {
      ++failed;
    }
    std::vector<std::string> found = violations(c.scenario, c.kind, o);
    if (o.result.signal == 0 && o.result.status == 0 && o.result.out != base.result.out)
      found.push_back("exit 0 with other output than a run without faults");
    for (const std::string& what : found)
      ADD_FAILURE() << "fault at call " << n << " (" << o.fault_call << "): " << what << "\n  exit "
                    << o.result.status << " signal " << o.result.signal
                    << "\n  stderr: " << o.result.err;
    // After the checks of what the kill (or the disk) left: the next run
    // cleans up.
    if (o.result.signal == SIGKILL || answers_no_more(c.kind)) {
      const std::string kept[] = {kTarget, std::string(kTarget) + ".orig",
                                  std::string(kTarget) + ".bak"};
      for (const std::string& name : names_after_next_run(root, c.scenario, o, n)) {
        if (std::find(std::begin(kept), std::end(kept), name) == std::end(kept))
          ADD_FAILURE() << "fault at call " << n << " (" << o.fault_call << "): " << name
                        << " is left after the next run";
      }
    }
  }
  std::printf(
      "sweep %s/%s: %ld calls swept, %ld faults injected; exit 0: %ld, failed: %ld, "
      "killed: %ld (files left by kills: %ld); said unchanged: %ld, may be damaged: %ld, "
      "record in place: %ld\n",
      c.scenario.name.c_str(), c.kind.label, calls, injected, succeeded, failed, killed, leftovers,
      said_unchanged, said_damaged, said_in_place);
  EXPECT_EQ(injected, calls);
  // The record is written in one call of more than one byte, which these
  // kinds cut: the tool puts back what it wrote, or says that it could not.
  if (std::strcmp(c.kind.label, kShortThenEio.label) == 0) {
    EXPECT_GT(said_unchanged, 0);
  }
  if (std::strcmp(c.kind.label, kShortThenStuck.label) == 0) {
    EXPECT_GT(said_damaged, 0);
  }
}

// The number of the last call in a log that looks the target's name up
// (the check after the write), or 0.
long last_look_at_the_name(const std::string& log) {
  std::istringstream lines(log);
  std::string line;
  long last = 0;
  while (std::getline(lines, line)) {
    if (call_of(line) == "fstatat" && object_of(line) == kTarget) last = std::stol(line);
  }
  return last;
}

// Another program replaces the file (a rename of a copy over its name) or
// cuts it short just before each call of a modify in turn. Whatever the
// moment, the run never ends with 0 unless the file that the path names
// holds the new record: a change made after the last check before the
// write is found after the write.
TEST(WorldSweep, ReplacedOrTruncatedFileIsNeverReportedWritten) {
  const States& st = states();
  for (const char* kind : {"replace", "truncate"}) {
    for (const bool backup : {true, false}) {
      SCOPED_TRACE(std::string(kind) + (backup ? "" : " -nobackup"));
      scratch::ScratchDir root;
      std::vector<std::string> args = {"-port", "65001", "-force"};
      if (!backup) args.push_back("-nobackup");
      long calls = -1;
      long last_check = 0;
      int exit0 = 0, refused = 0;
      for (long n = 0; calls < 0 || n <= calls; ++n) {
        const std::string dir = root.mkdir("run" + std::to_string(n));
        const std::string file = dir + "/" + kTarget;
        const std::string spare = root.sub("spare" + std::to_string(n));
        e2e::write_file(file, st.installed);
        e2e::write_file(spare, st.installed);
        std::vector<std::string> argv = {VXC_TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(file);
        const std::string log = root.sub("calls" + std::to_string(n) + ".log");
        const e2e::RunResult r = e2e::run(
            argv,
            {"LD_PRELOAD=" VXC_FAULTINJ_LIB, "VXC_FAULT_DIR=" + dir,
             std::string("VXC_FAULT_KIND=") + kind, "VXC_FAULT_AT=" + std::to_string(n),
             "VXC_FAULT_LOG=" + log, "VXC_FAULT_TARGET=" + file, "VXC_FAULT_SPARE=" + spare},
            root.sub("out" + std::to_string(n)), root.sub("err" + std::to_string(n)));
        if (n == 0) {
          ASSERT_EQ(r.status, 0) << r.err;
          const std::string lines = e2e::read_file(log).value_or("");
          calls = std::count(lines.begin(), lines.end(), '\n');
          last_check = last_look_at_the_name(lines);
          ASSERT_GT(last_check, 0) << lines;
          continue;
        }
        // After the run's last look at the name, a change is for the
        // next run to see.
        if (n > last_check) continue;
        const std::optional<std::string> now = e2e::read_file(file);
        if (r.status == 0) {
          ++exit0;
          EXPECT_TRUE(now == st.modified) << "exit 0 at call " << n << " without the new record";
        } else {
          ++refused;
          EXPECT_EQ(r.status, 3) << "call " << n << ": " << r.err;
          EXPECT_FALSE(r.err.empty()) << "call " << n;
        }
      }
      std::printf(
          "world sweep %s%s: %ld calls, %ld up to the last check; exit 0: %d, refused: %d\n", kind,
          backup ? "" : " -nobackup", calls, last_check, exit0, refused);
      EXPECT_GT(refused, 0);
    }
  }
}

// A FIFO swapped in for the file, just before any call, is never opened:
// a reader waiting on it stays waiting.
TEST(WorldSweep, FifoSwappedInIsNeverOpened) {
  const States& st = states();
  scratch::ScratchDir root;
  long calls = -1;
  for (long n = 0; calls < 0 || n <= calls; ++n) {
    const std::string dir = root.mkdir("run" + std::to_string(n));
    const std::string file = dir + "/" + kTarget;
    const std::string fifo = root.sub("fifo" + std::to_string(n));
    e2e::write_file(file, st.installed);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> released{false};
    std::thread reader([&] {
      // Opening for reading waits for a writer; another path's open is the
      // test's own, below, once the run is over.
      const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      ::close(fd);
      released = true;
    });
    // The reader waits in its open before the run starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const std::string log = root.sub("calls" + std::to_string(n) + ".log");
    const e2e::RunResult r =
        e2e::run({VXC_TOOL, "-port", "65001", "-force", "-nobackup", file},
                 {"LD_PRELOAD=" VXC_FAULTINJ_LIB, "VXC_FAULT_DIR=" + dir, "VXC_FAULT_KIND=replace",
                  "VXC_FAULT_AT=" + std::to_string(n), "VXC_FAULT_LOG=" + log,
                  "VXC_FAULT_TARGET=" + file, "VXC_FAULT_SPARE=" + fifo},
                 root.sub("out" + std::to_string(n)), root.sub("err" + std::to_string(n)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(released) << "the FIFO swapped in before call " << n << " was opened: " << r.err;
    // Release the reader: through the name the FIFO now has.
    for (const std::string& path : {file, fifo}) {
      const int w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (w >= 0) ::close(w);
    }
    reader.join();
    if (n == 0) {
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string lines = e2e::read_file(log).value_or("");
      calls = std::count(lines.begin(), lines.end(), '\n');
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep, ::testing::ValuesIn(sweep_cases()),
                         [](const auto& i) {
                           return i.param.scenario.name + "_" + i.param.kind.label;
                         });

}  // namespace
