// The identity reply parser, and the probe run by modify against a fake
// daemon on 127.0.0.1.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "tool_test_util.h"
#include "engine/probe.h"

namespace {

using tooltest::FakeDaemon;
using tooltest::run_tool;
using tooltest::TempDir;

std::string pid_bytes(int32_t pid) {
  char raw[4];
  std::memcpy(raw, &pid, 4);
  return std::string(raw, 4);
}

std::string pid_escapes(int32_t pid) {
  std::string out;
  for (char c : pid_bytes(pid)) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02x", static_cast<unsigned char>(c));
    out += buf;
  }
  return out;
}

const std::string kHead = "HTTP/1.0 200 msg=OK&ident=";

struct IdentCase {
  const char* name;
  std::string reply;
  int want;
  std::string info;  // checked when want is 1
};

std::vector<IdentCase> ident_cases() {
  const std::string pid424 = pid_bytes(424);
  return {
      {"BareWordEmptyInstance", kHead + "Vorlaxen&instance=&pid=" + pid424, 1,
       "Vorlaxen\ninstance=\npid=424"},
      {"ReleaseAndInstance", kHead + "Vorlaxen 7.0&instance=inst1&pid=" + pid424 + "&more", 1,
       "Vorlaxen 7.0\ninstance=inst1\npid=424"},
      {"EscapedAmpersand", kHead + "Vorlaxen&instance=a%26b&pid=" + pid424, 1,
       "Vorlaxen\ninstance=a&b\npid=424"},
      {"EscapedIdent", kHead + "Vorlaxen%20R7&instance=i&pid=" + pid424, 1,
       "Vorlaxen R7\ninstance=i\npid=424"},
      {"PidAsEscapes", kHead + "Vorlaxen&instance=i&pid=" + pid_escapes(424), 1,
       "Vorlaxen\ninstance=i\npid=424"},
      {"NegativePid", kHead + "Vorlaxen&instance=i&pid=" + pid_bytes(-1), 1,
       "Vorlaxen\ninstance=i\npid=-1"},
      {"PlainHttpError", "HTTP/1.0 404 Not Found\r\n\r\n", 0, ""},
      {"OtherProduct", kHead + "Zorlaxen&instance=i&pid=" + pid424, 0, ""},
      {"ShortHeader", "HTTP/1.0 200 msg=OK&ident=Vorl", 0, ""},
      {"PidCutShort", kHead + "Vorlaxen&instance=i&pid=" + pid424.substr(0, 3), 0, ""},
      {"NoInstancePart", kHead + "Vorlaxen&pid=" + pid424 + "xxxxxxxxxx", 0, ""},
      {"NoPidPart", kHead + "Vorlaxen&instance=i&pix=" + pid424, 0, ""},
      {"IdentNotEnded", kHead + "Vorlaxen release", 0, ""},
      {"EscapeCutAtEnd", kHead + "Vorlaxen%4", 0, ""},
      {"EscapeNotHex", kHead + "Vorlaxen%zz&instance=i&pid=" + pid424, 0, ""},
      {"PidEscapePastTheEnd", kHead + "Vorlaxen&instance=i&pid=%a8%01%00%0", 0, ""},
      {"IdentFillsTheBuffer",
       kHead + "Vorlaxen" + std::string(502, 'r') + "&instance=i&pid=" + pid424, 0, ""},
  };
}

TEST(ExtractIdent, JudgesRepliesByTheFormat) {
  for (const auto& c : ident_cases()) {
    SCOPED_TRACE(c.name);
    char reply[kReplySize] = {};
    ASSERT_LE(c.reply.size(), sizeof reply);
    std::memcpy(reply, c.reply.data(), c.reply.size());
    char info[kInfoSize];
    std::memset(info, '#', sizeof info);
    EXPECT_EQ(extract_ident(reply, static_cast<int>(c.reply.size()), info), c.want);
    if (c.want == 1) {
      EXPECT_EQ(std::string(info), c.info);
    }
  }
}

// The info text with its NUL must fit in 512 bytes: one byte too many is
// refused, saying that the info text was too small (the caller prints it).
TEST(ExtractIdent, RefusesAnInfoTextOneByteTooLong) {
  const std::string pid = pid_bytes(424);  // "\npid=424" is 8 characters
  for (int extra : {0, 1}) {
    // ident + "\n" + "instance=" + value + "\npid=424" + NUL = 512 + extra
    const std::string value(512 + extra - 1 - 9 - 8 - 1 - 8, 'v');
    const std::string text = kHead + "Vorlaxen&instance=" + value + "&pid=" + pid;
    char reply[kReplySize] = {};
    std::memcpy(reply, text.data(), text.size());
    char info[kInfoSize];
    bool too_small = false;
    testing::internal::CaptureStderr();
    const int got = extract_ident(reply, static_cast<int>(text.size()), info, &too_small);
    SCOPED_TRACE(extra);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(got, extra == 0 ? 1 : 0);
    EXPECT_EQ(too_small, extra != 0);
    if (extra == 0) {
      EXPECT_EQ(std::strlen(info), 511u);
    }
  }
}

TEST(DecodeChar, ConvertsLikeStrtolInBase16) {
  struct {
    const char* in;
    int ok;
    unsigned char byte;
  } cases[] = {{"%26", 1, '&'},  {"%4a", 1, 'J'}, {"%4A", 1, 'J'}, {"%2z", 1, 2},  {"% 9", 1, 9},
               {"%-1", 1, 0xff}, {"%zz", 0, 0},   {"%  ", 0, 0},   {"%+f", 1, 15}, {"%-f", 1, 0xf1},
               {"% f", 1, 15},   {"%0x", 1, 0},   {"%+ ", 0, 0},   {"%x1", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    unsigned char byte = 0;
    EXPECT_EQ(decode_char(c.in, &byte), c.ok);
    if (c.ok) {
      EXPECT_EQ(byte, c.byte);
    }
  }
}

TEST(DecodePid, ReadsFourUnitsWithinTheReceivedBytes) {
  int pid = 0;
  const std::string mixed = "%a8" + std::string("\x01", 1) + "%00" + std::string("\0", 1);
  EXPECT_EQ(decode_pid(mixed.data(), static_cast<int>(mixed.size()), &pid), 1);
  EXPECT_EQ(pid, 424);
  EXPECT_EQ(decode_pid(mixed.data(), static_cast<int>(mixed.size()) - 1, &pid), 0);
  EXPECT_EQ(decode_pid("%a8%01%00%0", 11, &pid), 0);
  EXPECT_EQ(decode_pid("%a8%01%00%q0", 12, &pid), 0);
}

// ---- the probe, end to end -------------------------------------------

std::string identifying_reply() {
  return kHead + "Vorlaxen 7.0&instance=inst1&pid=" + pid_bytes(424) + "&x=1";
}

struct ProbeRun {
  tooltest::RunResult result;
  std::string before;
  std::string after;
};

// A file whose record names the daemon's port, modified to admin "new".
ProbeRun modify_with_daemon(const TempDir& dir, int daemon_port, bool force = false) {
  const std::string path = dir / "prod";
  ProbeRun run;
  run.before = tooltest::product(
      "head", tooltest::record({"inst1", std::to_string(daemon_port), "dba", "/h", "/d", "Y"}),
      "tail");
  tooltest::write_file(path, run.before);
  std::vector<std::string> args = {"-zzadmin", "new"};
  if (force) args.push_back("-force");
  args.push_back(path);
  run.result = run_tool(args);
  run.after = tooltest::read_file(path);
  return run;
}

TEST(Probe, RefusesWhileTheDaemonAnswers) {
  TempDir dir;
  FakeDaemon daemon(FakeDaemon::Mode::kReply, {identifying_reply()});
  const ProbeRun run = modify_with_daemon(dir, daemon.port());
  EXPECT_EQ(run.result.status, 3);
  EXPECT_EQ(run.result.out, "");
  EXPECT_EQ(run.result.err, "vxpatchinst: a running daemon may be using the file " +
                                (dir / "prod") +
                                ".\nUse the -force option to vxpatchinst if you are certain it is "
                                "not.\nDaemon info:\nVorlaxen 7.0\ninstance=inst1\npid=424\n");
  EXPECT_EQ(run.after, run.before);
  EXPECT_EQ(tooltest::read_file(dir / "prod.orig"), run.before);  // the backup stays
  EXPECT_EQ(daemon.request(), "GET whoareyou HTTP/1.0\r\n\r\n");
}

struct NoDaemonCase {
  const char* name;
  FakeDaemon::Mode mode;
  std::vector<std::string> pieces;
};

// Every outcome other than an identifying reply lets modify go on.
TEST(Probe, GoesOnWhenNoDaemonOfTheProductAnswers) {
  const std::string reply = identifying_reply();
  const NoDaemonCase cases[] = {
      {"HttpError", FakeDaemon::Mode::kReply, {"HTTP/1.0 404 Not Found\r\n\r\n"}},
      {"OtherProduct", FakeDaemon::Mode::kReply, {kHead + "Other&instance=x&pid=1234"}},
      {"ClosesAtOnce", FakeDaemon::Mode::kCloseAtOnce, {}},
      // A reply that stops before the pid is complete, then the close.
      {"CutReply", FakeDaemon::Mode::kReply, {reply.substr(0, 40), reply.substr(40, 12)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeDaemon daemon(c.mode, c.pieces);
    const ProbeRun run = modify_with_daemon(dir, daemon.port());
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.err, "");
    EXPECT_NE(run.after.find(tooltest::record({"inst1", std::to_string(daemon.port()), "new"})),
              std::string::npos);
    EXPECT_EQ(daemon.connections(), 1);
  }
}

// What a daemon says about itself reaches the terminal with its control
// bytes made visible: no escape sequence, no forged line.
TEST(Probe, DaemonInfoShowsControlBytesAsEscapes) {
  TempDir dir;
  FakeDaemon daemon(FakeDaemon::Mode::kReply,
                    {kHead + "Vorlaxen%1b]0;x%07&instance=i%0aforged\x01&pid=" + pid_bytes(424)});
  const ProbeRun run = modify_with_daemon(dir, daemon.port());
  EXPECT_EQ(run.result.status, 3);
  EXPECT_NE(run.result.err.find(
                "Daemon info:\nVorlaxen\\x1b]0;x\\x07\ninstance=i\\x0aforged\\x01\npid=424\n"),
            std::string::npos)
      << run.result.err;
  EXPECT_EQ(run.after, run.before);
}

// A NUL in either value, raw or escaped, is shown as an escape: it neither
// ends the text early nor ends the run with a crash.
TEST(Probe, DaemonInfoShowsNulBytesAsEscapes) {
  const struct {
    const char* name;
    std::string reply, info;
  } cases[] = {
      {"EscapedInIdent", kHead + "Vorlaxen%00X&instance=i&pid=" + pid_bytes(424),
       "Vorlaxen\\x00X\ninstance=i\npid=424\n"},
      {"RawInIdent", kHead + "Vorlaxen" + std::string("\0", 1) + "X&instance=i&pid=" + pid_bytes(7),
       "Vorlaxen\\x00X\ninstance=i\npid=7\n"},
      {"RawInInstance",
       kHead + "Vorlaxen&instance=" + std::string("a\0\0b", 4) + "&pid=" + pid_bytes(9),
       "Vorlaxen\ninstance=a\\x00\\x00b\npid=9\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeDaemon daemon(FakeDaemon::Mode::kReply, {c.reply});
    const ProbeRun run = modify_with_daemon(dir, daemon.port());
    EXPECT_EQ(run.result.status, 3);
    EXPECT_NE(run.result.err.find("Daemon info:\n" + c.info), std::string::npos) << run.result.err;
    EXPECT_EQ(run.after, run.before);
  }
}

// A record port outside 1 to 65535 is not probed: in particular its low 16
// bits are never taken for a port (70000 would be 4464).
TEST(Probe, SkipsAPortNoDaemonCanHave) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(70000 & 0xffff);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    GTEST_SKIP() << "port 4464 is in use here";
  }
  // Port 0 is a port no daemon listens on; a record with a signed port or
  // one beyond 65535 is malformed and refused before any probe.
  for (const char* port : {"70000", "0", "-1", "2147483647", "-65536"}) {
    SCOPED_TRACE(port);
    TempDir dir;
    const std::string file = dir / "prod";
    const std::string before =
        tooltest::product("h", tooltest::record({"i", port, "a", "h", "d", "Y"}), "t");
    tooltest::write_file(file, before);
    const auto r = run_tool({"-nobackup", "-zzadmin", "new", file});
    if (std::string(port) == "0") {
      EXPECT_EQ(r.status, 0) << r.err;
    } else {
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.err, "vxpatchinst: cannot extract patched info from " + file +
                           "\nvxpatchinst: the record is malformed; nothing was written\n");
      EXPECT_EQ(tooltest::read_file(file), before);
    }
    pollfd pfd{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&pfd, 1, 0), 0) << "the probe connected to port 4464";
  }
  ::close(fd);
}

// The reply is read until it identifies the daemon, however it is cut into
// pieces on the way.
TEST(Probe, RecognizesAReplyInAnyNumberOfPieces) {
  const std::string reply = identifying_reply();
  for (const auto& [pieces, gap_ms] :
       {std::pair{2, 300}, std::pair{2, 2}, std::pair{3, 2}, std::pair{30, 2}, std::pair{1, 0}}) {
    SCOPED_TRACE(std::to_string(pieces) + " pieces " + std::to_string(gap_ms) + " ms apart");
    std::vector<std::string> parts;
    const size_t step = (reply.size() + pieces - 1) / pieces;
    for (size_t at = 0; at < reply.size(); at += step) parts.push_back(reply.substr(at, step));
    TempDir dir;
    FakeDaemon daemon(FakeDaemon::Mode::kReply, parts, gap_ms);
    const ProbeRun run = modify_with_daemon(dir, daemon.port());
    EXPECT_EQ(run.result.status, 3);
    EXPECT_NE(run.result.err.find("Daemon info:\nVorlaxen 7.0\ninstance=inst1\npid=424\n"),
              std::string::npos)
        << run.result.err;
    EXPECT_EQ(run.after, run.before);
  }
}

TEST(Probe, GivesUpOnASilentDaemonAfterFiveSeconds) {
  TempDir dir;
  FakeDaemon daemon(FakeDaemon::Mode::kSilent);
  const auto start = std::chrono::steady_clock::now();
  const ProbeRun run = modify_with_daemon(dir, daemon.port());
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(run.result.err, "");
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
  EXPECT_NE(run.after, run.before);
}

// Under a descriptor limit that leaves too few for a run (it holds the
// file, its directory, the backup and the probe's socket at once), install
// and modify stop before anything is opened, with or without the force
// option, and a dry run says the same.
TEST(Probe, TooFewDescriptorsStopTheRunBeforeAnythingIsOpened) {
  TempDir dir;
  const std::string file = dir / "prod";
  const std::string before =
      tooltest::product("head", tooltest::record({"i", "1", "a", "h", "d", "N"}), "tail");
  // Descriptors 0 to 2 and one more fill the limit; whatever else the test
  // runner left open is closed first. The sanitizers' leak check cannot
  // run under such a limit and is left out of these runs.
  const std::string script =
      "for f in /proc/$$/fd/*; do n=${f##*/}; "
      "if [ \"$n\" -gt 2 ]; then eval \"exec $n>&-\" 2>/dev/null; fi; done; "
      "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"; "
      "ulimit -n 4 && exec \"$0\" \"$@\"";
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{"-accctl"}, {"-accctl", "-force"}, {"-dryrun", "-accctl"}}) {
    SCOPED_TRACE(mode.back());
    tooltest::write_file(file, before);
    std::vector<std::string> args = {"-c", script, VXPATCHINST_BIN};
    args.insert(args.end(), mode.begin(), mode.end());
    args.push_back(file);
    tooltest::Spawned run(args, -1, "/bin/bash");
    const auto r = run.wait();
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "vxpatchinst: can't open file '" + file +
                         "': too few file descriptors left (a run needs 8): " +
                         std::strerror(EMFILE) + "\n");
    EXPECT_EQ(tooltest::read_file(file), before);
    EXPECT_EQ(tooltest::list_dir(dir.path()), std::vector<std::string>{"prod"});
  }
}

TEST(Probe, ForceSkipsTheProbe) {
  TempDir dir;
  FakeDaemon daemon(FakeDaemon::Mode::kReply, {identifying_reply()});
  const ProbeRun run = modify_with_daemon(dir, daemon.port(), true);
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_NE(run.after, run.before);
  EXPECT_EQ(daemon.connections(), 0);
}

}  // namespace
