// The manual page's contract held to the program: the keys of every JSON
// object it documents against the objects the program prints, its error
// codes against the program's table of causes, and its EXIT STATUS list
// against the statuses the program ends with, each one brought about here.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "journal_fixture.h"
#include "modinstall_test_util.h"
#include "vxmodinstall/run_report.h"

namespace {

using namespace mitest;

// The lines of one section (".SH NAME" up to the next ".SH") of the page.
std::vector<std::string> section(const std::string& page, const std::string& name) {
  std::vector<std::string> out;
  bool on = false;
  for (size_t from = 0; from < page.size();) {
    const size_t nl = page.find('\n', from);
    const std::string line = page.substr(from, nl - from);
    from = nl == std::string::npos ? page.size() : nl + 1;
    if (line.rfind(".SH ", 0) == 0) {
      on = line == ".SH " + name;
      continue;
    }
    if (on) out.push_back(line);
  }
  return out;
}

// The keys ("name": ...) of each .nf/.fi block, as python prints a sorted
// list of them.
std::vector<std::string> key_blocks(const std::vector<std::string>& lines) {
  std::vector<std::string> blocks;
  std::set<std::string> keys;
  bool in = false;
  const std::regex key("\"([a-z]+)\":");
  for (const std::string& line : lines) {
    if (line == ".nf") {
      in = true;
      keys.clear();
    } else if (line == ".fi") {
      in = false;
      std::string text = "[";
      for (const std::string& k : keys) text += (text.size() > 1 ? ", '" : "'") + k + "'";
      blocks.push_back(text + "]");
    } else if (in) {
      for (auto it = std::sregex_iterator(line.begin(), line.end(), key);
           it != std::sregex_iterator(); ++it) {
        keys.insert((*it)[1]);
      }
    }
  }
  return blocks;
}

// The union of two such lists, sorted.
std::string both(const std::string& a, const std::string& b) {
  std::set<std::string> keys;
  const std::regex key("'([a-z]+)'");
  for (const std::string* s : {&a, &b}) {
    for (auto it = std::sregex_iterator(s->begin(), s->end(), key); it != std::sregex_iterator();
         ++it) {
      keys.insert((*it)[1]);
    }
  }
  std::string text = "[";
  for (const std::string& k : keys) text += (text.size() > 1 ? ", '" : "'") + k + "'";
  return text + "]";
}

const std::string kPage = read_file(VXM_MAN_PAGE);

std::vector<std::string> install_args(const std::string& dir) {
  return {"-install",  "-instance", "i",           "-port", "0",       "-admin", "a",
          "-insthome", "/h",        "-daemonhome", "/d",    "-accctl", dir};
}

TEST(ManContract, JsonKeysOfEveryObjectAreThoseThePagePrints) {
  const std::vector<std::string> blocks = key_blocks(section(kPage, "JSON OUTPUT"));
  // Every mode, a writing mode and its file, show and its file, recover's
  // file, a block, a record, an error.
  ASSERT_EQ(blocks.size(), 9u) << kPage;
  const std::string& common = blocks[0];
  TempDir root;
  const std::string dir = root / "p";
  put(root, "p/bin/a", product_bytes({""}));
  put(root, "p/lib/b", product_bytes({"", ""}));
  struct Run {
    std::vector<std::string> args;
    std::string top, file;
  };
  const std::vector<Run> runs = {
      {install_args(dir), both(common, blocks[1]), blocks[2]},
      {{"-port", "7002", "-dryrun", dir}, both(common, blocks[1]), blocks[2]},
      {{"-ensure", "-instance", "j", "-port", "0", "-admin", "a", "-insthome", "/h", "-daemonhome",
        "/d", "-noaccctl", dir},
       both(common, blocks[1]),
       blocks[2]},
      {{"-show", dir}, both(common, blocks[3]), blocks[4]},
      {{"-port", "7004", "-force", dir}, both(common, blocks[1]), blocks[2]},
      {{"-restore", "-force", dir}, both(common, blocks[1]), blocks[2]},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.args.front());
    std::vector<std::string> args = r.args;
    args.push_back("-json");
    const RunResult got = run(args);
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(json_query(got.out, {"sorted(d)", "sorted(d['files'][0])",
                                   "sorted(d['files'][0]['blocks'][0])", "sorted(d['record'])"}),
              (std::vector<std::string>{r.top, r.file, blocks[6], blocks[7]}))
        << got.out;
  }
  const RunResult refused = run({"-show", "-bogus", "-json", dir});
  EXPECT_EQ(json_query(refused.out, {"sorted(d['error'])"}), std::vector<std::string>{blocks[8]});
  // -recover's files, after a run cut short that had written the record
  // that -restore just put back over a pristine block.
  leave_journal(dir + "/.vxmodinstall", {dir + "/bin/a"}, std::string(),
                record_of({"j", "0", "a", "/h", "/d", "N"}));
  const RunResult recovered = run({"-recover", "-dryrun", "-json", dir});
  ASSERT_EQ(recovered.status, 0) << recovered.err;
  EXPECT_EQ(json_query(recovered.out, {"sorted(d)", "sorted(d['files'][0])"}),
            (std::vector<std::string>{common, blocks[5]}))
      << recovered.out;
}

TEST(ManContract, ErrorCodesAreTheProgramsCausesWithTheirRetries) {
  std::map<std::string, bool> documented;  // code -> says "retryable"
  const std::vector<std::string> lines = section(kPage, "JSON OUTPUT");
  for (size_t i = 0; i + 2 < lines.size(); ++i) {
    if (lines[i] != ".TP" && lines[i] != ".TQ") continue;
    if (lines[i + 1].rfind(".B ", 0) != 0) continue;
    // The code's description: the lines up to the next paragraph macro.
    std::string text;
    for (size_t j = i + 2; j < lines.size(); ++j) {
      const std::string& l = lines[j];
      if (l == ".TP" || l == ".TQ" || l == ".PP") break;
      text += l + "\n";
    }
    documented[lines[i + 1].substr(3)] = text.find("retryable") != std::string::npos;
  }
  std::map<std::string, bool> program;
  for (int c = static_cast<int>(Cause::kUsage); c <= static_cast<int>(Cause::kDamaged); ++c) {
    const Cause cause = static_cast<Cause>(c);
    program[cause_name(cause)] = cause_retryable(cause);
  }
  EXPECT_EQ(documented, program);
  EXPECT_EQ(program.size(), 15u);
}

TEST(ManContract, ExitStatusListsEveryStatusTheProgramEndsWith) {
  std::set<int> documented;
  const std::vector<std::string> lines = section(kPage, "EXIT STATUS");
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] == ".TP" && lines[i + 1].rfind(".B ", 0) == 0) {
      documented.insert(std::stoi(lines[i + 1].substr(3)));
    }
  }
  std::set<int> seen;
  const auto ended = [&seen](const std::vector<std::string>& args) {
    std::vector<std::string> with_json = args;
    with_json.push_back("-json");
    const RunResult r = run(with_json);
    // The JSON object tells the same status.
    EXPECT_EQ(json_query(r.out, {"d['status']"}),
              std::vector<std::string>{std::to_string(r.status)})
        << r.err;
    seen.insert(r.status);
    return r.status;
  };
  TempDir root;
  const std::string dir = root / "p";
  put(root, "p/bin/a", product_bytes({""}));
  EXPECT_EQ(ended({"-show", dir}), 4);
  EXPECT_EQ(ended({"-bogus", dir}), 255);
  EXPECT_EQ(ended({"-port", "1", dir}), 6);
  EXPECT_EQ(ended(install_args(dir)), 0);
  {
    tooltest::FakeDaemon daemon(tooltest::FakeDaemon::Mode::kReply,
                                {"HTTP/1.0 200 msg=OK&ident=Vorlaxen 7.0&instance=i&pid=" +
                                 std::string("\x10\x20\x00\x00", 4) + "&end"});
    EXPECT_EQ(ended({"-port", std::to_string(daemon.port()), "-force", dir}), 0);
    EXPECT_EQ(ended({"-port", "7002", dir}), 5);
  }
  const int held = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_EQ(ended({"-port", "7003", "-force", "-wait", "0", dir}), 8);
  ::close(held);
  write_file(dir + "/.vxmodinstall/journal", "j", 0600);
  EXPECT_EQ(ended({"-port", "7003", "-force", dir}), 7);
  ::unlink((dir + "/.vxmodinstall/journal").c_str());
  ::chmod((dir + "/.vxmodinstall").c_str(), 0777);
  EXPECT_EQ(ended({"-port", "7003", "-force", dir}), 3);
  EXPECT_EQ(documented, seen);
}

}  // namespace
