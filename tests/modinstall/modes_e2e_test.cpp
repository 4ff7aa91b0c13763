// vxmodinstall run as a program on generated product trees: every mode,
// every refusal (with the dry run beside the real run), all or none when
// one file fails at a step, signals, journals and JSON read back by a JSON
// parser.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "modinstall_test_util.h"

namespace {

using namespace mitest;

const std::string kRecord = record_of(kFields);
// Field 1 is the port, so this record differs from kRecord in nothing else and has the same
// length.
const std::string kPorted = record_of(fields_with(1, "7002"));

// A product: two programs (one with two blocks), a library with a link to
// it, a hard link, a text file without a block, and a backup that
// vxpatchinst left beside the library.
struct Product {
  // Declared before dir, which is built from it; members are initialized in this order.
  TempDir root;
  std::string dir = root / "p";
  // Filled by add() alone. The links, the text file and the .orig file are not in it, so holds()
  // does not look at them. The bytes are those first written, with a record if the product was
  // made with one.
  std::map<std::string, std::string> pristine;  // relative path -> bytes

  // An empty rec leaves the blocks as built. The numbers passed along put the blocks at different
  // offsets, 5000 for the tool and 200 for the library, so that the reports can be told apart.
  explicit Product(const std::string& rec = "") {
    add("bin/prog", product_bytes({rec}));
    add("bin/tool", product_bytes({rec, rec}, 5000));
    add("lib/libx.so.1", product_bytes({rec}, 200));
    // This backup holds a block of its own, yet the runs must not treat it as a part of the
    // product: the reports below list three files.
    put(root, "p/lib/libx.so.1.orig", product_bytes({""}, 200));
    put(root, "p/share/doc.txt", "no block in here\n");
    ::symlink("libx.so.1", (dir + "/lib/libx.so").c_str());
    ::link((dir + "/bin/prog").c_str(), (dir + "/lib/prog.hard").c_str());
  }
  void add(const std::string& rel, const std::string& bytes) {
    put(root, "p/" + rel, bytes);
    pristine[rel] = bytes;
  }
  std::string path(const std::string& rel) const { return dir + "/" + rel; }
  // Every file with a block holds rec in every block (empty: as built).
  bool holds(const std::string& rec) const {
    for (const auto& [rel, bytes] : pristine) {
      const std::string now = read_file(path(rel));
      // For a record, the expected bytes are made from the first ones, so a stray change anywhere
      // else in the file fails the comparison too.
      if (now != (rec.empty() ? bytes : with_record_everywhere(bytes, rec))) return false;
    }
    return true;
  }
  // bytes with rec at the start of every block (found by its tail).
  static std::string with_record_everywhere(std::string bytes, const std::string& rec) {
    // The text behind the record area is the same whether or not a record is installed, so it
    // marks a block in either state.
    const std::string tail = block_text().substr(kAreaLen);
    for (size_t at = 0; (at = bytes.find(tail, at)) != std::string::npos; at += tail.size()) {
      // A block at 3000 has its tail at 5592, and 5592 - 2592 leads back to 3000. The replacement
      // has the length of what it replaces, so positions stay valid. Just rec.size() bytes change:
      // over a longer old record, the end of that one would remain.
      bytes.replace(at - kAreaLen, rec.size(), rec);
    }
    return bytes;
  }
  // The backup tree repeats the full real path: /t/p/bin/prog is kept under
  // /t/p/.vxmodinstall/backup/t/p/bin/prog. The caller adds ".orig" or ".bak". The file must
  // exist, because realpath gives null for a missing one.
  std::string mirror(const std::string& rel) const {
    char* real = ::realpath(path(rel).c_str(), nullptr);
    std::string out = dir + "/.vxmodinstall/backup" + real;
    std::free(real);
    return out;
  }
  // Length of the part of a block in front of the tail that with_record_everywhere searches for; a
  // wrong value would put the record in the wrong place.
  static constexpr size_t kAreaLen = 2592;
};

// f holds instance, port, admin, insthome, daemonhome and the switch, in that order. The last
// becomes an option without a value: "Y" gives -accctl, anything else -noaccctl.
std::vector<std::string> install_args(const std::vector<std::string>& f = kFields) {
  return {"-install", "-instance",   f[0], "-port",
          f[1],       "-admin",      f[2], "-insthome",
          f[3],       "-daemonhome", f[4], f[5] == "Y" ? "-accctl" : "-noaccctl"};
}

// Appends to a copy. Product paths go in this way because options must stand before them on the
// command line.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Takes one product through its whole life. The steps build on each other: the modify needs the
// installed record, the first restore needs the .bak files that the modify made, and the second
// needs the .orig files from the install.
TEST(ModinstallE2e, InstallShowModifyRestoreRecover) {
  Product p;
  const auto untouched = snapshot(p.dir + "/share");
  RunResult r = run(with(install_args(), {p.dir}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(p.holds(kRecord));
  // Five names lead to the three files, as the library has a symbolic link and the program a hard
  // link; each file is counted once.
  EXPECT_NE(r.out.find("3 files changed: instance 'inst1', port 7001"), std::string::npos) << r.out;
  // The backups are in the mirror, whole, mode 0400; nothing beside the files.
  for (const auto& [rel, bytes] : p.pristine) {
    EXPECT_TRUE(read_file(p.mirror(rel) + ".orig") == bytes) << rel;
    EXPECT_EQ(tooltest::mode_of(p.mirror(rel) + ".orig") & 07777, 0400u) << rel;
  }
  EXPECT_EQ(tooltest::list_dir(p.dir + "/bin"), (std::vector<std::string>{"prog", "tool"}));
  EXPECT_EQ(tooltest::mode_of(p.dir + "/.vxmodinstall") & 07777, 0700u);
  EXPECT_FALSE(exists(p.dir + "/.vxmodinstall/journal"));
  EXPECT_EQ(snapshot(p.dir + "/share"), untouched);

  // Installing the same record again writes nothing.
  const auto installed = snapshot(p.root.path());
  r = run(with(install_args(), {p.dir}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "vxmodinstall: nothing to change\n");
  EXPECT_EQ(snapshot(p.root.path()), installed);

  r = run({"-show", p.dir});
  EXPECT_EQ(r.status, 0) << r.err;
  // The symbolic link, the hard link, the text file and the old .orig file must not appear, so the
  // whole output is compared.
  EXPECT_EQ(r.out, cat(p.dir, "/bin/prog: 1 block, 1 installed; instance 'inst1', port 7001\n",
                       p.dir, "/bin/tool: 2 blocks, 2 installed; instance 'inst1', port 7001\n",
                       p.dir, "/lib/libx.so.1: 1 block, 1 installed; instance 'inst1', port 7001\n",
                       "3 files, 4 blocks: one record: instance 'inst1', port 7001, admin "
                       "'vxadm', insthome '/opt/vx/inst1', daemonhome '/opt/vx/inst1/info', "
                       "accctl on\n"));

  tooltest::ClosedPort nobody;  // the probe finds nothing listening there
  r = run({"-port", "7002", "-force", p.dir});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(p.holds(kPorted));
  for (const auto& [rel, bytes] : p.pristine) {
    // The second change saves the state just before it as .bak, while .orig still holds the file
    // as it was before the first install.
    EXPECT_TRUE(read_file(p.mirror(rel) + ".bak") ==
                Product::with_record_everywhere(bytes, kRecord));
    EXPECT_TRUE(read_file(p.mirror(rel) + ".orig") == bytes);
  }
  const auto modified = snapshot(p.root.path());
  // Runs without -force and must still succeed, as there is nothing to write.
  r = run({"-port", "7002", p.dir});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "vxmodinstall: nothing to change\n");
  EXPECT_EQ(snapshot(p.root.path()), modified);

  // A part of the product is a product too.
  r = run({"-show", p.path("lib")});
  EXPECT_EQ(r.status, 0) << r.err;

  r = run({"-restore", "-force", p.dir});  // from .bak: the installed record
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(p.holds(kRecord));
  r = run({"-restore", "-orig", "-force", "-nobackup", p.dir});
  ASSERT_EQ(r.status, 0) << r.err;
  // An empty record means the bytes as built, so the install and the changes after it have left no
  // trace in the files.
  EXPECT_TRUE(p.holds(""));
  r = run({"-show", p.dir});
  // Blocks without a record are no error of the run: -show has a status of its own, 4, for a
  // product without a single common record.
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, cat("vxmodinstall: ", p.dir, " holds no single record\n"));

  r = run({"-recover", p.dir});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "vxmodinstall: nothing to recover\n");
}

// A file that starts with a block's tail holds no block there (it would
// start before the file): -install writes the product's blocks and leaves
// that file alone, as vxpatchinst does ("Can't find pattern"), and show
// does not list it.
TEST(ModinstallE2e, AFileStartingWithATailIsNoProductFile) {
  Product p;
  const std::string tail_first = block_text().substr(100) + "rest of the file\n";
  put(p.root, "p/share/tail-first", tail_first);
  const RunResult r = run(with(install_args(), {p.dir}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(p.holds(kRecord));
  EXPECT_TRUE(read_file(p.path("share/tail-first")) == tail_first);
  for (const bool json : {false, true}) {
    const RunResult shown = run(json ? std::vector<std::string>{"-show", "-json", p.dir}
                                     : std::vector<std::string>{"-show", p.dir});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out.find("tail-first"), std::string::npos) << shown.out;
  }
}

TEST(ModinstallE2e, ShowJsonReadsBackWithAJsonParser) {
  Product p(kRecord);
  // A name with a control byte and a byte that is no UTF-8, and a record
  // field with a quote and a non-ASCII letter.
  const std::string odd = record_of({"in\"st", "7001", "adm\xc3\xa9", "/h", "/d", "N"});
  p.add("bin/we\x01ird\xff", product_bytes({odd}));
  const RunResult r = run({"-show", "-json", p.dir});
  EXPECT_EQ(r.status, 4);
  write_file(p.root / "out.json", r.out);
  const RunResult parsed = python(
      "import json, sys\n"
      "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
      "print(d['consistent'], d['record'], d['journal'])\n"
      "for f in d['files']:\n"
      "  print(f['path'].encode('utf-8', 'surrogateescape').split(b'/p/', 1)[1], "
      "[(b['offset'], b['state'], b['record'] and "
      "b['record']['port']) for b in f['blocks']])\n"
      "print(ascii(d['files'][0]['blocks'][0]['record']))\n",
      p.root / "out.json");
  ASSERT_EQ(parsed.status, 0) << parsed.err << r.out;
  EXPECT_EQ(parsed.out,
            "False None None\n"
            "b'bin/prog' [(3000, 'installed', 7001)]\n"
            "b'bin/tool' [(5000, 'installed', 7001), (13691, 'installed', 7001)]\n"
            "b'bin/we\\x01ird\\xff' [(3000, 'installed', 7001)]\n"
            "b'lib/libx.so.1' [(200, 'installed', 7001)]\n"
            "{'instance': 'inst1', 'port': 7001, 'admin': 'vxadm', 'insthome': '/opt/vx/inst1', "
            "'daemonhome': '/opt/vx/inst1/info', 'accctl': True}\n");
  const RunResult consistent = run({"-show", "-json", p.path("lib")});
  EXPECT_EQ(consistent.status, 0) << consistent.err;
  write_file(p.root / "lib.json", consistent.out);
  const RunResult lib = python(
      "import json, sys\nd = json.load(open(sys.argv[1]))\n"
      "print(d['consistent'], d['record']['port'], d['record']['accctl'], len(d['files']))\n",
      p.root / "lib.json");
  // The library and the hard link to the program (met first here).
  EXPECT_EQ(lib.out, "True 7001 True 2\n") << lib.err;
  // A pending journal: no record of the product until it is recovered,
  // though every block still holds one.
  ::mkdir((p.dir + "/.vxmodinstall").c_str(), 0700);
  write_file(p.dir + "/.vxmodinstall/journal", "j", 0600);
  const RunResult pending = run({"-show", "-json", p.path("lib")});
  EXPECT_EQ(pending.status, 4) << pending.err;
  write_file(p.root / "pending.json", pending.out);
  const RunResult journal = python(
      "import json, sys\nd = json.load(open(sys.argv[1]))\n"
      "print(d['consistent'], d['record'], d['journal'].endswith('/p/.vxmodinstall/journal'))\n",
      p.root / "pending.json");
  EXPECT_EQ(journal.out, "False None True\n") << journal.err << pending.out;
  ::unlink((p.dir + "/.vxmodinstall/journal").c_str());
  // The odd record's fields, parsed back.
  const RunResult odd_out = run({"-show", "-json", p.path("bin/we\x01ird\xff")});
  write_file(p.root / "odd.json", odd_out.out);
  const RunResult odd_parsed =
      python("import json, sys\nd = json.load(open(sys.argv[1]))\nprint(ascii(d['record']))\n",
             p.root / "odd.json");
  EXPECT_EQ(odd_parsed.out,
            "{'instance': 'in\"st', 'port': 7001, 'admin': 'adm\\xe9', 'insthome': '/h', "
            "'daemonhome': '/d', 'accctl': False}\n")
      << odd_parsed.err;
}

TEST(ModinstallE2e, DryRunReportsWhatTheRunWouldWriteAndWritesNothing) {
  Product p(kRecord);
  const auto before = snapshot(p.root.path());
  RunResult r = run({"-port", "7002", "-force", "-dryrun", "-json", p.dir});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(snapshot(p.root.path()), before) << names_of(snapshot(p.root.path()));
  write_file(p.root / "dry.json", r.out);
  const RunResult parsed = python(
      "import json, sys\nd = json.load(open(sys.argv[1]))\n"
      "print(d['dryrun'], d['record']['port'])\n"
      "for f in d['files']: print(f['path'].split('/p/')[1], f['backup'].split('/p/')[-1], "
      "[b['offset'] for b in f['blocks']], f['changed'], f['before']['port'], "
      "f['after']['port'])\n",
      p.root / "dry.json");
  EXPECT_EQ(parsed.out,
            "True 7002\nbin/prog bin/prog.orig [3000] True 7001 7002\nbin/tool bin/tool.orig "
            "[5000, 13691] True 7001 7002\nlib/libx.so.1 lib/libx.so.1.orig [200] True 7001 "
            "7002\n")
      << parsed.err;
  ::unlink((p.root / "dry.json").c_str());
  r = run({"-port", "7002", "-force", "-json", p.dir});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(p.holds(kPorted));
}

// ---- refusals: each status, the real run and the dry run alike ----------

struct Refusal {
  const char* name;
  std::string rec;  // what every block of the product holds ("" pristine)
  std::function<void(Product&)> setup;
  std::function<std::vector<std::string>(Product&)> args;
  int status;
  std::string says;
  bool dry;          // the mode takes -dryrun
  const char* code;  // the "code" of the JSON report's "error"
};

// The four bytes after "pid=" contain zeros, so the string is built with its length; a plain
// literal would end at the first of them.
std::string reply_for(const std::string& instance) {
  return "HTTP/1.0 200 msg=OK&ident=Vorlaxen 7.0&instance=" + instance +
         "&pid=" + std::string("\x10\x20\x00\x00", 4) + "&end";
}

// A product file with one block holding rec and a block's tail right
// behind it.
std::string with_tail_behind_block(const std::string& rec) {
  std::string bytes = product_bytes({rec});
  bytes.insert(3000 + block_text().size(), block_text().substr(Product::kAreaLen));
  return bytes;
}

TEST(ModinstallE2e, RefusalsWriteNothingAndTheDryRunEndsTheSameWay) {
  std::unique_ptr<tooltest::FakeDaemon> daemon;
  const std::vector<Refusal> cases = {
      {"OctalPort", kRecord, nullptr,
       [](Product& p) {
         return std::vector<std::string>{"-port", "07100", p.dir};
       },
       255, "vxmodinstall: port '07100' is not a decimal number from 0 to 65535", true, "usage"},
      {"NoBlock", "",
       [](Product& p) {
         for (auto& [rel, b] : p.pristine) write_file(p.path(rel), "plain");
       },
       [](Product& p) {
         return std::vector<std::string>{"-port", "1", p.dir};
       },
       6, " carries a placeholder block", true, "not-a-product"},
      {"NotInstalled", "", nullptr,
       [](Product& p) {
         return std::vector<std::string>{"-port", "1", p.dir};
       },
       6, "use -install", true, "no-record"},
      {"FilesDisagree", kRecord,
       [](Product& p) {
         write_file(p.path("bin/tool"), product_bytes({kPorted, kPorted}, 5000));
       },
       [](Product& p) {
         return std::vector<std::string>{"-admin", "x", p.dir};
       },
       6, "hold different records", true, "disagreeing"},
      {"BlocksOfOneFileDisagree", kRecord,
       [](Product& p) {
         write_file(p.path("bin/tool"), product_bytes({kRecord, kPorted}, 5000));
       },
       [](Product& p) {
         return std::vector<std::string>{"-admin", "x", p.dir};
       },
       6, "its blocks hold different records", true, "disagreeing"},
      {"EveryFileDisagreesWithItself", kRecord,
       [](Product& p) {
         for (const char* rel : {"bin/prog", "lib/libx.so.1"})
           write_file(p.path(rel), product_bytes({kRecord, kPorted}));
         write_file(p.path("bin/tool"), product_bytes({kPorted, kRecord}, 5000));
       },
       [](Product& p) {
         return std::vector<std::string>{"-admin", "x", p.dir};
       },
       6, "its blocks hold different records", true, "disagreeing"},
      {"Malformed", kRecord,
       [](Product& p) {
         write_file(p.path("lib/libx.so.1"),
                    product_bytes({record_of(fields_with(1, "07001"))}, 200));
       },
       [](Product& p) {
         return std::vector<std::string>{"-port", "7003", p.dir};
       },
       6, "is malformed", true, "malformed"},
      // A tail right behind bin/prog's block makes a second block whose
      // record area lies in the first one's marker text: writing either
      // would leave a file that every later run refuses.
      {"InstallOverlappingBlocks", "",
       [](Product& p) { write_file(p.path("bin/prog"), with_tail_behind_block("")); },
       [](Product& p) { return with(install_args(), {p.dir}); }, 3,
       "/p/bin/prog overlap at 3000 and 8599; nothing was written\n", true, "malformed"},
      {"ModifyOverlappingBlocks", kRecord,
       [](Product& p) { write_file(p.path("bin/prog"), with_tail_behind_block(kRecord)); },
       [](Product& p) {
         return std::vector<std::string>{"-admin", "x", p.dir};
       },
       3, "/p/bin/prog overlap at 3000 and 8599; nothing was written\n", true, "malformed"},
      {"InstallOverAnother", kRecord, nullptr,
       [](Product& p) { return with(install_args(fields_with(0, "other")), {p.dir}); }, 6,
       "holds another record", true, "other-record"},
      {"DaemonAnswers", "",
       [&daemon](Product& p) {
         daemon = std::make_unique<tooltest::FakeDaemon>(
             tooltest::FakeDaemon::Mode::kReply, std::vector<std::string>{reply_for("inst1")});
         const std::string rec = record_of(fields_with(1, std::to_string(daemon->port())));
         for (auto& [rel, b] : p.pristine)
           write_file(p.path(rel), Product::with_record_everywhere(b, rec));
       },
       [](Product& p) {
         return std::vector<std::string>{"-port", "7003", p.dir};
       },
       5, "vxmodinstall: a running daemon may be using the file", true, "daemon-running"},
      {"JournalPending", kRecord,
       [](Product& p) {
         ::mkdir((p.dir + "/.vxmodinstall").c_str(), 0700);
         write_file(p.dir + "/.vxmodinstall/journal", "j", 0600);
       },
       [](Product& p) {
         return std::vector<std::string>{"-port", "7003", "-force", p.path("lib")};
       },
       7, "run vxmodinstall -recover first", true, "journal-pending"},
      {"StateDirOthersMayWrite", kRecord,
       [](Product& p) {
         ::mkdir((p.dir + "/.vxmodinstall").c_str(), 0700);
         ::chmod((p.dir + "/.vxmodinstall").c_str(), 0777);
       },
       [](Product& p) {
         return std::vector<std::string>{"-port", "7003", "-force", p.dir};
       },
       3, "is not owned by this user or is writable by others", true, "io"},
      {"BackupDirIsALink", kRecord,
       [](Product& p) {
         ::mkdir((p.dir + "/.vxmodinstall").c_str(), 0700);
         ::mkdir((p.root / "elsewhere").c_str(), 0700);
         ::symlink((p.root / "elsewhere").c_str(), (p.dir + "/.vxmodinstall/backup").c_str());
       },
       [](Product& p) {
         return std::vector<std::string>{"-port", "7003", "-force", p.dir};
       },
       3, "/.vxmodinstall/backup is not a directory", true, "io"},
      {"BackupInTheWayIsADirectory", kRecord,
       [](Product& p) {
         ::mkdir((p.dir + "/.vxmodinstall").c_str(), 0700);
         const std::string orig = p.mirror("lib/libx.so.1") + ".orig";
         put(p.root, orig.substr(p.root.path().size() + 1) + "/x", "");
         put(p.root, (p.mirror("lib/libx.so.1") + ".bak/x").substr(p.root.path().size() + 1), "");
       },
       [](Product& p) {
         return std::vector<std::string>{"-port", "7003", "-force", p.dir};
       },
       3, "Is a directory", true, "io"},
      {"RestoreWithoutBackup", kRecord, nullptr,
       [](Product& p) {
         return std::vector<std::string>{"-restore", "-force", p.dir};
       },
       6, "has no backup", true, "no-record"},
      {"ShowPristine", "", nullptr,
       [](Product& p) {
         return std::vector<std::string>{"-show", p.dir};
       },
       4, "holds no single record", false, "no-record"},
      {"ShowJournal", kRecord,
       [](Product& p) {
         ::mkdir((p.dir + "/.vxmodinstall").c_str(), 0700);
         write_file(p.dir + "/.vxmodinstall/journal", "j", 0600);
       },
       [](Product& p) {
         return std::vector<std::string>{"-show", p.path("bin")};
       },
       4, "is pending; run vxmodinstall -recover", false, "journal-pending"},
      {"RecoverForgedJournal", kRecord,
       [](Product& p) {
         ::mkdir((p.dir + "/.vxmodinstall").c_str(), 0700);
         write_file(p.dir + "/.vxmodinstall/journal", "vxmodinstall journal 1\nforged", 0600);
       },
       [](Product& p) {
         return std::vector<std::string>{"-recover", p.dir};
       },
       3, "is not played back", false, "io"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    Product p(c.rec);
    if (c.setup) c.setup(p);
    const auto before = snapshot(p.root.path());
    const std::vector<std::string> args = c.args(p);
    const RunResult real = run(args);
    EXPECT_EQ(real.status, c.status) << real.err;
    EXPECT_NE(real.err.find(c.says), std::string::npos) << real.err;
    // A failed step's message says on each line whose it is (a daemon's
    // refusal quotes the daemon's own lines).
    for (size_t at = 0; c.status == 3 && at < real.err.size(); at = real.err.find('\n', at) + 1) {
      EXPECT_EQ(real.err.compare(at, 14, "vxmodinstall: "), 0) << "line at " << at << real.err;
    }
    EXPECT_EQ(snapshot(p.root.path()), before) << names_of(snapshot(p.root.path()));
    if (c.dry) {
      std::vector<std::string> dry_args = args;
      dry_args.insert(dry_args.begin(), "-dryrun");
      const RunResult dry = run(dry_args);
      EXPECT_EQ(dry.status, real.status);
      EXPECT_EQ(dry.err, real.err);
      EXPECT_EQ(snapshot(p.root.path()), before);
    }
    // With -json (after the operands too) the one JSON object on standard
    // output tells the same failure; the message stays on standard error.
    std::vector<std::string> json_args = args;
    json_args.push_back("-json");
    const RunResult json = run(json_args);
    EXPECT_EQ(json.status, real.status);
    EXPECT_EQ(json.err, real.err);
    EXPECT_EQ(snapshot(p.root.path()), before);
    write_file(p.root / "out.json", json.out);
    const RunResult parsed = python(
        "import json, sys\nd = json.load(open(sys.argv[1]))\ne = d['error']\n"
        "print(d['schema'], d['status'], d['changed'], e['code'], e['retryable'], "
        "e['message'].endswith('\\n'))\nsys.stdout.write(e['message'])\n",
        p.root / "out.json");
    ASSERT_EQ(parsed.status, 0) << parsed.err << json.out;
    const bool retryable = std::string(c.code) == "daemon-running";
    EXPECT_EQ(parsed.out, cat("1 ", std::to_string(c.status), " False ", c.code, " ",
                              retryable ? "True" : "False", " False\n",
                              real.err.substr(0, real.err.size() - 1)));
    daemon.reset();
  }
}

// Where the state directory cannot be made, the dry run fails as the real
// run does, with backups or without (the journal needs the directory).
TEST(ModinstallE2e, DryRunFailsWhereTheStateDirectoryCannotBeMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "chattr +i needs root";
  for (const bool backup : {true, false}) {
    SCOPED_TRACE(backup ? "with backups" : "-nobackup");
    Product p(kRecord);
    // Declared after p and so destroyed before it, while the directory it froze still exists.
    ScopedImmutable frozen(p.dir);
    if (!frozen.ok()) GTEST_SKIP() << "chattr +i is not available on this file system";
    std::vector<std::string> args = {"-port", "7003", "-force", p.dir};
    if (!backup) args.insert(args.begin(), "-nobackup");
    const RunResult real = run(args);
    EXPECT_EQ(real.status, 3) << real.err;
    EXPECT_NE(real.err.find("can't create directory " + p.dir + "/.vxmodinstall: "),
              std::string::npos)
        << real.err;
    args.insert(args.begin(), "-dryrun");
    const RunResult dry = run(args);
    EXPECT_EQ(dry.status, real.status) << dry.out;
    // The same text is required, so the dry run has to find out why the directory cannot be made,
    // and not merely that it is absent.
    EXPECT_EQ(dry.err, real.err);
    EXPECT_TRUE(p.holds(kRecord));
  }
}

// Out of descriptors at each step in turn (a lower limit on open files
// for each run): a system step that fails ends with status 3 and messages
// of the program's own, never with the command line's 255.
TEST(ModinstallE2e, OutOfDescriptorsIsAFailedSystemStep) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own checks (of a virtual call, say) probe memory
  // through a pipe: out of descriptors they report errors of their own.
  GTEST_SKIP() << "the sanitizer runtime needs free descriptors; the release build runs this";
#endif
  Product p(kRecord);
  const auto before = snapshot(p.root.path());
  bool failed = false;
  // The range runs from too few descriptors to enough, so the shortage moves through the steps of
  // the run one after another.
  for (int limit = 4; limit <= 40; ++limit) {
    SCOPED_TRACE("open files limit " + std::to_string(limit));
    // The shell lowers the limit for itself and then becomes the tool through exec: "$0" is the
    // program and "$@" its arguments, so the test process keeps its own limit. Without -force the
    // run also includes the probe for a daemon.
    tooltest::Spawned s({"-c", "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\"",
                         VXMODINSTALL_BIN, "-port", "7003", "-dryrun", p.dir},
                        -1, "/bin/sh");
    const RunResult r = s.wait();
    // Below the descriptors that the test's own parent passed on, the
    // program cannot even be loaded.
    if (r.status == 127 && r.err.find("error while loading shared libraries") != std::string::npos)
      continue;
    EXPECT_TRUE(r.status == 0 || r.status == 3) << r.status << " " << r.err;
    for (size_t at = 0; r.status != 0 && at < r.err.size(); at = r.err.find('\n', at) + 1) {
      EXPECT_EQ(r.err.compare(at, 14, "vxmodinstall: "), 0) << r.err;
    }
    // Remembers that some limit did hurt. Without it the test would pass even if each run had
    // enough descriptors and nothing was checked.
    failed = failed || r.status == 3;
    EXPECT_EQ(snapshot(p.root.path()), before);
  }
  EXPECT_TRUE(failed) << "no limit made a step fail";
}

TEST(ModinstallE2e, ForceGoesOnWhileTheDaemonAnswers) {
  tooltest::FakeDaemon daemon(tooltest::FakeDaemon::Mode::kReply, {reply_for("inst1")});
  const std::string rec = record_of(fields_with(1, std::to_string(daemon.port())));
  Product p(rec);
  RunResult r = run({"-admin", "other", "-nobackup", p.dir});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(daemon.connections(), 1);  // one probe for the whole product
  r = run({"-admin", "other", "-nobackup", "-force", p.dir});
  EXPECT_EQ(r.status, 0) << r.err;
  // Still one connection: with -force the daemon is not asked at all.
  EXPECT_EQ(daemon.connections(), 1);
  EXPECT_TRUE(p.holds(record_of({"inst1", std::to_string(daemon.port()), "other", "/opt/vx/inst1",
                                 "/opt/vx/inst1/info", "Y"})));
}

// ---- all or none ----------------------------------------------------------

// Three files, the second in a directory of its own and with its block far
// into the file.
struct ThreeFiles {
  TempDir root;
  std::string dir = root / "p";
  std::vector<std::string> rel = {"a/one", "b/two", "c/three"};
  std::vector<std::string> before;
  ThreeFiles() {
    for (size_t i = 0; i < rel.size(); ++i) {
      // The second block lies at 200000, beyond the limit of 100000 bytes that the write step
      // sets, while the blocks at 1000 lie below it. So the failure hits the second file when the
      // first can already be written.
      before.push_back(product_bytes({kRecord}, i == 1 ? 200000 : 1000));
      put(root, "p/" + rel[i], before.back());
    }
  }
  std::string path(size_t i) const { return dir + "/" + rel[i]; }
  bool unchanged() const {
    for (size_t i = 0; i < rel.size(); ++i)
      if (read_file(path(i)) != before[i]) return false;
    return true;
  }
};

// Makes the second of three files fail at opening, at its backup and at writing. In each case the
// run must end with the files as they were, name the file at fault and leave no journal.
TEST(ModinstallE2e, OneFileFailingAtAnyStepChangesNoFile) {
  struct Step {
    const char* name;
    // Sets up the failure and returns a guard that ends it. The guards have different types, so
    // the pointer is to void and carries the function that deletes the right one.
    std::function<std::unique_ptr<void, void (*)(void*)>(ThreeFiles&)> fail;
    std::vector<std::string> extra;
    std::string says;
  };
  // The backup step has nothing to undo, but a unique_ptr with a function pointer as deleter must
  // be given one; for a null pointer it is not called.
  const auto none = [](void*) {};
  const Step steps[] = {
      {"Open",
       [](ThreeFiles& t) {
         auto* guard = new ScopedImmutable(t.path(1));
         if (!guard->ok()) ADD_FAILURE() << "chattr +i is not available here";
         return std::unique_ptr<void, void (*)(void*)>(
             guard, [](void* g) { delete static_cast<ScopedImmutable*>(g); });
       },
       {},
       "can't open file"},
      {"Backup",
       [none](ThreeFiles& t) {
         // Where the second file's backup directory would go, a file.
         char* real = ::realpath((t.dir + "/b").c_str(), nullptr);
         // The backup of b/two would go into this mirrored directory. With a plain file in its
         // place the directory cannot be made.
         const std::string at = t.dir + "/.vxmodinstall/backup" + real;
         std::free(real);
         ::mkdir((t.dir + "/.vxmodinstall").c_str(), 0700);
         put(t.root, at.substr(t.root.path().size() + 1), "in the way");
         return std::unique_ptr<void, void (*)(void*)>(nullptr, none);
       },
       {},
       "is not a directory"},
      {"Write",
       [](ThreeFiles&) {
         // The limit is inherited by the program that is started. The step runs with -nobackup,
         // since copying the second file, which is larger than the limit, would fail before any
         // block was written.
         auto* limit = new ScopedFileSizeLimit(100000);  // below the second file's block
         return std::unique_ptr<void, void (*)(void*)>(
             limit, [](void* l) { delete static_cast<ScopedFileSizeLimit*>(l); });
       },
       {"-nobackup"},
       "Error writing to file"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    ThreeFiles t;
    RunResult r;
    {
      // The guard ends with this block, so the file system and the limits are normal again when
      // the results are checked.
      auto guard = s.fail(t);
      std::vector<std::string> args = {"-port", "7002", "-force"};
      args.insert(args.end(), s.extra.begin(), s.extra.end());
      args.push_back(t.dir);
      r = run(args);
    }
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find(s.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(t.path(1)), std::string::npos) << r.err;
    // Must be the last line, so that the reader of a failed run ends on the state of the product.
    const std::string last_line = "vxmodinstall: no file was changed\n";
    EXPECT_TRUE(r.err.size() >= last_line.size() &&
                r.err.compare(r.err.size() - last_line.size(), last_line.size(), last_line) == 0)
        << r.err;
    EXPECT_TRUE(t.unchanged());
    EXPECT_FALSE(exists(t.dir + "/.vxmodinstall/journal"));
    EXPECT_FALSE(exists(t.dir + "/.vxmodinstall/journal.new"));
  }
}

TEST(ModinstallE2e, SigtermLeavesEveryFileAsItWasOrAllChanged) {
  // Files large enough that the run takes a while; the signal comes at
  // spread-out moments.
  TempDir root;
  std::vector<std::string> before;
  for (int i = 0; i < 3; ++i) {
    // Six MiB of filler in front of the blocks give the signal time to arrive while files are
    // read, copied or written.
    before.push_back(std::string(6 << 20, static_cast<char>('a' + i)) + product_bytes({kRecord}));
    put(root, "p/f" + std::to_string(i), before.back());
  }
  const std::string after_rec = record_of(fields_with(1, "7002"));
  // How long a whole run takes here; the signals are spread over it.
  const auto start = std::chrono::steady_clock::now();
  // A complete run on the same files serves as the measure. It also leaves them changed, which is
  // why the loop writes them anew before each run.
  ASSERT_EQ(run({"-port", "7002", "-force", root / "p"}).status, 0);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
  int as_before = 0, changed = 0;
  // Goes a fifth beyond the measured time in steps of a twentieth: 40000 us give delays of 0, 2000
  // and so on up to 48000, which is 25 runs. The step is at least 1 us, so the loop ends even for
  // a very short measurement.
  for (long delay_us = 0; delay_us <= took * 6 / 5;
       delay_us += std::max(1L, static_cast<long>(took / 20))) {
    // Back to the start state, so every run changes every file.
    for (int i = 0; i < 3; ++i) write_file(root / ("p/f" + std::to_string(i)), before[i]);
    tooltest::Spawned s({"-port", "7002", "-force", root / "p"}, -1, VXMODINSTALL_BIN);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    ::kill(s.pid(), SIGTERM);
    const RunResult r = s.wait();
    int old_files = 0, new_files = 0;
    for (int i = 0; i < 3; ++i) {
      const std::string now = read_file(root / ("p/f" + std::to_string(i)));
      // A comparison adds 0 or 1. A file that is neither old nor new raises neither count, so a
      // half-written one fails the check below.
      old_files += now == before[i];
      new_files += now == Product::with_record_everywhere(before[i], after_rec);
    }
    // One file changed beside two old ones is the state that must not occur, whatever the moment
    // of the signal.
    EXPECT_TRUE(old_files == 3 || new_files == 3) << "after " << delay_us << " us: " << r.err;
    // Both endings are right: 0 when the signal came too late to matter, and 128 plus the signal's
    // number when it ended the run.
    EXPECT_TRUE(r.status == 0 || r.status == 128 + SIGTERM) << r.status << r.err;
    EXPECT_FALSE(exists(root / "p/.vxmodinstall/journal"));
    EXPECT_FALSE(exists(root / "p/.vxmodinstall/journal.new"));
    // No temporary file anywhere; whole backups only.
    for (const auto& [name, what] : snapshot(root / "p")) {
      EXPECT_EQ(name.find(".vxpatchinst"), std::string::npos) << name;
    }
    (old_files == 3 ? as_before : changed) += 1;
  }
  // Printed and not checked, because the share of each outcome depends on the speed of the
  // machine.
  std::printf("SIGTERM runs: %d left the product as it was, %d changed it\n", as_before, changed);
}

// A file of the product that another program holds locked: after a second
// the run says that it waits, while it waits, and goes on once the lock is
// free.
TEST(ModinstallE2e, WaitingForALockedFileIsAnnouncedWhileItWaits) {
  Product p(kRecord);
  const std::string locked = p.path("lib/libx.so.1");
  const int holder = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  tooltest::Spawned run({"-admin", "other", p.dir}, -1, VXMODINSTALL_BIN);
  const std::string notice = run.err_line_within(5000);
  EXPECT_TRUE(run.running());
  ::close(holder);
  const RunResult r = run.wait();
  const std::string expected =
      "vxmodinstall: waiting for " + locked + ", locked by another program\n";
  EXPECT_EQ(notice, expected);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, expected);
  EXPECT_TRUE(p.holds(record_of(fields_with(2, "other"))));
}

TEST(ModinstallE2e, HelpAndVersion) {
  RunResult r = run({"-help"});
  EXPECT_EQ(r.status, 0);
  for (const char* word :
       {"-show",       "-install",  "-ensure",   "-recover",  "-restore", "-orig",  "-json",
        "-dryrun",     "-nobackup", "-force",    "-instance", "-port",    "-admin", "-insthome",
        "-daemonhome", "-accctl",   "-noaccctl", "-statedir", "-wait",    "-quiet", "-V"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
  EXPECT_NE(r.out.find("vxmodinstall -show [-json] PRODUCT..."), std::string::npos) << r.out;
  r = run({"-V"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Release"), std::string::npos) << r.out;
}

}  // namespace
