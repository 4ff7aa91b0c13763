// Helpers of the end-to-end fault and concurrency tests: spawning a
// program with extra environment and captured output, reading and writing
// whole files, listing a directory, and product files with a placeholder
// block built in code.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "../support/test_support.h"

extern char** environ;

namespace e2e {

struct RunResult {
  int status = -1;  // exit status, or -1 when a signal ended the process
  int signal = 0;   // the signal that ended it, or 0
  std::string out;
  std::string err;
};

inline std::optional<std::string> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      ::close(fd);
      throw std::runtime_error("read failed: " + path);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

inline void write_file(const std::string& path, std::string_view data, mode_t mode = 0644) {
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("open failed: " + path);
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("write failed: " + path);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, mode) != 0 || ::close(fd) != 0)
    throw std::runtime_error("close failed: " + path);
}

inline std::set<std::string> list_dir(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) throw std::runtime_error("opendir failed: " + dir);
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  ::closedir(d);
  return names;
}

// Starts argv[0] with the environment plus extra ("NAME=value" entries);
// standard output and error go to the files out_path and err_path. The
// signals that end a run (SIGINT, SIGTERM, SIGHUP) reach the program with
// their default action and not blocked, whatever the caller inherited.
inline pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
                   const std::string& out_path, const std::string& err_path) {
  std::vector<std::string> env_store(extra);
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const std::string& x : extra)
      if (entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1)) replaced = true;
    if (!replaced) env_store.emplace_back(entry);
  }
  std::vector<char*> env;
  for (std::string& s : env_store) env.push_back(s.data());
  env.push_back(nullptr);
  std::vector<std::string> args_store(argv);
  std::vector<char*> args;
  for (std::string& s : args_store) args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t ending, none;
  sigemptyset(&ending);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, sig);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &ending);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), env.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("posix_spawn failed: " + argv[0]);
  return pid;
}

// Starts argv[0] like start(), but the child waits until gate[0], the read
// end of a pipe, reaches its end before it runs the program: closing the
// write end gate[1] lets every gated child go at the same moment.
inline pid_t start_gated(const std::vector<std::string>& argv, const int gate[2],
                         const std::string& out_path, const std::string& err_path) {
  std::vector<std::string> args_store(argv);
  std::vector<char*> args;
  for (std::string& s : args_store) args.push_back(s.data());
  args.push_back(nullptr);
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0 || err < 0) throw std::runtime_error("cannot open output files");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(gate[1]);
    char byte;
    while (::read(gate[0], &byte, 1) > 0) {
    }
    if (::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    ::execve(args[0], args.data(), environ);
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  if (pid < 0) throw std::runtime_error("fork failed");
  return pid;
}

inline RunResult finish(pid_t pid, const std::string& out_path, const std::string& err_path) {
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  RunResult r;
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  r.out = read_file(out_path).value_or("");
  r.err = read_file(err_path).value_or("");
  return r;
}

inline RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
                     const std::string& out_path, const std::string& err_path) {
  return finish(start(argv, extra, out_path, err_path), out_path, err_path);
}

// ---- product files ------------------------------------------------------

constexpr std::size_t kRecordArea = 2592;

// The 8191 marker characters, and a record of fields each followed by one
// NUL.
inline std::string placeholder_block() { return testsupport::block_text(); }
inline std::string joined(const std::vector<std::string>& fields) {
  return testsupport::record_of(fields);
}

// A product file: binary-looking bytes, the block (with its NUL), a tail.
struct Product {
  std::string bytes;
  std::size_t block_offset = 0;
};

inline Product pristine_product(std::size_t head = 5000, std::size_t tail = 3000) {
  Product p;
  for (std::size_t i = 0; i < head; ++i) p.bytes += static_cast<char>((i * 131 + 7) % 251);
  p.block_offset = p.bytes.size();
  p.bytes += placeholder_block();
  p.bytes += '\0';
  for (std::size_t i = 0; i < tail; ++i) p.bytes += static_cast<char>((i * 17 + 3) % 256);
  return p;
}

// The product with record written over the start of its block.
inline std::string with_record(const Product& p, const std::string& record) {
  std::string out = p.bytes;
  out.replace(p.block_offset, record.size(), record);
  return out;
}

inline mode_t file_mode(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace e2e
