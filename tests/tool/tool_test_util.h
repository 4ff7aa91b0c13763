// Fixtures shared by the tool's tests: a temporary directory, product files
// built in code, a runner for the real binary and a fake daemon.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../support/test_support.h"

extern char** environ;

namespace tooltest {

inline constexpr size_t kBlockLen = 8191;
inline constexpr size_t kAreaLen = 2592;

using testsupport::block_text;
using testsupport::record;
using testsupport::record_of;
using testsupport::TempDir;

inline std::string tail_text() {
  return block_text().substr(kAreaLen);
}

// A product file: padding, a block whose record area starts with rec (the
// rest of the area keeps its marker text), and a tail after the block.
inline std::string product(const std::string& head, const std::string& rec,
                           const std::string& after) {
  std::string block = block_text();
  block.replace(0, rec.size(), rec);
  return head + block + after;
}

// A product file of several blocks, each followed by its gap: head, block
// 0, gaps[0], block 1, gaps[1], ... Block i's record area starts with
// recs[i] (empty leaves the block pristine). offsets holds where each
// block starts.
struct BlockFile {
  std::string bytes;
  std::vector<size_t> offsets;
};

inline BlockFile blocks_file(const std::string& head, const std::vector<std::string>& recs,
                             const std::vector<std::string>& gaps) {
  BlockFile file{head, {}};
  for (size_t i = 0; i < recs.size(); ++i) {
    file.offsets.push_back(file.bytes.size());
    std::string block = block_text();
    block.replace(0, recs[i].size(), recs[i]);
    file.bytes += block;
    if (i < gaps.size()) file.bytes += gaps[i];
  }
  return file;
}

// bytes with rec written over them at each of offsets.
inline std::string written_at(std::string bytes, const std::vector<size_t>& offsets,
                              const std::string& rec) {
  for (const size_t at : offsets) bytes.replace(at, rec.size(), rec);
  return bytes;
}

// The show report of a well-formed record (f: its six fields, port plain
// decimal, access "Y" or "N"): parsed and raw values alike.
inline std::string show_text(const std::string& file, const std::vector<std::string>& f) {
  const std::string access = f[5] == "Y" ? "on" : "off";
  return file + ":\n" +                         //
         "  instance name  '" + f[0] + "'\n" +  //
         "  daemon port     " + f[1] + "\n" +   //
         "  admin name     '" + f[2] + "'\n" +  //
         "  instance home  '" + f[3] + "'\n" +  //
         "  daemon home    '" + f[4] + "'\n" +  //
         "  access ctl     " + access + "\n" +  //
         "raw information:\n" +                 //
         "  instance name  '" + f[0] + "'\n" +  //
         "  daemon port    '" + f[1] + "'\n" +  //
         "  admin name     '" + f[2] + "'\n" +  //
         "  instance home  '" + f[3] + "'\n" +  //
         "  daemon home    '" + f[4] + "'\n" +  //
         "  access ctl     '" + f[5] + "'\n";
}

inline std::string read_file(const std::string& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << path << ": " << std::strerror(errno);
    return out;
  }
  char buf[65536];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  ::close(fd);
  return out;
}

inline void write_file(const std::string& path, const std::string& data, mode_t mode = 0644) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t put = ::write(fd, data.data() + done, data.size() - done);
    ASSERT_GT(put, 0) << path << ": " << std::strerror(errno);
    done += static_cast<size_t>(put);
  }
  ASSERT_EQ(::close(fd), 0);
}

inline bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

inline mode_t mode_of(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode;
}

// Names in a directory, "." and ".." left out, sorted.
inline std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// A spawned vxpatchinst with its output pipes; wait() collects the result.
class Spawned {
 public:
  // stdout_fd >= 0 replaces the stdout pipe (e.g. /dev/full).
  Spawned(const std::vector<std::string>& args, int stdout_fd = -1,
          const char* program = VXPATCHINST_BIN) {
    std::vector<std::string> argv_s = {program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, stdout_fd >= 0 ? stdout_fd : out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    int rc = ::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    if (rc != 0) {
      ADD_FAILURE() << "posix_spawn: " << std::strerror(rc);
      pid_ = -1;
    }
  }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;
  ~Spawned() {
    if (pid_ > 0) wait();
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
  }

  pid_t pid() const { return pid_; }

  // True while the process has not ended (it is not reaped).
  bool running() const {
    siginfo_t info{};
    return pid_ > 0 &&
           ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }

  // What the process writes on standard error until a whole line has come
  // or timeout_ms have passed, while it runs; wait() returns it again at the
  // start of its err.
  std::string err_line_within(int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    const size_t from = early_err_.size();
    while (early_err_.find('\n', from) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd fd = {err_fd_, POLLIN, 0};
      const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      char buf[4096];
      const ssize_t got = ::read(err_fd_, buf, sizeof buf);
      if (got <= 0) break;
      early_err_.append(buf, static_cast<size_t>(got));
    }
    return early_err_.substr(from);
  }

  RunResult wait() {
    RunResult r;
    r.err = early_err_;
    drain(&r);
    int status = 0;
    if (pid_ > 0) {
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return r;
  }

 private:
  void drain(RunResult* r) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    std::string* sinks[2] = {&r->out, &r->err};
    int open_count = 2;
    while (open_count > 0) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buf[4096];
        ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
        if (got > 0) {
          sinks[i]->append(buf, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          fds[i].fd = -1;
          --open_count;
        }
      }
    }
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string early_err_;  // read by err_line_within()
};

inline RunResult run_tool(const std::vector<std::string>& args, int stdout_fd = -1) {
  Spawned s(args, stdout_fd);
  return s.wait();
}

inline RunResult run_program(const std::string& program) {
  Spawned s({}, -1, program.c_str());
  return s.wait();
}

// A copy of a program that another user can run wherever the build tree
// lies (a checkout under a home directory of mode 0700, say): the program,
// and the shared library of a build whose tools load libvxcommon.so
// (VXC_TOOL_LIBRARY), in a directory of their own of mode 0755. run_as()
// runs the copy with the library found there.
class ProgramCopy {
 public:
  explicit ProgramCopy(const char* program) : dir_("vxprog") {
    ::chmod(dir_.path().c_str(), 0755);
    path_ = dir_ / std::string(program).substr(std::string(program).rfind('/') + 1);
    write_file(path_, read_file(program), 0755);
#ifdef VXC_TOOL_LIBRARY
    const std::string lib = VXC_TOOL_LIBRARY;
    write_file(dir_ / lib.substr(lib.rfind('/') + 1), read_file(lib), 0644);
#endif
    // Every directory on the way must let others through (TMPDIR may lie
    // in a private directory too).
    for (std::string at = dir_.path(); at.size() > 1; at = at.substr(0, at.rfind('/'))) {
      struct stat st;
      if (::stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
        unreachable_ = "another user cannot enter " + at +
                       "; set TMPDIR to a directory every "
                       "user may enter";
        break;
      }
    }
  }
  ProgramCopy(const ProgramCopy&) = delete;
  ProgramCopy& operator=(const ProgramCopy&) = delete;

  const std::string& path() const {
    return path_;
  }
  const std::string& dir() const {
    return dir_.path();
  }
  /// Empty when every user can reach the copy, else why not (to skip with).
  const std::string& unreachable() const {
    return unreachable_;
  }

  /// The copy run as user uid (group uid, no other groups) through
  /// setpriv, with only its own directory for the shared library.
  RunResult run_as(uid_t uid, const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"--reuid",
                                    std::to_string(uid),
                                    "--regid",
                                    std::to_string(uid),
                                    "--clear-groups",
                                    "/usr/bin/env",
                                    "LD_LIBRARY_PATH=" + dir_.path(),
                                    path_};
    all.insert(all.end(), args.begin(), args.end());
    Spawned s(all, -1, "/usr/bin/setpriv");
    return s.wait();
  }

 private:
  TempDir dir_;
  std::string path_;
  std::string unreachable_;
};

inline const std::string kUsage =
    "NOTE: this application is not meant to be run directly by users.\n"
    "Please run vxmodinstall instead.\n";

// A listener on 127.0.0.1 that plays the daemon for one connection: it
// reads the request, then sends the reply in the given pieces (pausing
// between them), or stays silent, or closes at once.
class FakeDaemon {
 public:
  enum class Mode { kReply, kSilent, kCloseAtOnce };

  // pieces are sent gap_ms apart.
  FakeDaemon(Mode mode, std::vector<std::string> pieces = {}, int gap_ms = 300)
      : mode_(mode), pieces_(std::move(pieces)), gap_ms_(gap_ms) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "listener: " << std::strerror(errno);
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;
  ~FakeDaemon() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }

  int port() const { return port_; }
  int connections() const { return connections_; }
  std::string request() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void serve() {
    pollfd pfd{fd_, POLLIN, 0};
    while (!stop_) {
      if (::poll(&pfd, 1, 50) <= 0) continue;
      int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      ++connections_;
      handle(conn);
      ::close(conn);
    }
  }

  void handle(int conn) {
    if (mode_ == Mode::kCloseAtOnce) return;
    char buf[256];
    pollfd pfd{conn, POLLIN, 0};
    if (::poll(&pfd, 1, 2000) > 0) {
      ssize_t got = ::recv(conn, buf, sizeof buf, 0);
      if (got > 0) request_.assign(buf, static_cast<size_t>(got));
    }
    if (mode_ == Mode::kSilent) {
      // Hold the connection open until the peer gives up.
      while (!stop_ && ::poll(&pfd, 1, 50) == 0) {
      }
      return;
    }
    for (size_t i = 0; i < pieces_.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms_));
      ::send(conn, pieces_[i].data(), pieces_[i].size(), MSG_NOSIGNAL);
    }
    // Let the peer read before the close.
    ::poll(&pfd, 1, 2000);
  }

  Mode mode_;
  std::vector<std::string> pieces_;
  int gap_ms_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::string request_;
};

// A TCP port on 127.0.0.1 that is bound but not listening, so that a
// connect to it is refused for as long as the object lives.
class ClosedPort {
 public:
  ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "bind: " << std::strerror(errno);
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  ~ClosedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  std::string text() const { return std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace tooltest
