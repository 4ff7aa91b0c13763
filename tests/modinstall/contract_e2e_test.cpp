// vxmodinstall as a program drives it: -ensure, the JSON object of every
// run and every failure (read back by python3's json, bytes recovered
// with surrogateescape), the statuses by cause, runs that take turns,
// -statedir and where the state directory goes, -force past a process
// using a file, -quiet, options after the operands, the changed fields
// named in the text lines.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "journal_fixture.h"
#include "modinstall_test_util.h"
#include "world_fixtures.h"

namespace {

using namespace mitest;

const std::vector<std::string> kWanted = {"inst9", "17101", "adm9", "/h9", "/d9", "N"};
const std::string kWantedRecord = record_of(kWanted);
const std::string kOther = record_of(kFields);  // inst1, port 7001
const std::string kThird = record_of(fields_with(1, "7002"));

std::vector<std::string> field_args(const std::vector<std::string>& f) {
  return {"-instance",
          f[0],
          "-port",
          f[1],
          "-admin",
          f[2],
          "-insthome",
          f[3],
          "-daemonhome",
          f[4],
          f[5] == "Y" ? "-accctl" : "-noaccctl"};
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A product of three files: bin/a (one block), bin/b (two), lib/c (one);
// each entry of recs says what the blocks of that file hold.
struct Product {
  TempDir root;
  std::string dir = root / "p";
  static constexpr const char* kNames[] = {"bin/a", "bin/b", "lib/c"};

  explicit Product(const std::vector<std::vector<std::string>>& recs = {{""}, {"", ""}, {""}}) {
    for (size_t i = 0; i < 3; ++i) put(root, std::string("p/") + kNames[i], product_bytes(recs[i]));
  }
  std::string path(const std::string& rel) const { return dir + "/" + rel; }
  std::string bytes(size_t i) const { return read_file(path(kNames[i])); }
};

// bytes with rec written at the start of every block (found by its tail).
std::string with_record_everywhere(std::string bytes, const std::string& rec) {
  constexpr size_t kAreaLen = 2592;
  const std::string tail = block_text().substr(kAreaLen);
  for (size_t at = 0; (at = bytes.find(tail, at)) != std::string::npos; at += tail.size()) {
    bytes.replace(at - kAreaLen, rec.size(), rec);
  }
  return bytes;
}

// json_query() (the product's directory names where the test stands).
std::vector<std::string> query(const TempDir&, const std::string& json,
                               const std::vector<std::string>& exprs) {
  return json_query(json, exprs);
}

// ---- -ensure ------------------------------------------------------------

struct EnsureCase {
  const char* name;
  std::vector<std::vector<std::string>> recs;  // per file, per block
  std::vector<std::string> extra;              // more options
  int status;
  const char* code;           // "None" on success
  const char* files_changed;  // python list of each file's "changed"
  bool holds_wanted;          // every block holds kWanted afterwards
};

const EnsureCase kEnsureCases[] = {
    {"Pristine", {{""}, {"", ""}, {""}}, {}, 0, "None", "[True, True, True]", true},
    {"AnotherRecord",
     {{kOther}, {kOther, kOther}, {kOther}},
     {},
     0,
     "None",
     "[True, True, True]",
     true},
    {"MixedFileByFile",
     {{""}, {kOther, ""}, {kWantedRecord}},
     {},
     0,
     "None",
     "[True, True, False]",
     true},
    {"AlreadySo",
     {{kWantedRecord}, {kWantedRecord, kWantedRecord}, {kWantedRecord}},
     {},
     0,
     "None",
     "[False, False, False]",
     true},
    {"Malformed",
     {{""}, {record_of(fields_with(1, "07001")), ""}, {""}},
     {},
     6,
     "'malformed'",
     "[False, False, False]",
     false},
    {"FileDisagreesWithItself",
     {{kOther}, {kOther, kThird}, {kOther}},
     {},
     6,
     "'disagreeing'",
     "[False, False, False]",
     false},
    {"FileDisagreesWithItselfForced",
     {{kOther}, {kOther, kThird}, {kOther}},
     {"-force"},
     0,
     "None",
     "[True, True, True]",
     true},
};

class Ensure : public ::testing::TestWithParam<EnsureCase> {};

TEST_P(Ensure, EveryBlockEndsHoldingTheRecordOrNoneChanges) {
  const EnsureCase& c = GetParam();
  Product p(c.recs);
  std::vector<std::string> before;
  for (size_t i = 0; i < 3; ++i) before.push_back(p.bytes(i));
  const auto snap = snapshot(p.root.path());
  // The options after the operand too.
  const RunResult real =
      run(joined(joined(joined({"-ensure"}, field_args(kWanted)), c.extra), {p.dir, "-json"}));
  EXPECT_EQ(real.status, c.status) << real.err;
  const auto got = query(p.root, real.out,
                         {"d['status']", "d['mode']", "d['error'] and d['error']['code']",
                          "[f['changed'] for f in d['files']]", "d['changed']"});
  ASSERT_EQ(got.size(), 5u) << real.out;
  EXPECT_EQ(got[0], std::to_string(c.status));
  EXPECT_EQ(got[1], "'ensure'");
  EXPECT_EQ(got[2], c.code);
  EXPECT_EQ(got[3], c.files_changed);
  EXPECT_EQ(got[4],
            std::string(c.files_changed).find("True") != std::string::npos ? "True" : "False");
  for (size_t i = 0; i < 3; ++i) {
    const std::string now = p.bytes(i);
    const std::string want =
        c.holds_wanted ? with_record_everywhere(before[i], kWantedRecord) : before[i];
    EXPECT_TRUE(now == want) << Product::kNames[i];
  }
  if (c.status != 0 || std::string(c.files_changed) == "[False, False, False]") {
    // Nothing changed: no backup, no journal, no state directory.
    EXPECT_EQ(snapshot(p.root.path()), snap) << names_of(snapshot(p.root.path()));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Ensure, ::testing::ValuesIn(kEnsureCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(EnsureE2e, NeedsEveryFieldAndSaysNothingToChangeWhenAlreadySo) {
  Product p({{kWantedRecord}, {kWantedRecord, kWantedRecord}, {kWantedRecord}});
  RunResult r = run({"-ensure", "-port", "1", p.dir});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err,
            "vxmodinstall: -ensure needs every field; missing: -instance, -admin, -insthome, "
            "-daemonhome, -accctl or -noaccctl\n");
  r = run(joined(joined({"-ensure"}, field_args(kWanted)), {p.dir}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "vxmodinstall: nothing to change\n");
}

// The daemon of each distinct current port is asked, unless -force.
TEST(EnsureE2e, AsksTheDaemonOfEachRecordItReplaces) {
  tooltest::FakeDaemon daemon(tooltest::FakeDaemon::Mode::kReply,
                              {"HTTP/1.0 200 msg=OK&ident=Vorlaxen 7.0&instance=inst1&pid=" +
                               std::string("\x10\x20\x00\x00", 4) + "&end"});
  const std::string at_daemon = record_of(fields_with(1, std::to_string(daemon.port())));
  Product p({{kOther}, {at_daemon, at_daemon}, {""}});
  RunResult r = run(joined(joined({"-ensure", "-json"}, field_args(kWanted)), {p.dir}));
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_NE(r.err.find("Use the -force option"), std::string::npos) << r.err;
  const auto got = query(p.root, r.out, {"d['error']['code']", "d['error']['retryable']"});
  EXPECT_EQ(got, (std::vector<std::string>{"'daemon-running'", "True"}));
  r = run(joined(joined({"-ensure", "-force"}, field_args(kWanted)), {p.dir}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(p.bytes(1) ==
              with_record_everywhere(product_bytes({at_daemon, at_daemon}), kWantedRecord));
}

// ---- the JSON object of every mode -------------------------------------

// The keys of each kind of object, as the program prints them.
const char* const kKeysOfEveryMode =
    "['changed', 'dryrun', 'error', 'files', 'journal', 'mode', 'schema', 'status']";

TEST(JsonE2e, EveryModeOnSuccessAndInItsDryRun) {
  Product p;
  struct Step {
    std::vector<std::string> args;
    const char* mode;
    const char* top_keys;   // sorted, beyond kKeysOfEveryMode
    const char* file_keys;  // sorted keys of each file object
    const char* changed;
  };
  const char* const writing_files = "['after', 'backup', 'before', 'blocks', 'changed', 'path']";
  const std::vector<Step> steps = {
      {joined({"-install", "-dryrun"}, field_args(kFields)), "install", "['record']", writing_files,
       "True"},
      {joined({"-install"}, field_args(kFields)), "install", "['record']", writing_files, "True"},
      {{"-port", "7002", "-dryrun"}, "modify", "['record']", writing_files, "True"},
      {{"-port", "7002"}, "modify", "['record']", writing_files, "True"},
      {{"-port", "7002"}, "modify", "['record']", writing_files, "False"},
      {joined({"-ensure"}, field_args(kWanted)), "ensure", "['record']", writing_files, "True"},
      {{"-restore", "-force", "-dryrun"}, "restore", "['record']", writing_files, "True"},
      {{"-restore", "-force"}, "restore", "['record']", writing_files, "True"},
      {{"-show"}, "show", "['consistent', 'record']", "['blocks', 'path']", "False"},
      {{"-recover", "-dryrun"}, "recover", "[]", "[]", "False"},
      {{"-recover"}, "recover", "[]", "[]", "False"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args.front() + " " + (s.args.size() > 1 ? s.args[1] : ""));
    const RunResult r = run(joined(joined({"-json"}, s.args), {p.dir}));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto got =
        query(p.root, r.out,
              {"sorted(set(d) & set(" + std::string(kKeysOfEveryMode) + "))",
               "sorted(set(d) - set(" + std::string(kKeysOfEveryMode) + "))", "d['schema']",
               "d['mode']", "d['status']", "d['error']", "d['changed']",
               "sorted(d['files'][0]) if d['files'] else []", "len(d['files'])", "d['journal']"});
    ASSERT_EQ(got.size(), 10u) << r.out;
    EXPECT_EQ(got[0], kKeysOfEveryMode);
    EXPECT_EQ(got[1], s.top_keys);
    EXPECT_EQ(got[2], "1");
    EXPECT_EQ(got[3], std::string("'") + s.mode + "'");
    EXPECT_EQ(got[4], "0");
    EXPECT_EQ(got[5], "None");
    EXPECT_EQ(got[6], s.changed);
    EXPECT_EQ(got[7], s.file_keys);
    EXPECT_EQ(got[8], std::string(s.mode) == "recover" ? "0" : "3");
    EXPECT_EQ(got[9], "None");
  }
}

// ---- busy: runs that take turns, locks, a process using a file --------

// Holds an exclusive flock on path while it lives.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << path;
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0) << path;
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

struct BusyCase {
  const char* name;
  std::function<std::unique_ptr<HeldLock>(const Product&)> hold;
  std::vector<std::string> wait;  // -wait and its value
  const char* code;
  const char* says;
  bool notice;  // the waiting notice comes after a second
};

TEST(BusyE2e, PastTheWaitEndsWithStatusEightAndARetryableCode) {
  const std::vector<BusyCase> cases = {
      // Another run holds the product (its turn is the lock of the
      // directory that holds the state directory).
      {"AnotherRun",
       [](const Product& p) { return std::make_unique<HeldLock>(p.dir); },
       {"-wait", "2"},
       "'busy'",
       "another run is still changing ",
       true},
      {"AnotherRunNoWait",
       [](const Product& p) { return std::make_unique<HeldLock>(p.dir); },
       {"-wait", "0"},
       "'busy'",
       "another run is still changing ",
       false},
      {"FileLocked",
       [](const Product& p) { return std::make_unique<HeldLock>(p.path("bin/b")); },
       {"-wait", "1"},
       "'locked'",
       "/p/bin/b is locked by another program; nothing was written",
       false},
  };
  for (const BusyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Product p({{kOther}, {kOther, kOther}, {kOther}});
    const auto held = c.hold(p);
    const auto before = snapshot(p.root.path());
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = run(joined(joined({"-port", "7002", "-force", "-json"}, c.wait), {p.dir}));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 8) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    const bool noticed =
        r.err.find("vxmodinstall: waiting for " + p.dir + ", another run is changing it\n") == 0;
    EXPECT_EQ(noticed, c.notice) << r.err;
    if (c.wait[1] == "0") {
      EXPECT_LT(took, std::chrono::seconds(1));
    }
    const auto got =
        query(p.root, r.out,
              {"d['status']", "d['error']['code']", "d['error']['retryable']", "d['changed']"});
    EXPECT_EQ(got, (std::vector<std::string>{"8", c.code, "True", "False"})) << r.out;
    EXPECT_EQ(snapshot(p.root.path()), before);
  }
}

// The later of two runs started at once waits for the earlier, then walks
// the product afresh: both succeed, in either order.
TEST(BusyE2e, TwoRunsAtOnceTakeTurnsAndBothSucceed) {
  for (int trial = 0; trial < 5; ++trial) {
    SCOPED_TRACE(trial);
    Product p({{kOther}, {kOther, kOther}, {kOther}});
    for (int i = 0; i < 40; ++i) {
      put(p.root, "p/more/f" + std::to_string(i), product_bytes({kOther, kOther}, 100000));
    }
    tooltest::Spawned first({"-port", "17101", "-force", p.dir}, -1, program_under_test());
    tooltest::Spawned second({"-port", "17102", "-force", p.dir}, -1, program_under_test());
    const RunResult a = first.wait();
    const RunResult b = second.wait();
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    const RunResult shown = run({"-show", p.dir});
    EXPECT_EQ(shown.status, 0) << shown.out << shown.err;
    const bool one =
        shown.out.find("one record: instance 'inst1', port 17101") != std::string::npos;
    const bool two =
        shown.out.find("one record: instance 'inst1', port 17102") != std::string::npos;
    EXPECT_TRUE(one || two) << shown.out;
  }
}

// -force goes past a process that maps a file, as past the daemon; the
// refusal names the option.
TEST(BusyE2e, AFileInUseRefusesWithStatusEightUnlessForced) {
  Product p({{kOther}, {kOther, kOther}, {kOther}});
  tooltest::Mapper mapper(p.path("lib/c"));
  ASSERT_TRUE(mapper.mapped());
  const auto before = snapshot(p.root.path());
  RunResult r = run({"-port", "7002", "-json", p.dir});
  EXPECT_EQ(r.status, 8) << r.err;
  EXPECT_NE(r.err.find("/p/lib/c is in use by process " + std::to_string(mapper.pid())),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("or use -force if you are certain"), std::string::npos) << r.err;
  const auto got =
      query(p.root, r.out, {"d['error']['code']", "d['error']['file'].endswith('/p/lib/c')"});
  EXPECT_EQ(got, (std::vector<std::string>{"'in-use'", "True"})) << r.out;
  EXPECT_EQ(snapshot(p.root.path()), before);
  r = run({"-port", "7002", "-force", p.dir});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(p.bytes(2) == product_bytes({kThird}));
}

// ---- where the state goes ----------------------------------------------

TEST(StateDirE2e, StatedirHoldsTheBackupsAndTheJournalOfEveryMode) {
  Product p({{kOther}, {kOther, kOther}, {kOther}});
  const std::string state = p.root / "var/lib/vxm";
  ::mkdir((p.root / "var").c_str(), 0755);
  ::mkdir((p.root / "var/lib").c_str(), 0755);
  RunResult r = run({"-port", "7002", "-force", "-statedir", state, p.dir});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(::stat(state.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_FALSE(exists(p.dir + "/.vxmodinstall"));
  char* real = ::realpath(p.path("bin/a").c_str(), nullptr);
  const std::string mirror = state + "/backup" + real;
  std::free(real);
  EXPECT_TRUE(read_file(mirror + ".orig") == product_bytes({kOther}));
  // -restore finds them there; -show and a writing run find a journal
  // there.
  r = run({"-restore", "-orig", "-force", "-dryrun", "-statedir", state, p.dir});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("port 7002 -> 7001"), std::string::npos) << r.out;
  write_file(state + "/journal", "j", 0600);
  r = run({"-show", "-statedir", state, p.dir});
  EXPECT_EQ(r.status, 4) << r.err;
  r = run({"-port", "7003", "-force", "-statedir", state, "-json", p.dir});
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_EQ(query(p.root, r.out, {"d['journal']", "d['error']['code']"}),
            (std::vector<std::string>{"'" + state + "/journal'", "'journal-pending'"}));
  ::unlink((state + "/journal").c_str());
  // A state directory that others may write is refused.
  ::chmod(state.c_str(), 0777);
  r = run({"-port", "7003", "-force", "-statedir", state, p.dir});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("is not owned by this user or is writable by others"), std::string::npos)
      << r.err;
  EXPECT_TRUE(p.bytes(0) == product_bytes({kThird}));
}

// Without -statedir: ".vxmodinstall" in the nearest directory that holds
// every operand, whatever their order; a later run on the whole product
// finds the backups there.
TEST(StateDirE2e, TheOperandsOrderNeverMovesIt) {
  const std::vector<std::vector<std::string>> orders = {{"bin", "lib"}, {"lib", "bin"}};
  for (const auto& order : orders) {
    SCOPED_TRACE(order.front());
    Product p({{kOther}, {kOther, kOther}, {kOther}});
    RunResult r = run({"-port", "7002", "-force", p.path(order[0]), p.path(order[1])});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists(p.dir + "/.vxmodinstall"));
    EXPECT_FALSE(exists(p.path("bin/.vxmodinstall")));
    EXPECT_FALSE(exists(p.path("lib/.vxmodinstall")));
    r = run({"-restore", "-orig", "-force", "-dryrun", p.dir});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(p.dir + "/.vxmodinstall/backup/"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("port 7002 -> 7001"), std::string::npos) << r.out;
  }
}

// ---- text lines, -quiet, options anywhere --------------------------------

TEST(TextE2e, EachChangedFieldNamedQuietKeepsTheSummaryOptionsAnywhere) {
  Product p({{kOther}, {kOther, kOther}, {""}});
  RunResult r = run({p.dir, "-port", "7002", "-admin", "other", "-dryrun"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(p.path("bin/a") + ": would write 1 block at 3000; backup " + p.dir +
                       "/.vxmodinstall/backup/"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(".orig; port 7001 -> 7002, admin 'vxadm' -> 'other'\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(p.path("lib/c") + ": would write 1 block at 3000; backup "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("; new record\n"), std::string::npos) << r.out;
  r = run({p.dir, "-quiet", "-port", "7002"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "3 files changed: instance 'inst1', port 7002, admin 'vxadm', insthome "
            "'/opt/vx/inst1', daemonhome '/opt/vx/inst1/info', accctl on\n");
  r = run({"-show", "-quiet", p.dir});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "3 files, 4 blocks: one record: instance 'inst1', port 7002, admin 'vxadm', insthome "
            "'/opt/vx/inst1', daemonhome '/opt/vx/inst1/info', accctl on\n");
  // A failure says the same with -quiet.
  const RunResult loud = run({"-install", "-instance", "x", "-port", "1", "-admin", "a",
                              "-insthome", "/h", "-daemonhome", "/d", "-accctl", p.dir});
  const RunResult quiet = run({"-install", "-quiet", "-instance", "x", "-port", "1", "-admin", "a",
                               "-insthome", "/h", "-daemonhome", "/d", "-accctl", p.dir});
  EXPECT_EQ(loud.status, 6);
  EXPECT_EQ(quiet.status, loud.status);
  EXPECT_EQ(quiet.err, loud.err);
  // "--" ends the options: a product path may begin with "-".
  ::rename(p.dir.c_str(), (p.root / "-json").c_str());
  char* cwd = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(p.root.path().c_str()), 0);
  r = run({"-show", "--", "-json"});
  EXPECT_EQ(::chdir(cwd), 0);
  std::free(cwd);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("-json/lib/c: 1 block, 1 installed; instance 'inst1', port 7002\n"),
            std::string::npos)
      << r.out;
}

// ---- bytes that are no UTF-8 -----------------------------------------------

TEST(JsonE2e, BytesComeBackWithSurrogateescapeAndDifferFromTheirLetters) {
  Product p;
  const std::vector<std::string> odd = {"in\xffst", "7001", "\xc3\xbf\x01", "/h\x80", "/d", "Y"};
  RunResult r = run(joined(joined({"-ensure", "-json"}, field_args(odd)), {p.dir}));
  ASSERT_EQ(r.status, 0) << r.err;
  // 0xff is written \udcff, the letter U+00FF as itself.
  EXPECT_NE(r.out.find("\"instance\":\"in\\udcffst\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"admin\":\"\xc3\xbf\\u0001\""), std::string::npos) << r.out;
  const auto got = query(p.root, r.out,
                         {"d['record']['instance'].encode('utf-8', 'surrogateescape')",
                          "d['record']['admin'].encode('utf-8', 'surrogateescape')",
                          "d['files'][0]['after']['insthome'].encode('utf-8', 'surrogateescape')"});
  EXPECT_EQ(got, (std::vector<std::string>{"b'in\\xffst'", "b'\\xc3\\xbf\\x01'", "b'/h\\x80'"}));
}

// ---- -recover -dryrun --------------------------------------------------

// A run cut short after it wrote bin/a and lib/c: the dry run names the
// journal and the files it would put back, writes nothing and ends as the
// real run then does.
TEST(RecoverE2e, DryRunNamesTheJournalAndItsFilesAndWritesNothing) {
  Product p({{kThird}, {kOther, kOther}, {kThird}});
  leave_journal(p.dir + "/.vxmodinstall", {p.path("bin/a"), p.path("lib/c")}, kOther, kThird);
  const std::string journal = resolved(p.dir) + "/.vxmodinstall/journal";
  const auto before = snapshot(p.root.path());
  RunResult dry = run({"-recover", "-dryrun", p.dir});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(snapshot(p.root.path()), before);
  EXPECT_NE(dry.out.find(resolved(p.path("bin/a")) + ": would be put back\n"), std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find(resolved(p.path("lib/c")) + ": would be put back\n"), std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("vxmodinstall: would play back " + journal +
                         ": 2 files to restore of 2 "
                         "listed\n"),
            std::string::npos)
      << dry.out;
  dry = run({"-recover", "-dryrun", "-json", p.dir});
  EXPECT_EQ(
      query(p.root, dry.out,
            {"d['mode']", "d['dryrun']", "d['changed']", "d['journal']",
             "[(f['path'].endswith(('/bin/a', '/lib/c')), f['restored']) for f in d['files']]",
             "sorted(d['files'][0])"}),
      (std::vector<std::string>{"'recover'", "True", "True", "'" + journal + "'",
                                "[(True, True), (True, True)]", "['path', 'restored']"}));
  const RunResult real = run({"-recover", "-json", p.dir});
  EXPECT_EQ(real.status, dry.status) << real.err;
  EXPECT_EQ(query(p.root, real.out, {"d['changed']", "d['journal']"}),
            (std::vector<std::string>{"True", "None"}));
  EXPECT_TRUE(p.bytes(0) == product_bytes({kOther}));
  EXPECT_TRUE(p.bytes(2) == product_bytes({kOther}));
}

// After the crash lib/c was replaced by a copy (cp -p c t && mv t c): the
// journal is kept for it, bin/a is put back all the same, and the text and
// the JSON say so (code "damaged", the file that stays named), the dry
// run as the real run.
TEST(RecoverE2e, AJournalKeptForOneFileNamesTheFilesPutBack) {
  Product p({{kThird}, {kOther, kOther}, {kThird}});
  leave_journal(p.dir + "/.vxmodinstall", {p.path("bin/a"), p.path("lib/c")}, kOther, kThird);
  write_file(p.path("lib/c.t"), p.bytes(2));
  ASSERT_EQ(::rename(p.path("lib/c.t").c_str(), p.path("lib/c").c_str()), 0);
  const std::string a = resolved(p.path("bin/a"));
  const std::string c = resolved(p.path("lib/c"));
  const std::vector<std::string> exprs = {"d['status']",
                                          "d['changed']",
                                          "[(f['path'], f['restored']) for f in d['files']]",
                                          "d['error']['code']",
                                          "d['error']['file']",
                                          "d['journal'] is not None"};
  for (const bool dry : {true, false}) {
    std::vector<std::string> args = {"-recover", "-json", p.dir};
    if (dry) args.push_back("-dryrun");
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(query(p.root, r.out, exprs),
              (std::vector<std::string>{"3", "True", "[('" + a + "', True), ('" + c + "', False)]",
                                        "'damaged'", "'" + c + "'", "True"}))
        << r.out;
    EXPECT_NE(
        r.err.find(std::string("1 other file ") + (dry ? "would be" : "was") + " put back: " + a),
        std::string::npos)
        << r.err;
    if (dry) {
      const RunResult text = run({"-recover", "-dryrun", p.dir});
      EXPECT_EQ(text.status, 3) << text.err;
      EXPECT_NE(text.out.find(a + ": would be put back\n"), std::string::npos) << text.out;
    }
  }
  EXPECT_TRUE(p.bytes(0) == product_bytes({kOther}));
  EXPECT_TRUE(p.bytes(2) == product_bytes({kThird}));
}

}  // namespace
