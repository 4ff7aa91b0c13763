#include "engine/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A pending name. The handler walks the list; the list changes only with
// the signals held back, so the handler never sees it half changed.
struct Pending {
  Pending* next;
  PendingName id;
  int dir;  // path is relative to it (AT_FDCWD: to the working directory)
  char* path;
};

Pending* pending_list = nullptr;
PendingName last_id = 0;
bool handlers_set = false;

void remove_pending_then_end(int sig) {
  for (const Pending* p = pending_list; p != nullptr; p = p->next) ::unlinkat(p->dir, p->path, 0);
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

SignalBlock::~SignalBlock() {
  ::sigprocmask(SIG_SETMASK, &old_, nullptr);
}

PendingName remove_on_signal(const char* path) {
  return remove_on_signal_at(AT_FDCWD, path);
}

PendingName remove_on_signal_at(int dir, const char* path) {
  SignalBlock held;
  set_handlers();
  const size_t len = std::strlen(path);
  char* copy = new (std::nothrow) char[len + 1];
  if (copy == nullptr) return 0;
  std::memcpy(copy, path, len + 1);
  auto* node = new (std::nothrow) Pending{pending_list, ++last_id, dir, copy};
  if (node == nullptr) {
    delete[] copy;
    return 0;
  }
  pending_list = node;
  return node->id;
}

void forget_on_signal(PendingName id) {
  if (id == 0) return;
  SignalBlock held;
  for (Pending** at = &pending_list; *at != nullptr; at = &(*at)->next) {
    if ((*at)->id != id) continue;
    Pending* gone = *at;
    *at = gone->next;
    delete[] gone->path;
    delete gone;
    return;
  }
}
