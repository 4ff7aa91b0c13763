// Helpers for the option library tests: writable argument vectors, a
// child process that captures standard output and standard error, and a
// scoped environment variable.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>
#include "scoped_env.h"

namespace optest {

// An argument vector whose strings the library may write to, as main's.
class Args {
 public:
  Args(std::initializer_list<const char*> words) {
    for (const char* w : words) store_.emplace_back(w);
    for (std::string& s : store_) ptrs_.push_back(s.data());
    ptrs_.push_back(nullptr);
  }
  explicit Args(const std::vector<std::string>& words) : store_(words) {
    for (std::string& s : store_) ptrs_.push_back(s.data());
    ptrs_.push_back(nullptr);
  }
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;
  int argc() const { return static_cast<int>(store_.size()); }
  char** argv() { return ptrs_.data(); }
  std::string at(int i) const { return ptrs_[static_cast<std::size_t>(i)]; }

 private:
  std::vector<std::string> store_;
  std::vector<char*> ptrs_;
};

struct ChildResult {
  bool exited = false;
  int status = -1;  // exit status; 99 when the function returned
  std::string out;
  std::string err;
};

// Runs fn in a child process with standard output and standard error
// captured. A child in which fn returns ends with status 99.
inline ChildResult run_in_child(const std::function<void()>& fn) {
  ChildResult r;
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return r;
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = ::fork();
  if (pid < 0) return r;
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::close(out[0]);
    ::close(err[0]);
    ::close(out[1]);
    ::close(err[1]);
    fn();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(99);
  }
  ::close(out[1]);
  ::close(err[1]);
  // Read both pipes together so that neither can fill up and stall the child.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  while (open_fds > 0 && ::poll(fds, 2, 10000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  r.exited = WIFEXITED(wstatus);
  r.status = r.exited ? WEXITSTATUS(wstatus) : -1;
  return r;
}

using vxtest::ScopedEnv;

}  // namespace optest
