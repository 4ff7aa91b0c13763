// What the tool opens and writes: regular files only, never a file that
// another program replaced or cut while the run went on, never a program
// that is running.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tool_test_util.h"

namespace {

using tooltest::product;
using tooltest::read_file;
using tooltest::record;
using tooltest::run_tool;
using tooltest::TempDir;
using tooltest::write_file;

// Every mode, with the file last (install: followed by its strings).
std::vector<std::vector<std::string>> every_mode(const std::string& path) {
  return {{"-show", path},
          {"-port", "17000", path},
          {"-install", path, "inst1", "17000", "dba", "/opt/i", "/opt/i/info", "Y"}};
}

// A directory, a FIFO without a writer, a device reached through a link, a
// socket and a device named directly: each refused at once, before any
// backup, in every mode.
TEST(ProductFile, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string zero = dir / "zero";
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  const std::string sub = dir / "sub";
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  const std::string sock = dir / "sock";
  const int sfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  ASSERT_EQ(::bind(sfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::vector<std::string> before = tooltest::list_dir(dir.path());
  for (const std::string& path : {sub, fifo, zero, sock, std::string("/dev/null")}) {
    for (const auto& args : every_mode(path)) {
      SCOPED_TRACE(path + " " + args[0]);
      const auto start = std::chrono::steady_clock::now();
      const auto r = run_tool(args);
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "vxpatchinst: can't open file '" + path + "': not a regular file\n");
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
  }
  EXPECT_EQ(tooltest::list_dir(dir.path()), before);
  EXPECT_FALSE(tooltest::exists("/dev/null.orig"));
  ::close(sfd);
}

// The reason of a failed open is given; the text before it stays.
TEST(ProductFile, OpenFailuresGiveTheReason) {
  TempDir dir;
  const std::string file = dir / "prod";
  write_file(file, product("h", record({"i", "1", "a", "h", "d", "Y"}), "t"));
  const std::string odd = dir / "new\nline";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-show", dir / "missing"},
       "vxpatchinst: can't open file '" + (dir / "missing") + "': No such file or directory\n"},
      {{"-port", "1", file + "/x"},
       "vxpatchinst: can't open file '" + file + "/x': Not a directory\n"},
      // A file name never reaches the terminal with its control bytes.
      {{"-show", odd},
       "vxpatchinst: can't open file '" + (dir / "new\\x0aline") +
           "': No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const auto r = run_tool(c.args);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, c.err);
  }
}

// A program that is running cannot be written (the system says the text
// file is busy); the message says so and nothing is written.
TEST(ProductFile, RunningProgramIsRefusedWithTheReason) {
  TempDir dir;
  const std::string running = dir / "running";
  const std::string bytes =
      read_file("/bin/sleep") + product("", record({"inst1", "1", "dba", "/h", "/d", "Y"}), "");
  write_file(running, bytes, 0755);
  tooltest::Spawned program({"30"}, -1, running.c_str());
  ASSERT_GT(program.pid(), 0);
  // The program is running once its file is busy for writing.
  for (int i = 0; i < 200 && ::access(running.c_str(), W_OK) == 0; ++i) {
    const int fd = ::open(running.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) break;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto r = run_tool({"-force", "-port", "2", running});
  ::kill(program.pid(), SIGKILL);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "vxpatchinst: can't open file '" + running + "': Text file busy\nvxpatchinst: " +
                       running + " is being run by a process; stop it and try again\n");
  EXPECT_EQ(read_file(running), bytes);
  EXPECT_FALSE(tooltest::exists(running + ".orig"));
}

// While the probe waits on a silent listener another program replaces the
// file by rename, or cuts it short: the run writes nothing and says why.
TEST(ProductFile, FileReplacedOrCutDuringTheRunIsNotWritten) {
  struct Case {
    const char* name;
    bool replace;
    std::string err_tail;
  } cases[] = {
      {"Replaced", true, " was replaced by another program; nothing was written\n"},
      {"Cut", false,
       " was changed by another program (it no longer holds the block); nothing was written\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    tooltest::FakeDaemon silent(tooltest::FakeDaemon::Mode::kSilent);
    const std::string file = dir / "prod";
    const std::string before =
        product(std::string(1000, 'h'),
                record({"i", std::to_string(silent.port()), "a", "h", "d", "Y"}), "t");
    write_file(file, before);
    const std::string other = product("other", record({"o", "9", "a", "h", "d", "N"}), "");
    tooltest::Spawned run({"-nobackup", "-port", "4", file});
    // The run is in the probe once the listener has its connection.
    for (int i = 0; i < 300 && silent.connections() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(silent.connections(), 1);
    if (c.replace) {
      write_file(dir / "new", other);
      ASSERT_EQ(::rename((dir / "new").c_str(), file.c_str()), 0);
    } else {
      ASSERT_EQ(::truncate(file.c_str(), 100), 0);
    }
    const auto r = run.wait();
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "vxpatchinst: " + file + c.err_tail);
    EXPECT_EQ(read_file(file), c.replace ? other : before.substr(0, 100));
  }
}

}  // namespace
