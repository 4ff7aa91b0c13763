#include "signals.h"

#include <limits.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Read by the handler: a name is armed only while it is complete.
char pending_path[PATH_MAX + 1];
volatile sig_atomic_t pending_armed = 0;
bool handlers_set = false;

void remove_pending_then_end(int sig) {
  if (pending_armed) ::unlink(pending_path);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void set_handlers() {
  if (handlers_set) return;
  handlers_set = true;
  for (const int sig : kEndingSignals) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = remove_pending_then_end;
    sigemptyset(&act.sa_mask);
    // Holds back the other ending signals too, so one cannot interrupt another's walk.
    for (const int other : kEndingSignals) sigaddset(&act.sa_mask, other);
    ::sigaction(sig, &act, nullptr);
  }
}

}  // namespace

SignalBlock::SignalBlock() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kEndingSignals) sigaddset(&set, sig);
  ::sigprocmask(SIG_BLOCK, &set, &old_);
}

// Restores the saved mask instead of unblocking, so an inner block leaves an outer one in force.
SignalBlock::~SignalBlock() {
  ::sigprocmask(SIG_SETMASK, &old_, nullptr);
}

void remove_on_signal(const char* path) {
  set_handlers();
  pending_armed = 0;
  const size_t len = std::strlen(path);
  if (len >= sizeof pending_path) return;  // longer than any name open() takes
  std::memcpy(pending_path, path, len + 1);
  pending_armed = 1;
}

void forget_on_signal() {
  pending_armed = 0;
}
